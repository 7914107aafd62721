#include "platform/http/curl_api.h"

#include <mutex>

#include "platform/base/shared_library.h"

namespace nimbrel::http::detail {

namespace {

CurlApi table{};

Result<const CurlApi*, std::string> open_curl() {
  // The ABI number of the shared library, as every distribution installs it; never a
  // development link, which may be absent or point elsewhere.
  auto library = SharedLibrary::open("libcurl.so.4");
  if (!library) return fail(std::string("the HTTP library (libcurl.so.4) could not be loaded"));
  CurlApi t{};
  const bool bound = library->bind("curl_global_init", t.global_init) &&
                     library->bind("curl_version_info", t.version_info) &&
                     library->bind("curl_easy_init", t.easy_init) &&
                     library->bind("curl_easy_setopt", t.easy_setopt) &&
                     library->bind("curl_easy_getinfo", t.easy_getinfo) &&
                     library->bind("curl_easy_pause", t.easy_pause) &&
                     library->bind("curl_easy_cleanup", t.easy_cleanup) &&
                     library->bind("curl_easy_strerror", t.easy_strerror) &&
                     library->bind("curl_multi_init", t.multi_init) &&
                     library->bind("curl_multi_setopt", t.multi_setopt) &&
                     library->bind("curl_multi_add_handle", t.multi_add_handle) &&
                     library->bind("curl_multi_remove_handle", t.multi_remove_handle) &&
                     library->bind("curl_multi_perform", t.multi_perform) &&
                     library->bind("curl_multi_poll", t.multi_poll) &&
                     library->bind("curl_multi_wakeup", t.multi_wakeup) &&
                     library->bind("curl_multi_info_read", t.multi_info_read) &&
                     library->bind("curl_multi_cleanup", t.multi_cleanup) &&
                     library->bind("curl_slist_append", t.slist_append) &&
                     library->bind("curl_slist_free_all", t.slist_free_all) &&
                     library->bind("curl_url", t.url) && library->bind("curl_url_set", t.url_set) &&
                     library->bind("curl_url_get", t.url_get) && library->bind("curl_url_cleanup", t.url_cleanup) &&
                     library->bind("curl_free", t.free);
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
