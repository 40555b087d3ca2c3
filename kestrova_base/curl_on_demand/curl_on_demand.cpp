// The libcurl functions the application calls, resolved from libcurl when one of them is
// first called. libcurl needs two dozen more libraries (TLS, Kerberos, LDAP, HTTP/2, SSH …)
// that nothing before the first window uses; linking it made the loader map and relocate
// all of them at every start. Without libcurl each call fails the way libcurl reports a
// failure, so callers need no second error path.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "kestrova_base/library_on_demand.h"

#include <cstdarg>
#include <cstdio>

namespace {

void* library()
{
    static void* const handle = kestrova::base::openLibraryOnDemand("libcurl.so.4");
    return handle;
}

// One function of libcurl, null when the library or the function is missing.
template <typename Function>
Function* resolve(const char* name)
{
    return kestrova::base::resolveOnDemand<Function>(library(), name);
}

#define KESTROVA_CURL(name)                                                                         \
    static auto* const real = resolve<decltype(::name)>(#name)

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    KESTROVA_CURL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    KESTROVA_CURL(curl_easy_init);
    return real ? real() : nullptr;
}

// The one argument after the option is a long, a curl_off_t or a pointer (objects, blobs and
// callbacks), as the option's number range says.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    KESTROVA_CURL(curl_easy_setopt);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(arguments, long);
        result = real(handle, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(arguments, curl_off_t);
        result = real(handle, option, value);
    } else {
        void* value = va_arg(arguments, void*);
        result = real(handle, option, value);
    }
    va_end(arguments);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    KESTROVA_CURL(curl_easy_getinfo);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* value = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, value);
}

CURLcode curl_easy_perform(CURL* handle)
{
    KESTROVA_CURL(curl_easy_perform);
    return real ? real(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle)
{
    KESTROVA_CURL(curl_easy_cleanup);
    if (real)
        real(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    KESTROVA_CURL(curl_easy_strerror);
    return real ? real(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    KESTROVA_CURL(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    KESTROVA_CURL(curl_slist_free_all);
    if (real)
        real(list);
}

void curl_free(void* pointer)
{
    KESTROVA_CURL(curl_free);
    if (real)
        real(pointer);
}

curl_version_info_data* curl_version_info(CURLversion age)
{
    KESTROVA_CURL(curl_version_info);
    return real ? real(age) : nullptr;
}

CURLM* curl_multi_init()
{
    KESTROVA_CURL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    KESTROVA_CURL(curl_multi_add_handle);
    return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    KESTROVA_CURL(curl_multi_remove_handle);
    return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    KESTROVA_CURL(curl_multi_perform);
    return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready)
{
    KESTROVA_CURL(curl_multi_poll);
    return real ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left)
{
    KESTROVA_CURL(curl_multi_info_read);
    return real ? real(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    KESTROVA_CURL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLU* curl_url()
{
    KESTROVA_CURL(curl_url);
    return real ? real() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags)
{
    KESTROVA_CURL(curl_url_set);
    return real ? real(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags)
{
    KESTROVA_CURL(curl_url_get);
    return real ? real(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

void curl_url_cleanup(CURLU* url)
{
    KESTROVA_CURL(curl_url_cleanup);
    if (real)
        real(url);
}

} // extern "C"
