/*
 * Answers the application's own commands: build information, opening links and files,
 * notifications and the QR scanner's refusal. An open request first passes check_open_target, a
 * mail link is then rebuilt by plain_mailto, and only that result reaches the desktop or, without
 * one, the printed line. app_info hashes the executable through the blocking runner and marks the
 * intake ready before it answers. The desktop is held weakly by the state, so handlers lock it and
 * must cope with its absence.
 */
#include "app/commands/app_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/state/app_state.h"
#include "app/shell/build_platform.h"
#include "app/desktop/desktop_handle.h"
#include "app/desktop/notifications.h"
#include "app/commands/prefs_commands.h"
#include "platform/codec/hex.h"
#include "platform/fs/identity_cache.h"
#include "platform/crypto/hash.h"

namespace nimbrel::app::commands {
namespace {

namespace stdfs = std::filesystem;

// Case-insensitive, as URL schemes are.
bool has_scheme(std::string_view target, std::string_view scheme) {
  if (target.size() < scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), target.begin(), [](char s, char t) {
    return s == std::tolower(static_cast<unsigned char>(t));
  });
}

// Gives -1 for anything but a hex digit, which percent_decoded relies on to refuse the text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded; none when a % is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: in "%41" i is 0 and the size 3, so it passes and gives 4 * 16 + 1 =
    // 65, "A". In "a%4" i is 1, and 1 + 2 reaches the size, so there is no result.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Letters, digits, "-._~" and the characters of also_plain stay; every other byte becomes % and
// two upper-case digits, so a space turns into "%20".
std::string percent_encoded(std::string_view text, std::string_view also_plain) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned first: a negative char would be outside what isalnum accepts and would give a wrong
    // index into digits.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || also_plain.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

// A decoded address list: addresses separated by commas, with nothing that could end the
// address part or start another header in the mail program.
bool plain_addresses(std::string_view addresses) {
  // Refusing % also stops text that was encoded twice: "a%2541@x" decodes once to "a%41@x" and is
  // turned down. An empty list passes, as a mail link may name no address.
  return std::none_of(addresses.begin(), addresses.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || std::string_view("\"<>?&#%\\;:()[]").find(c) != std::string_view::npos;
  });
}

// Only the address, the subject and the body of a mailto link reach the mail program. Other
// headers would let a link attach the user's files (attach=/etc/passwd), copy in hidden
// recipients (bcc) or forge a thread; each kept part is decoded, checked and encoded anew.
Result<std::string, ShellError> plain_mailto(std::string_view target) {
  const auto malformed = [] { return fail(ShellError::bad_request("open: this mail link is not valid")); };
  // The caller has already matched "mailto:", so the target is at least that long and substr
  // cannot throw.
  std::string_view rest = target.substr(std::string_view("mailto:").size());
  rest = rest.substr(0, rest.find('#'));
  const std::size_t mark = rest.find('?');
  const auto to = percent_decoded(rest.substr(0, mark));
  if (!to || !plain_addresses(*to)) return malformed();
  std::optional<std::string> extra_to, subject, body;
  std::string_view query = mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
  while (!query.empty()) {
    // Without a further & find gives npos, and min turns it into the end of the query, so the last
    // field needs no special case.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view field = query.substr(0, end);
    query = end < query.size() ? query.substr(end + 1) : std::string_view();
    const std::size_t equals = field.find('=');
    // Names are decoded and lowered before they are compared, so "%62cc" is seen as bcc and
    // dropped. A broken % refuses the whole link, even in a field that would have been dropped.
    auto name = percent_decoded(field.substr(0, equals));
    auto value = percent_decoded(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1));
    if (!name || !value) return malformed();
    std::transform(name->begin(), name->end(), name->begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (*name == "to") {
      // Each repeated "to" is checked, but only the first is kept; subject and body also keep
      // their first value.
      if (!plain_addresses(*value)) return malformed();
      if (!extra_to) extra_to = std::move(*value);
    } else if (*name == "subject") {
      // A subject is one line: a line break in it could start a header of its own.
      for (char& c : *value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      }
      if (!subject) subject = std::move(*value);
    } else if (*name == "body") {
      // Line breaks and tabs are ordinary in a body and stay; they are encoded again below. Other
      // control characters are removed.
      std::erase_if(*value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7f;
      });
      if (!body) body = std::move(*value);
    }
  }
  // Must not contain &, ?, # or %, which would change how the rebuilt link is split.
  constexpr std::string_view address_plain = "@,+!$'*=/^`{|}";
  std::string link = "mailto:" + percent_encoded(*to, address_plain);
  std::string fields;
  const auto add = [&](std::string_view name, const std::optional<std::string>& value, std::string_view plain) {
    if (!value) return;
    fields += (fields.empty() ? "?" : "&") + std::string(name) + "=" + percent_encoded(*value, plain);
  };
  add("to", extra_to, address_plain);
  add("subject", subject, "");
  add("body", body, "");
  return link + fields;
}

// Compares whole path components, not text: from /vault, /vault/a gives "a" and is inside, while
// /vault2 gives "../vault2" and is not. It never touches the disk, so callers resolve links first.
bool inside(const stdfs::path& path, const stdfs::path& root) {
  const stdfs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::string build_hash(const ProcessEnvironment& environment) {
  // The kernel's link to the running program, so it needs no knowledge of where the program is
  // installed.
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unknown";
  // Hashed once per executable: the digest is kept in the user's cache folder under the
  // file's identity, which any change or replacement of the file changes.
  const auto identity = fs::file_identity(fd);
  const auto home = ProcessEnvironment::text(environment.home);
  const auto cache_root = ProcessEnvironment::text(environment.cache_home);
  // The cache folder setting wins, then .cache in the home folder. With neither, the path stays
  // empty and the hash is computed without being kept.
  const stdfs::path cache = cache_root && !cache_root->empty() ? stdfs::path(*cache_root)
                            : home && !home->empty()          ? stdfs::path(*home) / ".cache"
                                                              : stdfs::path();
  const stdfs::path cache_file = cache.empty() ? cache : cache / "app.nimbrel.Nimbrel" / "build-hash";
  if (identity && !cache_file.empty()) {
    // A SHA-256 is 32 bytes, so 64 hex digits; kept text of another length is ignored and the file
    // hashed again.
    if (auto kept = fs::cached_text(cache_file, *identity); kept && kept->size() == 64) {
      ::close(fd);
      return std::move(*kept);
    }
  }
  std::string out = "unknown";
  struct stat st {};
  // An empty file cannot be mapped, since mmap refuses a length of zero.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
      const auto digest = crypto::sha256(crypto::ByteView(static_cast<const std::uint8_t*>(bytes), size));
      out = codec::encode_hex(digest);
      ::munmap(bytes, size);
      // Reached only with a real digest, so "unknown" is never kept and a later call tries again.
      if (identity && !cache_file.empty()) fs::cache_text(cache_file, *identity, out);
    }
  }
  ::close(fd);
  return out;
}

asio::awaitable<Result<AppInfo, ShellError>> app_info(std::shared_ptr<AppState> state) {
  const auto desktop = state->desktop.lock();
  // Hashing the executable is blocking work.
  auto hash = [environment = state->environment] { return build_hash(environment); };
  auto hashed = co_await state->blocking->run(std::move(hash));
  // A failed run of the blocking work does not fail the command; only the hash becomes "unknown".
  AppInfo info{.build_hash = hashed ? std::move(*hashed) : std::string("unknown"),
               .fixture = false,
               .platform = std::string(build_platform_os),
               .version = desktop ? desktop->version() : std::string(headless_version),
               .scheme_error = std::nullopt};
  if (desktop) info.scheme_error = desktop->scheme_error();
  state->intake.set_ready();
  co_return info;
}

Result<void, ShellError> check_open_target(const std::string& target, const std::vector<VaultRecord>& vaults) {
  if (has_scheme(target, "http://") || has_scheme(target, "https://") || has_scheme(target, "mailto:")) return {};
  const stdfs::path path(target);
  // A NUL would end the path early for the system but not for the check.
  if (path.is_absolute() && target.find('\0') == std::string::npos) {
    std::error_code failed;
    // Links resolved, so that a link inside a vault cannot lead out of it.
    const stdfs::path resolved = stdfs::weakly_canonical(path, failed);
    if (!failed) {
      for (const VaultRecord& vault : vaults) {
        if (!vault.local_path) continue;
        // The root is resolved like the target, or a vault reached through a link would never
        // match. A root that cannot be resolved is skipped, and the next vault is tried.
        const stdfs::path root = stdfs::weakly_canonical(stdfs::path(*vault.local_path), failed);
        if (failed) continue;
        if (resolved == root || inside(resolved, root)) return {};
      }
    }
  }
  return fail(ShellError::bad_request("open: only http, https and mailto links and files in your vaults can be opened"));
}

Result<Empty, ShellError> open_external(AppState& state, app_args::OpenArgs args) {
  if (auto allowed = check_open_target(args.target, vault_records(state.registry)); !allowed) {
    return fail(std::move(allowed.error()));
  }
  // Has to come before the desktop is looked up, so that the printed line also shows the rebuilt
  // link.
  if (has_scheme(args.target, "mailto:")) {
    auto plain = plain_mailto(args.target);
    if (!plain) return fail(std::move(plain.error()));
    args.target = std::move(*plain);
  }
  const auto desktop = state.desktop.lock();
  // Without a desktop the target is printed and the command still succeeds.
  if (!desktop) {
    desktop::print_line("open: " + desktop::one_line_text(args.target));
    return Empty{};
  }
  if (auto opened = desktop->open(args.target); !opened) return fail(ShellError::internal("open: " + opened.error()));
  return Empty{};
}

Result<Empty, ShellError> notify(AppState& state, app_args::NotifyArgs args) {
  // Matched exactly, in lower case, unlike the schemes of open_external. A missing link is fine,
  // but an empty one is refused.
  if (args.open && !args.open->starts_with("nimbrel://")) {
    return fail(ShellError::bad_request("open must be a nimbrel:// link"));
  }
  if (auto shown = desktop::show_notification(state, args.title, args.body, std::move(args.open)); !shown) {
    return fail(std::move(shown.error()));
  }
  return Empty{};
}

Result<Empty, ShellError> qr_scan(AppState&) {
  return fail(ShellError::unavailable("this device has no QR scanner; paste the text under the QR instead"));
}

namespace {

// Plain functions and the app_info coroutine share the table. Each answer type comes from the
// handler's signature, so no row names one.
constexpr CommandRow rows[] = {
    command<&prefs_get>("prefs_get"), command<&prefs_put>("prefs_put"),
    command<&app_info>("app_info"),   command<&qr_scan>("qr_scan"),
    command<&notify>("notify"),       command<&open_external>("open_external"),
};

}  // namespace

CommandRows app_command_rows() noexcept { return rows; }

}  // namespace nimbrel::app::commands
