#pragma once
// Internal: certificates trusted in addition to the system store, added to
// each TLS context that curl makes (OpenSSL backend).
#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/error.h"

namespace nimbrel::http::detail {

class TlsTrust {
 public:
  static Result<std::shared_ptr<const TlsTrust>, Error> load(const std::filesystem::path& pem_file);
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;
  ~TlsTrust();

  // Adds the certificates to the store of an OpenSSL SSL_CTX.
  void add_to(void* ssl_ctx) const;

 private:
  TlsTrust() = default;
  std::vector<void*> certs_;  // X509*
};

// curl's CURLOPT_SSL_CTX_FUNCTION; the user pointer is a TlsTrust.
CURLcode add_trust_callback(CURL* curl, void* ssl_ctx, void* trust);

bool curl_uses_openssl();

}  // namespace nimbrel::http::detail
