#include "app/intake/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "app/records/media_type.h"
#include "app/settings/data_paths.h"
#include "app/servers/query_params.h"
#include "platform/codec/ulid.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::intake {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "nimbrel_lib::intake";
constexpr std::string_view scheme = "nimbrel://";
constexpr std::array<std::string_view, 11> known_targets = {"chat",  "join",  "oidc",    "open",     "sync",    "link",
                                                            "today", "graph", "capture", "calendar", "messages"};

constexpr std::size_t name_max = 255;           // bytes in one name, on every file system here
constexpr std::string_view staged_suffix = ".part";

// Copies a regular file without following a link (a dropped link is refused: it may lead
// anywhere); a FIFO or device is refused rather than blocking the shell. The copy lands
// under `staged` first, then is renamed to `to`.
std::error_code copy_regular(const fs::path& from, const fs::path& staged, const fs::path& to) {
  // With O_NOFOLLOW a link fails with ELOOP, which failure_reason words as a link; only the last
  // part of the path is covered, so a folder above may be one. O_NONBLOCK lets a FIFO open without
  // a writer, to be refused by its type below.
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return {errno, std::generic_category()};
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } in_closer{in};
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read, even if its name is replaced meanwhile.
  if (::fstat(in, &st) != 0) return {errno, std::generic_category()};
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // Refused from its size alone: capture would refuse it after the whole copy was written.
  if (static_cast<std::uint64_t>(st.st_size) > max_intake_bytes) return std::make_error_code(std::errc::file_too_large);
  const fs::path& temporary = staged;
  // O_EXCL refuses a name that already exists instead of writing over it. From here on an error
  // must go through failed(), or the staged file stays behind.
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return {errno, std::generic_category()};
  Closer out_closer{out};
  char buffer[1 << 16];
  // Takes errno as an argument, so its value is saved before unlink can change it.
  auto failed = [&](int e) {
    ::unlink(temporary.c_str());
    return std::error_code(e, std::generic_category());
  };
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > max_intake_bytes) return failed(EFBIG);  // it grew after the look at its size
    // A write may take less than it was given: of 65536 bytes it may accept 40000, and the next
    // turn writes the other 25536 from there.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(errno);
      done += w;
    }
  }
  // The sync comes before the rename, so the final name never stands for bytes that failed to
  // reach the disk. Both names must be in one folder: a rename cannot cross file systems.
  if (::fsync(out) != 0) return failed(errno);
  if (::rename(temporary.c_str(), to.c_str()) != 0) return failed(errno);
  return {};
}

// What the user is told when a dropped file could not be taken in.
std::string failure_reason(const std::error_code& error) {
  if (error == std::errc::too_many_symbolic_link_levels) return "it is a link, not a file";
  if (error == std::errc::is_a_directory) return "it is a folder, not a file";
  if (error == std::errc::invalid_argument) return "it is not a regular file";
  if (error == std::errc::no_space_on_device) return "the disk is full";
  if (error == std::errc::file_too_large) return "it is larger than " + std::to_string(max_intake_bytes >> 20) + " MiB";
  if (error == std::errc::permission_denied) return "it cannot be read";
  if (error == std::errc::no_such_file_or_directory) return "it is no longer there";
  return error.message();
}

void announce_failure(AppState& state, const std::string& name, const std::string& reason) {
  log::warn(log_target, "intake copy failed", {{"error", reason}});
  announce_ui_event(state, UiEvent{UiEvent::Capture{nlohmann::json{{"kind", "failed"}, {"name", name}, {"error", reason}}}});
}

// Never drawn as themselves: they turn the text after them around or show as nothing.
bool is_hidden_mark(char32_t c) {
  return c == 0x00AD || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Tells whether a character can stand beside a kept joiner: not ASCII, not a hidden mark, not in
// the U+2000 to U+206F punctuation block and not the ideographic space.
bool joins(char32_t c) { return c >= 0x80 && !is_hidden_mark(c) && !(c >= 0x2000 && c <= 0x206F) && c != 0x3000; }

}  // namespace

std::string intake_name(std::string_view name) {
  // Decoded in full first, because a joiner is judged by the character after it as well as the one
  // before.
  std::vector<unicode::Utf8Char> chars;
  for (std::size_t pos = 0; pos < name.size();) {
    chars.push_back(unicode::decode_utf8_char(name, pos));
    pos += chars.back().length;
  }
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i].code_point;
    const std::string_view bytes = name.substr(pos, chars[i].length);
    pos += chars[i].length;
    const bool joiner = c == 0x200C || c == 0x200D;
    const bool kept_joiner = joiner && i > 0 && i + 1 < chars.size() && joins(chars[i - 1].code_point) &&
                             (joins(chars[i + 1].code_point) || chars[i + 1].code_point == 0xFE0F);
    // Bytes that do not decode pass through unchanged; copy_to_intake refuses such names
    // beforehand. A mark of three bytes becomes a single "-", so the result is never longer than
    // the name given.
    if (chars[i].valid && (c < 0x20 || c == 0x7F || (is_hidden_mark(c) && !kept_joiner))) {
      out += '-';
    } else {
      out.append(bytes);
    }
  }
  return out;
}

std::string fitted_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  // A UTF-8 sequence is never cut in two.
  const auto cut = [](std::string_view text, std::size_t size) {
    while (size > 0 && size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
  };
  // A dot in first place starts no extension, so ".bashrc-long" is cut as a plain name.
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
  // An extension that leaves no room for the name is cut like the rest.
  if (extension.empty() || extension.size() >= limit) return std::string(cut(name, limit));
  // "notes.md" in 7 bytes: the extension takes 3, the stem is cut to 4, giving "note.md".
  return std::string(cut(name.substr(0, dot), limit - extension.size())) + std::string(extension);
}

void announce_ui_event(AppState& state, const UiEvent& event) {
  nlohmann::json payload;
  try {
    payload = event.to_json();
  } catch (const std::exception&) {
    return;  // an event that cannot be written is dropped
  }
  state.intake.emit_or_hold(std::move(payload));
}

void handle_deep_link(AppState& state, std::string_view link) {
  if (link.size() < scheme.size() || !link.starts_with(scheme)) return;
  const std::string_view rest = link.substr(scheme.size());
  const std::string target(rest.substr(0, rest.find_first_of("/?")));
  if (std::find(known_targets.begin(), known_targets.end(), target) == known_targets.end()) {
    log::info(log_target, "link without a deeplink target; ignored", {{"kind", target}});
    return;
  }
  const auto params = query_params(link);
  log::info(log_target, "deep link", {{"target", target}});
  announce_ui_event(state, UiEvent{UiEvent::Deeplink{target, params}});
  if (target != "capture") return;
  const auto url = params.find("url");
  const auto text = params.find("text");
  // A url wins over a text: with both, one url item carries the text along; with a url alone, its
  // text is null.
  if (url != params.end()) {
    nlohmann::json item = {{"kind", "url"}, {"url", url->second},
                           {"text", text != params.end() ? nlohmann::json(text->second) : nlohmann::json()}};
    announce_ui_event(state, UiEvent{UiEvent::Capture{std::move(item)}});
  } else if (text != params.end()) {
    announce_ui_event(state, UiEvent{UiEvent::Capture{nlohmann::json{{"kind", "text"}, {"text", text->second}}}});
  }
}

void clear_intake(const fs::path& data_dir) {
  std::error_code ec;
  // A folder that does not exist sets ec and the loop never starts. Each entry has its own error
  // code, so one that cannot be removed does not end the walk.
  for (fs::directory_iterator it(intake_dir(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind)) fs::remove(it->path(), kind);  // a link goes, not what it names
  }
}

void copy_to_intake(AppState& state, const fs::path& path) {
  if (!path.has_filename()) return;
  const std::string given = path.filename().string();
  // Checked before the name enters any event, since nlohmann::json throws when it serializes
  // invalid UTF-8; the failure carries a lossy form instead.
  if (!unicode::is_valid_utf8(given)) {
    announce_failure(state, unicode::decode_utf8_lossy(given), "its name is not valid text");
    return;
  }
  const std::string name = intake_name(given);
  const fs::path folder = intake_dir(state.data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    announce_failure(state, name, failure_reason(ec));
    return;
  }
  // The copy's name keeps the dropped one where it fits; the item keeps it whole.
  const std::string prefix = codec::Ulid::generate().to_string() + "-";
  // The prefix is 26 characters of ULID and a "-", leaving 228 of the 255 bytes here and 223 for
  // the staged name with its ".part". The two are fitted separately, so a long stem may be shorter
  // in the staged name.
  const fs::path copy = folder / (prefix + fitted_name(name, name_max - prefix.size()));
  const fs::path staged =
      folder / (prefix + fitted_name(name, name_max - prefix.size() - staged_suffix.size()) + std::string(staged_suffix));
  if (auto failed = copy_regular(path, staged, copy)) {
    announce_failure(state, name, failure_reason(failed));
    return;
  }
  // The media type is taken from the cleaned name, not from the file's contents.
  nlohmann::json item = {{"kind", "file"}, {"path", copy.string()}, {"name", name},
                         {"mime", std::string(mime_for_path(name))}};
  announce_ui_event(state, UiEvent{UiEvent::Capture{std::move(item)}});
}

}  // namespace nimbrel::app::intake
