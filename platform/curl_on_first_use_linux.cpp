// libcurl, loaded when the first transfer asks for it.
//
// Debian's libcurl brings some thirty libraries with it (OpenSSL, GnuTLS for
// RTMP, LDAP, Kerberos, SSH...), whose loading and set-up took about 7 ms of
// every start of the program, before the main screen showed, for a download
// that most starts never make. The program therefore does not link libcurl:
// the libcurl functions it calls are defined here, and each hands its call on
// to the library, which the first of them loads.
//
// The transfer's code calls libcurl as usual, through libcurl's own header,
// and keeps the header's checks of option types.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>

namespace {

// The functions of the library, looked up once, all or none.
struct Library
{
    CURLcode (*global_init)(long);
    CURL *(*easy_init)();
    void (*easy_cleanup)(CURL *);
    void (*easy_reset)(CURL *);
    CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
    const char *(*easy_strerror)(CURLcode);
    CURLM *(*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM *);
    CURLMcode (*multi_add_handle)(CURLM *, CURL *);
    CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
    CURLMcode (*multi_perform)(CURLM *, int *);
    CURLMcode (*multi_poll)(CURLM *, curl_waitfd *, unsigned int, int, int *);
    CURLMcode (*multi_wakeup)(CURLM *);
    CURLMsg *(*multi_info_read)(CURLM *, int *);
    const char *(*multi_strerror)(CURLMcode);
    curl_slist *(*slist_append)(curl_slist *, const char *);
    void (*slist_free_all)(curl_slist *);
    time_t (*getdate)(const char *, const time_t *);
    bool loaded = false;
};

template<typename Function>
bool lookUp(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

Library load()
{
    Library api{};
    // The ABI of libcurl.so.4 has been kept since 2006. The library stays
    // loaded for the life of the process.
    void *library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return api;
    }
    api.loaded
        = lookUp(library, "curl_global_init", api.global_init) && lookUp(library, "curl_easy_init", api.easy_init)
          && lookUp(library, "curl_easy_cleanup", api.easy_cleanup)
          && lookUp(library, "curl_easy_reset", api.easy_reset) && lookUp(library, "curl_easy_setopt", api.easy_setopt)
          && lookUp(library, "curl_easy_getinfo", api.easy_getinfo)
          && lookUp(library, "curl_easy_strerror", api.easy_strerror)
          && lookUp(library, "curl_multi_init", api.multi_init)
          && lookUp(library, "curl_multi_cleanup", api.multi_cleanup)
          && lookUp(library, "curl_multi_add_handle", api.multi_add_handle)
          && lookUp(library, "curl_multi_remove_handle", api.multi_remove_handle)
          && lookUp(library, "curl_multi_perform", api.multi_perform)
          && lookUp(library, "curl_multi_poll", api.multi_poll)
          && lookUp(library, "curl_multi_wakeup", api.multi_wakeup)
          && lookUp(library, "curl_multi_info_read", api.multi_info_read)
          && lookUp(library, "curl_multi_strerror", api.multi_strerror)
          && lookUp(library, "curl_slist_append", api.slist_append)
          && lookUp(library, "curl_slist_free_all", api.slist_free_all) && lookUp(library, "curl_getdate", api.getdate);
    return api;
}

const Library &curl()
{
    static const Library api = load();
    return api;
}

} // namespace

extern "C" {

// Nothing else can fail before a handle exists, so a library that could not
// be loaded shows here: the transfer then reports that it cannot start.
CURLcode curl_global_init(long flags)
{
    return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init()
{
    return curl().loaded ? curl().easy_init() : nullptr;
}

// A handle exists only when the library was loaded, so the calls below that
// take one need not ask again.
void curl_easy_cleanup(CURL *handle)
{
    curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL *handle)
{
    curl().easy_reset(handle);
}

// The value's type follows from the option's number, as libcurl itself reads
// it: a long, an object pointer, a function pointer, a curl_off_t or a blob.
CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = curl().easy_setopt(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = curl().easy_setopt(handle, option, va_arg(arguments, void *));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = curl().easy_setopt(handle, option, va_arg(arguments, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = curl().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = curl().easy_setopt(handle, option, va_arg(arguments, void *));
    }
    va_end(arguments);
    return result;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...)
{
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = curl().easy_getinfo(handle, info, va_arg(arguments, void *));
    va_end(arguments);
    return result;
}

const char *curl_easy_strerror(CURLcode code)
{
    return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

CURLM *curl_multi_init()
{
    return curl().loaded ? curl().multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM *multi)
{
    return curl().multi_cleanup(multi);
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *handle)
{
    return curl().multi_add_handle(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *handle)
{
    return curl().multi_remove_handle(multi, handle);
}

CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
    return curl().multi_perform(multi, running);
}

CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd *extra, unsigned int extraCount, int timeoutMs, int *ready)
{
    return curl().multi_poll(multi, extra, extraCount, timeoutMs, ready);
}

CURLMcode curl_multi_wakeup(CURLM *multi)
{
    return curl().multi_wakeup(multi);
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *queued)
{
    return curl().multi_info_read(multi, queued);
}

const char *curl_multi_strerror(CURLMcode code)
{
    return curl().loaded ? curl().multi_strerror(code) : "libcurl could not be loaded";
}

curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist *list)
{
    if (list) {
        curl().slist_free_all(list);
    }
}

// Only a transfer in progress reads dates, so the library is loaded.
time_t curl_getdate(const char *text, const time_t *unused)
{
    return curl().getdate(text, unused);
}

} // extern "C"
