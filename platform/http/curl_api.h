#pragma once
// Internal: libcurl, opened on first use rather than at program start. Linking it pulls in
// dozens of libraries (TLS stacks, Kerberos, LDAP, SSH, …) at every start, which a run that
// never sends a request should not pay for. Only curl's types and constants come from its
// header; every call goes through this table.
#include <curl/curl.h>

#include <string>

#include "platform/base/result.h"

namespace nimbrel::http::detail {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Opens libcurl and runs its global set-up, once for the process; later calls give the
// same outcome. The text says what failed, for a setup error.
Result<const CurlApi*, std::string> load_curl();

// The table; only valid once load_curl() has succeeded.
const CurlApi& curl();

}  // namespace nimbrel::http::detail
