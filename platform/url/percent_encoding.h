#pragma once
// Percent-encoding of URL parts. Each part of a URL escapes its own set of bytes; every set
// holds the C0 controls and all bytes above 0x7E, so text other than ASCII always leaves as
// %XX of its UTF-8 bytes.
#include <string>
#include <string_view>

namespace nimbrel::url {

enum class EncodeSet {
  c0_control,     // opaque paths and opaque hosts
  fragment,       // c0_control and space " < > `
  query,          // c0_control and space " # < >
  special_query,  // query and '
  path,           // query and ? ` { }
  userinfo,       // path and / : ; = @ [ \ ] ^ |
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` to `out`, each byte of the set as %XX (upper-case hex digits).
void percent_encode(std::string& out, std::string_view text, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// Bytes for every %XX with two hex digits; any other % stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace nimbrel::url
