#include "platform/url/idna.h"

#include <limits>

#include "platform/unicode/icu_api.h"

namespace nimbrel::url {
namespace {

using unicode::detail::icu;

const UIDNA* processor() {
  // Thread-safe once built: ICU's UIDNA objects are immutable. Kept for the life of the
  // process, like the library it comes from.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = icu().idna_open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Errors that the lenient profile does not count: hyphen placement and DNS lengths.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool is_forbidden_domain_code_point(char c) {
  auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// An ASCII name none of whose labels begins with "xn--" (in any case): UTS #46 then only
// lower-cases it, so the name needs no trip through ICU, whose loading costs a headless run
// more than the rest of a typical URL's parse.
bool plain_ascii(std::string_view domain) {
  std::size_t label = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && static_cast<unsigned char>(domain[i]) >= 0x80) return false;
    if (i == domain.size() || domain[i] == '.') {
      const std::string_view part = domain.substr(label, i - label);
      if (part.size() >= 4 && (part[0] | 0x20) == 'x' && (part[1] | 0x20) == 'n' && part[2] == '-' && part[3] == '-') {
        return false;
      }
      label = i + 1;
    }
  }
  return true;
}

Result<std::string, UrlError> checked(std::string out) {
  if (out.empty()) return fail(UrlError::invalid_domain);
  for (char c : out) {
    if (is_forbidden_domain_code_point(c)) return fail(UrlError::invalid_domain);
  }
  return out;
}

}  // namespace

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  if (!plain_ascii(domain)) return domain_to_ascii_through_icu(domain);
  std::string out(domain);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return checked(std::move(out));
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

Result<std::string, UrlError> domain_to_ascii_through_icu(std::string_view domain) {
  const UIDNA* idna = processor();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return fail(UrlError::invalid_domain);
  }
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = icu().idna_name_to_ascii(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return fail(UrlError::invalid_domain);
    out.resize(static_cast<std::size_t>(length));
    break;
  }
  return checked(std::move(out));
}

}  // namespace nimbrel::url
