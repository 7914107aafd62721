// The parser is the standard's state machine, one state per case, over the bytes of the
// input. Working on bytes instead of code points changes nothing: every decision looks at
// ASCII, and everything else is percent-encoded byte by byte.
#include <string>

#include "platform/unicode/utf8.h"
#include "platform/url/parse.h"
#include "platform/url/percent_encoding.h"

namespace nimbrel::url {
namespace {

// Input bytes are held in an int as 0..255, so -1 cannot be mistaken for one, not even for NUL.
constexpr int eof = -1;

// The stages of a parse. An absolute URL goes from scheme through authority, host, port and
// path_start to path, query and fragment, leaving out what it lacks. Relative references enter
// through no_scheme and take the parts they do not give from the base. File URLs have their own
// states because of drive letters and their optional host.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Accepts the old "C|" spelling too, which end_segment turns into "C:".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The byte after the pair has to end the segment: "C:/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
// Path segments are not percent-decoded, so the escaped spellings of a dot have to be recognised
// here and in is_double_dot.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
// trimmed as well.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string prepare(std::string_view raw) {
  std::string text = unicode::is_valid_utf8(raw) ? std::string(raw) : unicode::decode_utf8_lossy(raw);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_c0_or_space(text[begin])) ++begin;
  while (end > begin && is_c0_or_space(text[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

// Holds the data of one parse. Each step looks at c_, the byte at p_, after which run moves p_ on
// by one. A state therefore writes --p_ to have the next state read the same byte again, and ++p_
// to skip a byte it has already looked at. buffer_ gathers the current component and is emptied
// when that is finished; only a drive letter found in file_host is carried into the next state.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Steps through the input and then once more with eof, so that the last state can finish its
  // component. A state that steps back at the end leaves p_ below size, so the loop goes on and
  // the next state gets to see eof as well. May be called once, since the result is moved out of
  // url_.
  Result<Url, UrlError> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (;;) {
      c_ = p_ >= 0 && p_ < size ? static_cast<unsigned char>(input_[p_]) : eof;
      if (auto step = step_state(); !step) return fail(step.error());
      if (p_ >= size) break;
      ++p_;
    }
    return std::move(url_);
  }

 private:
  // What follows c_, for looking ahead; from_pointer begins with c_ itself.
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    auto here = static_cast<std::size_t>(p_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  // Answers from url_.scheme, so the scheme has to be set before this or is_slash is asked.
  bool special() const { return url_.is_special(); }
  // '/' and, for special URLs, '\' end a path segment.
  bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }
  // std::get throws if the path is an opaque string, so only states that work on a segment list
  // may call this.
  Url::Segments& segments() { return std::get<Url::Segments>(url_.path); }

  // Drops the last segment, except a file URL's drive: ".." leaves the path ["C:"] as it is. On an
  // empty path it does nothing.
  void shorten_path() {
    auto& path = segments();
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  Result<void, UrlError> step_state() {
    switch (state_) {
      case State::scheme_start:
        if (is_alpha(c_)) {
          buffer_ += to_lower(c_);
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        return {};

      case State::scheme:
        if (is_alpha(c_) || is_digit(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
          buffer_ += to_lower(c_);
        } else if (c_ == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            // Skips the first "/", which the test above has seen, so path_or_authority decides on
            // the second one.
            ++p_;
          } else {
            url_.path = std::string();
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: read the whole input again as a relative reference.
          buffer_.clear();
          state_ = State::no_scheme;
          // run adds one, so the next byte read is the first of the input.
          p_ = -1;
        }
        return {};

      case State::no_scheme:
        // An opaque path has no segments to resolve against, so with such a base only a reference
        // that starts with "#" is accepted.
        if (!base_ || (base_->has_opaque_path() && c_ != '#')) return fail(UrlError::missing_scheme);
        if (base_->has_opaque_path()) {
          url_.scheme = base_->scheme;
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::fragment;
        } else {
          state_ = base_->scheme == "file" ? State::file : State::relative;
          --p_;
        }
        return {};

      case State::special_relative_or_authority:
        if (c_ == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        return {};

      case State::path_or_authority:
        if (c_ == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::relative:
        // Set before is_slash is called, because whether "\" counts as a slash depends on the
        // scheme.
        url_.scheme = base_->scheme;
        if (is_slash(c_)) {
          state_ = State::relative_slash;
        } else {
          copy_base_authority();
          url_.path = base_->path;
          // An empty reference or "#f" keeps the base's query; "?" replaces it, and a new path
          // drops it.
          url_.query = base_->query;
          if (c_ == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c_ != eof) {
            url_.query.reset();
            // The last segment of the base gives way to the reference: "x" against /a/b becomes
            // /a/x.
            shorten_path();
            state_ = State::path;
            --p_;
          }
        }
        return {};

      case State::relative_slash:
        // A second slash starts a new authority, as in "//host/p"; with only one, the base's
        // authority stays and just the path is replaced.
        if (special() && (c_ == '/' || c_ == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c_ == '/') {
          state_ = State::authority;
        } else {
          copy_base_authority();
          state_ = State::path;
          --p_;
        }
        return {};

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c_ == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        return {};

      case State::special_authority_ignore_slashes:
        if (c_ != '/' && c_ != '\\') {
          state_ = State::authority;
          --p_;
        }
        return {};

      case State::authority:
        if (c_ == '@') {
          // Another "@" shows that the previous one belonged to the credentials, so it is put back
          // in escaped form: "u@v@h" has the username "u%40v" and the host "h".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char ch : buffer_) {
            // Only the first ":" separates username from password; later ones are part of the
            // password.
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password : url_.username, std::string_view(&ch, 1),
                           EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c_ == eof || c_ == '/' || c_ == '?' || c_ == '#' || is_slash(c_)) {
          if (at_sign_seen_ && buffer_.empty()) return fail(UrlError::missing_host);
          // Read the host from where it began.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          // buffer_ held the raw bytes since the last "@" or the start of the authority, so its
          // size took p_ back to just before the host, and run's increment moves it onto the first
          // byte.
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c_);
        }
        return {};

      case State::host:
        // Inside brackets a ":" belongs to the IPv6 address: in "[::1]:80" only the last one
        // starts the port.
        if (c_ == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(UrlError::missing_host);
          return take_host(State::port);
        }
        if (c_ == eof || c_ == '/' || c_ == '?' || c_ == '#' || is_slash(c_)) {
          --p_;
          if (special() && buffer_.empty()) return fail(UrlError::missing_host);
          return take_host(State::path_start);
        }
        if (c_ == '[') inside_brackets_ = true;
        if (c_ == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c_);
        return {};

      case State::port:
        if (is_digit(c_)) {
          buffer_ += static_cast<char>(c_);
          return {};
        }
        if (c_ == eof || c_ == '/' || c_ == '?' || c_ == '#' || is_slash(c_)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checked after every digit, so a long run of digits cannot overflow `port`. Leading
              // zeros do no harm: "0080" is 80.
              if (port > 65535) return fail(UrlError::invalid_port);
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --p_;
          return {};
        }
        return fail(UrlError::invalid_port);

      case State::file:
        url_.scheme = "file";
        // Starts from an empty host; a base that is a file URL may supply its own below or in
        // file_slash.
        url_.host = Host{};
        if (c_ == '/' || c_ == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c_ == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c_ != eof) {
            url_.query.reset();
            // A reference with a drive of its own, such as "D|/x", replaces the whole base path
            // instead of just its last segment.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              segments().clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_slash:
        if (c_ == '/' || c_ == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            const auto* base_path = std::get_if<Url::Segments>(&base_->path);
            if (!starts_with_windows_drive_letter(from_pointer()) && base_path && !base_path->empty() &&
                is_normalized_windows_drive_letter(base_path->front())) {
              segments().push_back(base_path->front());
            }
          }
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_host:
        if (c_ == eof || c_ == '/' || c_ == '\\' || c_ == '?' || c_ == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive is the path's first segment, not a host; the buffer
            // goes on into the path.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = Host{};
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, true);
            if (!host) return fail(host.error());
            if (host->text == "localhost") host = Host{};
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c_);
        }
        return {};

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c_ != '/' && c_ != '\\') --p_;
        } else if (c_ == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c_ == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c_ != eof) {
          state_ = State::path;
          // A "/" here only introduces the first segment; any other byte is already part of it and
          // is read again.
          if (c_ != '/') --p_;
        }
        return {};

      case State::path:
        if (c_ == eof || is_slash(c_) || c_ == '?' || c_ == '#') {
          end_segment();
          if (c_ == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          // Encoded as it arrives, so buffer_ already holds the final text when end_segment
          // compares it with the dot forms.
          append_encoded(buffer_, EncodeSet::path);
        }
        return {};

      case State::opaque_path:
        if (c_ == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c_ == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c_ != eof) {
          // No segment handling here: "/" and ".." stay in the string as plain text.
          append_encoded(std::get<std::string>(url_.path), EncodeSet::c0_control);
        }
        return {};

      case State::query:
        if (c_ == '#' || c_ == eof) {
          // Every state that leads here has set url_.query to an empty string first, so it can be
          // dereferenced. The same holds for url_.fragment in the fragment state.
          percent_encode(*url_.query, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(c_);
        }
        return {};

      case State::fragment:
        if (c_ != eof) append_encoded(*url_.fragment, EncodeSet::fragment);
        return {};
    }
    return {};
  }

  // Ends the host state: parses the gathered text and goes on in `next`. An error is passed up
  // through step_state and stops run.
  Result<void, UrlError> take_host(State next) {
    auto host = parse_host(buffer_, special());
    if (!host) return fail(host.error());
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = next;
    return {};
  }

  // The path state at a segment's end: "." and ".." act on the list, anything else joins it.
  void end_segment() {
    const bool slash = is_slash(c_);
    // A dot segment at the very end leaves an empty segment behind, which keeps the trailing
    // slash: "/a/b/.." becomes "/a/", while "/a/../b" becomes "/b".
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!slash) segments().emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) segments().emplace_back();
    } else {
      // Only the first segment can be a drive, so a later "C|" stays as written.
      if (url_.scheme == "file" && segments().empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      segments().push_back(std::move(buffer_));
    }
    // Needed after the move as well, since a moved-from string has no specified content.
    buffer_.clear();
  }

  void append_encoded(std::string& out, EncodeSet set) {
    char ch = static_cast<char>(c_);
    percent_encode(out, std::string_view(&ch, 1), set);
  }

  std::string input_;
  // Not owned, and null without a base; it has to stay alive until run returns.
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Signed, because stepping back from the first byte takes it to -1 until run adds one.
  std::ptrdiff_t p_ = 0;
  int c_ = eof;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Not reset at a later "@", so in "u:p@q@h" the "q" still goes to the password.
  bool password_token_seen_ = false;
};

}  // namespace

Result<Url, UrlError> parse(std::string_view input) { return Parser(prepare(input), nullptr).run(); }

Result<Url, UrlError> parse(std::string_view input, const Url& base) {
  return Parser(prepare(input), &base).run();
}

}  // namespace nimbrel::url
