// One exchange with the service over libcurl's multi interface, so a cancel wakes the wait at
// once instead of at the next progress tick.
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"

#include "Kestrova/transcription_core/openrouter/openrouter_config.h"
#include "Kestrova/transcription_core/openrouter/retry_after.h"
#include "kestrova_base/text/ascii_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrova::openrouter {

namespace {

using Code = TranscriptionError::Code;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A value with one of these would end the header line early and start another of the
// sender's choosing.
bool breaksHeaderLine(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isMethodToken(std::string_view method)
{
    return !method.empty()
        && std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

std::string percentEncode(std::string_view text, std::string_view alsoKept)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        if (isUnreserved(c) || alsoKept.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

// The base (scheme and host only) with the request's path appended and its query, if any.
std::string requestURL(std::string_view base, const OpenRouterRequest& request)
{
    std::string url(base);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    if (!request.path.starts_with('/'))
        url += '/';
    // Characters a path may hold as they are; everything else is escaped.
    url += percentEncode(request.path, "/:@!$&'()*+,;=");
    if (!request.query.empty()) {
        url += '?';
        for (std::size_t i = 0; i < request.query.size(); ++i) {
            if (i > 0)
                url += '&';
            url += percentEncode(request.query[i].name, "");
            if (request.query[i].value) {
                url += '=';
                url += percentEncode(*request.query[i].value, "");
            }
        }
    }
    return url;
}

// An optional sign, then digits only; nothing on overflow or any other character.
std::optional<long long> parseContentLength(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::string_view trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// What the callbacks of one exchange share; lives on the sending thread's stack.
struct Exchange {
    const base::CancelToken* task = nullptr;
    std::int64_t cap = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool overCap = false;
    std::optional<double> retryAfter;
    std::optional<std::string> generationID;

    const std::string* header(std::string_view name) const
    {
        for (const auto& [key, value] : headers) {
            if (base::equalsIgnoringAsciiCase(key, name))
                return &value;
        }
        return nullptr;
    }

    // The headers of an answer are complete; false refuses a declared oversize before its body.
    bool headersEnded()
    {
        if (const auto* retry = header("Retry-After"))
            retryAfter = parseRetryAfter(*retry, std::chrono::system_clock::now());
        else
            retryAfter.reset();
        if (const auto* generation = header("X-Generation-Id"))
            generationID = *generation;
        else
            generationID.reset();
        if (const auto* length = header("Content-Length"); length != nullptr && !length->empty()) {
            auto declared = parseContentLength(*length);
            if (declared && *declared > cap) {
                overCap = true;
                return false;
            }
        }
        return true;
    }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after an interim 1xx) starts its own header set.
        exchange.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        if (!exchange.headersEnded())
            return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                      std::string(trimmed(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t bytes = size * count;
    if (exchange.body.size() + bytes > static_cast<std::size_t>(exchange.cap)) {
        exchange.overCap = true;
        return 0;
    }
    exchange.body.append(data, bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& exchange = *static_cast<const Exchange*>(user);
    return exchange.task->isCancelled() ? 1 : 0;
}

TranscriptionError mapCurlResult(CURLcode result, const Exchange& exchange)
{
    if (exchange.overCap)
        return Code::badResponse;
    if (exchange.task->isCancelled() || result == CURLE_ABORTED_BY_CALLBACK)
        return Code::cancelled;
    // An answer that is not HTTP at all (HTTP/0.9 or garbage) cannot be used.
    if (result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_UNSUPPORTED_PROTOCOL)
        return Code::badResponse;
    return Code::network;
}

// Accept always; Content-Type and Authorization only when given; no Expect.
HeaderList requestHeaders(const OpenRouterRequest& request)
{
    HeaderList headers(curl_slist_append(nullptr, "Accept: application/json"));
    // An empty value takes away a header libcurl would add by itself.
    std::string contentType = request.contentType ? "Content-Type: " + *request.contentType : "Content-Type:";
    curl_slist_append(headers.get(), contentType.c_str());
    curl_slist_append(headers.get(), "Expect:");
    if (request.apiKey) {
        std::string authorization = "Authorization: Bearer " + *request.apiKey;
        curl_slist_append(headers.get(), authorization.c_str());
    }
    return headers;
}

// https only, verification on, nothing read from ~/.netrc, no redirect followed, and a
// time-out on connecting and on silence but never on the whole exchange.
void setSafeDefaults(CURL* handle, double timeout)
{
    if (!std::isfinite(timeout) || timeout <= 0)
        timeout = 60.0;
    long timeoutMs = static_cast<long>(std::min(timeout * 1000.0, 86400.0 * 1000.0));
    long idleSeconds = std::max(1L, static_cast<long>(std::ceil(timeoutMs / 1000.0)));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Idle time-out only: a long upload or a slow answer that keeps moving is never cut off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
}

void setCallbacks(CURL* handle, Exchange& exchange)
{
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
}

void setMethodAndBody(CURL* handle, const OpenRouterRequest& request)
{
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        return;
    }
    // libcurl reads the body from the request itself, which outlives the transfer.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST")
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// Only the test's CA is trusted and the base's host goes to the local address; the list
// returned must outlive the transfer.
HeaderList setTestRoute(CURL* handle, const URLSessionOpenRouterTransport::TestRoute& route)
{
    curl_easy_setopt(handle, CURLOPT_CAINFO, route.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    // The local service is reached directly, whatever proxy the environment names.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    std::string mapping = "::" + route.connectTo;
    HeaderList connectTo(curl_slist_append(nullptr, mapping.c_str()));
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
    return connectTo;
}

// Runs the transfer to its end, or until the task is cancelled; the poll wakes on the token.
std::optional<CURLcode> perform(CURL* easy, const base::CancelToken& task)
{
    Multi multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    std::optional<CURLcode> result;
    int fd = task.pollFd();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            result = CURLE_FAILED_INIT;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        if (task.isCancelled())
            break;
        curl_waitfd wake{fd, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(multi.get(), fd >= 0 ? &wake : nullptr, fd >= 0 ? 1 : 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

} // namespace

URLSessionOpenRouterTransport::URLSessionOpenRouterTransport() : m_baseURL(OpenRouterConfig::baseURL) {}

URLSessionOpenRouterTransport::URLSessionOpenRouterTransport(std::string baseURL, TestRoute route)
    : m_baseURL(std::move(baseURL)), m_route(std::move(route))
{
}

bool URLSessionOpenRouterTransport::isAllowedURL(std::string_view url)
{
    // NOTE: libcurl's parser would quietly drop what it cannot hold (a NUL, spaces); such a
    // text is no base address.
    if (url.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string_view::npos)
        return false;
    initialiseCurlOnce();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr)
            return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    };
    if (part(CURLUPART_SCHEME) != "https")
        return false;
    auto host = part(CURLUPART_HOST);
    if (!host || host->empty())
        return false;
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS))
        return false;
    if (auto port = part(CURLUPART_PORT); port && *port != "443")
        return false;
    if (auto path = part(CURLUPART_PATH); path && !path->empty() && *path != "/")
        return false;
    return !part(CURLUPART_QUERY) && !part(CURLUPART_FRAGMENT);
}

std::expected<OpenRouterResponse, TranscriptionError> URLSessionOpenRouterTransport::send(
    const OpenRouterRequest& request, const base::CancelToken& task) const
{
    if (!isAllowedURL(m_baseURL))
        return std::unexpected(Code::network);
    if (!isMethodToken(request.method) || (request.contentType && breaksHeaderLine(*request.contentType))
        || (request.apiKey && breaksHeaderLine(*request.apiKey)))
        return std::unexpected(Code::badResponse);
    if (task.isCancelled())
        return std::unexpected(Code::cancelled);

    initialiseCurlOnce();
    // Declared before the handle, so they outlive it as libcurl asks.
    HeaderList headers = requestHeaders(request);
    HeaderList connectTo;
    Exchange exchange;
    Easy easy(curl_easy_init());
    if (!easy)
        return std::unexpected(Code::network);
    CURL* handle = easy.get();

    exchange.task = &task;
    exchange.cap = m_maximumResponseBytes;
    exchange.body.reserve(static_cast<std::size_t>(std::min<std::int64_t>(m_maximumResponseBytes, 65536)));

    std::string url = requestURL(m_baseURL, request);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    setSafeDefaults(handle, request.timeout);
    setCallbacks(handle, exchange);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    setMethodAndBody(handle, request);
    if (m_route)
        connectTo = setTestRoute(handle, *m_route);

    auto result = perform(handle, task);
    if (!result || *result != CURLE_OK)
        return std::unexpected(mapCurlResult(result.value_or(CURLE_ABORTED_BY_CALLBACK), exchange));

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0)
        return std::unexpected(Code::badResponse);
    OpenRouterResponse response;
    response.statusCode = static_cast<int>(status);
    response.body = std::move(exchange.body);
    response.retryAfter = exchange.retryAfter;
    response.generationID = std::move(exchange.generationID);
    return response;
}

} // namespace kestrova::openrouter
