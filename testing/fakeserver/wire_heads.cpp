/*
 * Keeps two process-wide maps keyed by port, one of queued request heads and one of client
 * addresses, and cuts heads out of a byte stream. WireHeadTap::feed() gathers bytes until a blank
 * line ends a head, files the parsed lines through file_wire_head(), then skips the body by its
 * declared length. take_wire_head() hands out the oldest head of a port, while relayed_peer()
 * copies the address and leaves it filed. One mutex guards both maps, and entries stay until
 * forget_wire_heads() erases them.
 */
#include "testing/fakeserver/wire_heads.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

namespace nimbrel::fakeserver {

namespace {

std::mutex heads_mutex;
std::map<int, std::deque<HeaderLines>>& heads() {
  static std::map<int, std::deque<HeaderLines>> filed;
  return filed;
}
std::map<int, std::string>& peers() {
  static std::map<int, std::string> filed;
  return filed;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void file_wire_head(int port, HeaderLines lines) {
  std::lock_guard lock(heads_mutex);
  heads()[port].push_back(std::move(lines));
}

std::optional<HeaderLines> take_wire_head(int port) {
  std::lock_guard lock(heads_mutex);
  const auto it = heads().find(port);
  // A drained queue stays in the map, so a known port can still have nothing to take.
  if (it == heads().end() || it->second.empty()) return std::nullopt;
  HeaderLines lines = std::move(it->second.front());
  it->second.pop_front();
  return lines;
}

void file_relayed_peer(int port, std::string address) {
  std::lock_guard lock(heads_mutex);
  peers()[port] = std::move(address);
}

std::optional<std::string> relayed_peer(int port) {
  std::lock_guard lock(heads_mutex);
  const auto it = peers().find(port);
  if (it == peers().end()) return std::nullopt;
  return it->second;
}

void forget_wire_heads(int port) {
  std::lock_guard lock(heads_mutex);
  heads().erase(port);
  peers().erase(port);
}

void WireHeadTap::feed(std::string_view bytes) {
  while (!stopped_ && !bytes.empty()) {
    if (skip_ > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= n;
      bytes.remove_prefix(n);
      continue;
    }
    const std::size_t before = buffer_.size();
    buffer_.append(bytes);
    // The blank line may be split between pieces, so the search backs up three bytes: with 10
    // bytes buffered it starts at 7.
    const auto end = buffer_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end == std::string::npos) {
      if (buffer_.size() > (1u << 20)) stopped_ = true;
      return;
    }
    // What followed the head in this piece is the body (or the next request).
    const std::size_t used = end + 4 - before;
    // If 10 bytes were buffered and the head's text ends at 20, this piece gave 14 bytes to the
    // head, its blank line included.
    bytes.remove_prefix(used);
    HeaderLines lines;
    std::uint64_t length = 0;
    std::string_view head(buffer_.data(), end);
    const auto first = head.find("\r\n");
    head = first == std::string_view::npos ? std::string_view() : head.substr(first + 2);
    while (!head.empty()) {
      const auto eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
      // A value that is not a number, or overflows, leaves length at 0, so the next bytes are read
      // as a new head.
      if (same_name(name, "content-length")) std::from_chars(value.data(), value.data() + value.size(), length);
      // The current head is still filed; the outer loop stops after it.
      if (same_name(name, "transfer-encoding")) stopped_ = true;
      lines.emplace_back(std::string(name), std::string(value));
    }
    file_wire_head(port_, std::move(lines));
    buffer_.clear();
    skip_ = length;
  }
}

}  // namespace nimbrel::fakeserver
