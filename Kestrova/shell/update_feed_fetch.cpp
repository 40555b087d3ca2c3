/*
 * Runs one blocking libcurl GET of the update feed and returns the body or an UpdateError. The
 * easy handle's callbacks share a Transfer on fetchUpdateFeed's stack: onBody collects the body
 * and refuses it past kMaxUpdateFeedBytes, and onProgress aborts once the stop token fires. After
 * the perform, failures are sorted in order: too large, then curl errors with the error buffer's
 * detail, then any HTTP status but 200.
 */
#include "Kestrova/shell/update_feed_fetch.h"

#include "Kestrova/shell/update_feed.h"
#include "Kestrova/shell/update_texts.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kestrova::app {

namespace {

constexpr long kMaxRedirects = 5;

struct Transfer {
    std::string body;
    bool tooLarge = false;
    std::stop_token stop;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    // Compares the running total, so with 65000 bytes held a 1000-byte chunk gives 66000 > 65536
    // and the whole body is refused rather than truncated.
    if (transfer->body.size() + bytes > kMaxUpdateFeedBytes) {
        transfer->tooLarge = true;
        return 0; // makes curl stop with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

bool isSafeHeaderValue(const std::string& value)
{
    // The length 3 keeps the NUL in the set; a bare literal would stop before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The result has domain "curl", the CURLcode as its code, and curl's text followed by ": " and the
// error buffer's detail when that buffer is not empty.
UpdateError curlError(CURLcode code, const char* detail)
{
    std::string description = curl_easy_strerror(code);
    if (detail && *detail)
        description += std::string(": ") + detail;
    return {"curl", static_cast<long>(code), std::move(description)};
}

} // namespace

std::expected<std::string, UpdateError> fetchUpdateFeed(const UpdateFeedRequest& request,
                                                        const std::optional<UpdateFeedTestTransport>& transport,
                                                        std::stop_token stop)
{
    // curl_global_init must run once before any handle and is not thread-safe, so call_once guards
    // it.
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return std::unexpected(curlError(CURLE_FAILED_INIT, nullptr));
    CURL* easy = handle.get();
    Transfer transfer{{}, false, stop};
    char errorText[CURL_ERROR_SIZE] = {};
    // curl does not copy a CONNECT_TO list, so this owner keeps it alive until the perform is
    // over.
    std::unique_ptr<curl_slist, SlistDeleter> connectTo;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count()));
    // With the next line, the transfer fails after averaging under one byte a second for
    // idleTimeout seconds, so a slow but moving download has no total limit.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idleTimeout.count()));
    // Refuses early when the server announces a larger size; onBody still enforces the limit when
    // no size is announced.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxUpdateFeedBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    if (!request.userAgent.empty() && isSafeHeaderValue(request.userAgent))
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (transport) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, transport->caFile.c_str());
        for (const std::string& entry : transport->connectTo) {
            curl_slist* grown = curl_slist_append(connectTo.get(), entry.c_str());
            if (!grown)
                return std::unexpected(curlError(CURLE_OUT_OF_MEMORY, nullptr));
            (void)connectTo.release();
            connectTo.reset(grown);
        }
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
    }

    const CURLcode result = curl_easy_perform(easy);
    // Checked before result, because onBody's refusal surfaces as CURLE_WRITE_ERROR, which would
    // otherwise be reported as a plain curl error.
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(updateFeedError(UpdateFeedErrorCode::responseTooLarge));
    if (result != CURLE_OK)
        return std::unexpected(curlError(result, errorText));
    long status = 0;
    // With redirects followed, this is the last response's status, so a redirect that leads to a
    // 200 succeeds.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return std::unexpected(
            UpdateError{"HTTP", status, updateFeedStatusText(status)});
    return std::move(transfer.body);
}

} // namespace kestrova::app
