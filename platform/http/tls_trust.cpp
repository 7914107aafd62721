#include "platform/http/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string_view>

#include "platform/base/shared_library.h"
#include "platform/http/curl_api.h"

namespace nimbrel::http::detail {

namespace {

using GetCertStore = decltype(&::SSL_CTX_get_cert_store);

// libssl is curl's to load: linking it would load it at every start of the program. This
// takes the one function needed here from the copy curl uses.
GetCertStore get_cert_store() {
  static const GetCertStore function = [] {
    GetCertStore found = nullptr;
    if (auto library = SharedLibrary::open("libssl.so.3")) library->bind("SSL_CTX_get_cert_store", found);
    return found;
  }();
  return function;
}

}  // namespace

Result<std::shared_ptr<const TlsTrust>, Error> TlsTrust::load(const std::filesystem::path& pem_file) {
  auto setup_error = [](std::string text) { return fail(Error{ErrorKind::setup, Stage::build, std::move(text)}); };
  if (get_cert_store() == nullptr) return setup_error("the TLS library (libssl.so.3) could not be loaded");
  BIO* bio = BIO_new_file(pem_file.c_str(), "r");
  if (bio == nullptr) {
    ERR_clear_error();
    return setup_error("the extra CA bundle cannot be read");
  }
  std::shared_ptr<TlsTrust> trust(new TlsTrust());
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    trust->certs_.push_back(cert);
  }
  // The loop ends on "no start line" at the end of the file; a bad block
  // anywhere ends it early, which the count below does not see, so check.
  unsigned long last = ERR_peek_last_error();
  bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  ERR_clear_error();
  BIO_free(bio);
  if (!clean_end) return setup_error("the extra CA bundle holds a damaged certificate");
  if (trust->certs_.empty()) return setup_error("the extra CA bundle holds no certificate");
  return std::shared_ptr<const TlsTrust>(std::move(trust));
}

TlsTrust::~TlsTrust() {
  for (void* cert : certs_) X509_free(static_cast<X509*>(cert));
}

void TlsTrust::add_to(void* ssl_ctx) const {
  X509_STORE* store = get_cert_store()(static_cast<SSL_CTX*>(ssl_ctx));  // checked in load()
  for (void* cert : certs_) {
    // curl may hand a cached store that already holds them; a duplicate is harmless.
    X509_STORE_add_cert(store, static_cast<X509*>(cert));
  }
  ERR_clear_error();
}

CURLcode add_trust_callback(CURL*, void* ssl_ctx, void* trust) {
  static_cast<const TlsTrust*>(trust)->add_to(ssl_ctx);
  return CURLE_OK;
}

bool curl_uses_openssl() {
  const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::string_view(info->ssl_version).starts_with("OpenSSL");
}

}  // namespace nimbrel::http::detail
