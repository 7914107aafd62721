#include "platform/http/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace nimbrel::http::detail {

namespace {

CurlApi table{};

template <class F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

Result<const CurlApi*, std::string> open_curl() {
  // The ABI number of the shared library, as every distribution installs it; never a
  // development link, which may be absent or point elsewhere.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(std::string("the HTTP library (libcurl.so.4) could not be loaded"));
  CurlApi t{};
  const bool bound = bind(library, "curl_global_init", t.global_init) &&
                     bind(library, "curl_version_info", t.version_info) &&
                     bind(library, "curl_easy_init", t.easy_init) &&
                     bind(library, "curl_easy_setopt", t.easy_setopt) &&
                     bind(library, "curl_easy_getinfo", t.easy_getinfo) &&
                     bind(library, "curl_easy_pause", t.easy_pause) &&
                     bind(library, "curl_easy_cleanup", t.easy_cleanup) &&
                     bind(library, "curl_easy_strerror", t.easy_strerror) &&
                     bind(library, "curl_multi_init", t.multi_init) &&
                     bind(library, "curl_multi_setopt", t.multi_setopt) &&
                     bind(library, "curl_multi_add_handle", t.multi_add_handle) &&
                     bind(library, "curl_multi_remove_handle", t.multi_remove_handle) &&
                     bind(library, "curl_multi_perform", t.multi_perform) &&
                     bind(library, "curl_multi_poll", t.multi_poll) &&
                     bind(library, "curl_multi_wakeup", t.multi_wakeup) &&
                     bind(library, "curl_multi_info_read", t.multi_info_read) &&
                     bind(library, "curl_multi_cleanup", t.multi_cleanup) &&
                     bind(library, "curl_slist_append", t.slist_append) &&
                     bind(library, "curl_slist_free_all", t.slist_free_all) &&
                     bind(library, "curl_url", t.url) && bind(library, "curl_url_set", t.url_set) &&
                     bind(library, "curl_url_get", t.url_get) && bind(library, "curl_url_cleanup", t.url_cleanup) &&
                     bind(library, "curl_free", t.free);
  // The library stays loaded for the life of the process either way: a failed binding
  // leaves nothing of it in use, and unloading curl is not supported.
  if (!bound) return fail(std::string("the HTTP library (libcurl.so.4) is too old"));
  if (t.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(std::string("the HTTP library could not start"));
  table = t;
  return &table;
}

}  // namespace

Result<const CurlApi*, std::string> load_curl() {
  static std::once_flag once;
  static Result<const CurlApi*, std::string> outcome = fail(std::string());
  std::call_once(once, [] { outcome = open_curl(); });
  return outcome;
}

const CurlApi& curl() { return table; }

}  // namespace nimbrel::http::detail
