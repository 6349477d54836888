// libcurl loaded on the first call of one of its functions, not at start-up. It brings its TLS, SSH, LDAP,
// Kerberos and HTTP/2 libraries, about thirty in all, which every start of either program would otherwise
// map and relocate for the few jobs that go on the network. The programs do not link libcurl: these
// definitions stand in for the functions of it that the HTTP code calls, and each hands its call to the
// function of that name in the library, loaded once (the library of this build's soname, from the
// system's library path, as the linker would have found it). A libcurl function not defined here fails
// the link: add it here.

#define CURL_DISABLE_TYPECHECK  // these are the functions themselves, not the checking macros over them
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy_library.h"

namespace {

struct Curl {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_reset) easyReset = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_free) free = nullptr;
    bool loaded = false;
};

// Loaded once, on the first call. Without the library (or with one that lacks a function) every call
// fails as libcurl's own calls fail for want of memory.
const Curl& curl() {
    static const Curl loaded = [] {
        Curl c;
        LazyLibrary library(ZELVOR_CURL_SONAME);
        library.bind(c.globalInit, "curl_global_init");
        library.bind(c.easyInit, "curl_easy_init");
        library.bind(c.easySetopt, "curl_easy_setopt");
        library.bind(c.easyPerform, "curl_easy_perform");
        library.bind(c.easyGetinfo, "curl_easy_getinfo");
        library.bind(c.easyReset, "curl_easy_reset");
        library.bind(c.easyCleanup, "curl_easy_cleanup");
        library.bind(c.easyStrerror, "curl_easy_strerror");
        library.bind(c.slistAppend, "curl_slist_append");
        library.bind(c.slistFreeAll, "curl_slist_free_all");
        library.bind(c.url, "curl_url");
        library.bind(c.urlSet, "curl_url_set");
        library.bind(c.urlGet, "curl_url_get");
        library.bind(c.urlCleanup, "curl_url_cleanup");
        library.bind(c.free, "curl_free");
        c.loaded = library.complete();
        return c;
    }();
    return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().loaded ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    return curl().loaded ? curl().easyInit() : nullptr;
}

// Every option takes one argument, of the type its number's range names (as libcurl itself reads it).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = curl().easySetopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = curl().easySetopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = curl().easySetopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = curl().easySetopt(handle, option, va_arg(args, curl_off_t));
    else
        code = curl().easySetopt(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

CURLcode curl_easy_perform(CURL* handle) {
    return curl().loaded ? curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode code = curl().easyGetinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}

void curl_easy_reset(CURL* handle) {
    if (curl().loaded) curl().easyReset(handle);
}

void curl_easy_cleanup(CURL* handle) {
    if (curl().loaded) curl().easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().loaded ? curl().easyStrerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().loaded ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl().loaded) curl().slistFreeAll(list);
}

CURLU* curl_url(void) {
    return curl().loaded ? curl().url() : nullptr;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    return curl().loaded ? curl().urlSet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    return curl().loaded ? curl().urlGet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* handle) {
    if (curl().loaded) curl().urlCleanup(handle);
}

void curl_free(void* p) {
    if (curl().loaded) curl().free(p);
}

}  // extern "C"
