/*
 * Reads the IPv4 and IPv6 forms of a host into integers and writes these back in one canonical
 * spelling, whichever form the input used. ends_in_a_number tells whether a domain has to go
 * through parse_ipv4; the two share split_dots and parse_ipv4_number, so they see the same parts.
 * Both address types hold the leftmost part in the most significant place: the top byte for IPv4,
 * element 0 for IPv6.
 */
#include "platform/url/ip_address.h"

#include <optional>
#include <vector>

#include "platform/codec/hex.h"

namespace nimbrel::url {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using codec::hex_digit_value;

// Gives at least one part, so callers may use back() without a check: "" yields one empty part,
// and "1.2." yields "1", "2" and an empty one.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == text.npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address; values past 2^32 are clamped, since they fail anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // Tested before the octal form, whose condition "0x" meets as well. "0x" alone leaves no digits
  // and reads as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping in each round keeps the next multiplication within 64 bits, however many digits
    // follow.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even when they do not parse: "08" is not valid octal, yet it counts
  // as a number here, so that parse_ipv4 refuses the host instead of it passing as a domain.
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<Ipv4Address, UrlError> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(UrlError::invalid_ipv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(UrlError::invalid_ipv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(UrlError::invalid_ipv4);
  }
  // The last part fills the bytes the others left.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(UrlError::invalid_ipv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<Ipv4Address>(address);
}

Result<Ipv6Address, UrlError> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Past the end this gives '\0', which matches none of the characters looked for, so looking
  // ahead needs no bounds check of its own.
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto at_end = [&] { return p >= text.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(UrlError::invalid_ipv6);
    p += 2;
    // The "::" takes up one piece itself, as it stands for at least one zero; `compress` is the
    // index just after that piece.
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return fail(UrlError::invalid_ipv6);
    if (at(p) == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress) return fail(UrlError::invalid_ipv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !at_end()) {
      // A dotted IPv4 tail fills the last two pieces.
      if (length == 0) return fail(UrlError::invalid_ipv6);
      // The digits just read as hex are decimal after all, so step back and read them again.
      p -= length;
      if (piece > 6) return fail(UrlError::invalid_ipv6);
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> number;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail(UrlError::invalid_ipv6);
          ++p;
        }
        if (!is_digit(at(p)) || at_end()) return fail(UrlError::invalid_ipv6);
        while (!at_end() && is_digit(at(p))) {
          unsigned digit = at(p) - '0';
          if (!number) {
            number = digit;
          } else if (*number == 0) {
            return fail(UrlError::invalid_ipv6);  // no leading zeros
          } else {
            number = *number * 10 + digit;
          }
          if (*number > 255) return fail(UrlError::invalid_ipv6);
          ++p;
        }
        // Two decimal numbers share a piece: 192.168 gives 192 * 0x100 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(UrlError::invalid_ipv6);
      break;
    }
    if (!at_end() && at(p) == ':') {
      ++p;
      // A single ":" may not end the address. "1::" gets past this check, because its second colon
      // is still to come and is taken at the top of the loop.
      if (at_end()) return fail(UrlError::invalid_ipv6);
    } else if (!at_end()) {
      return fail(UrlError::invalid_ipv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces after "::" were stored right behind it and now move to the end, last one first.
    // "1::2" is held as 1, 0, 2 with `compress` 2 and `piece` 3, so one swap exchanges elements 2
    // and 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(UrlError::invalid_ipv6);
  }
  return address;
}

std::string serialize_ipv4(Ipv4Address address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of zero pieces, if it is at least two long.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written its own ":", so one more completes the "::";
      // a run at the very start has to write both.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string hex;
    // The hex.empty() test lets the loop run once for a zero piece, which is written as "0".
    for (unsigned v = address[i]; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace nimbrel::url
