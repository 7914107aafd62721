/*
 * Writes new files under free names and changes existing notes without overwriting what another
 * writer saved meanwhile. write_unique creates only, while update_existing and update_daily_note
 * supply a way to load the current text and share rewrite, which writes against the revision it
 * read. Both ways allow for one conflict and return the second to the caller.
 */
#include "app/capture/daily_note.h"

#include "app/capture/text_rules.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::capture {

std::string unicode_lossy(std::string_view bytes) { return unicode::decode_utf8_lossy(bytes); }

asio::awaitable<Result<std::string, ShellError>> write_unique(const CaptureTarget& target, std::string base,
                                                              std::string ext, std::vector<std::uint8_t> bytes) {
  int clashes = 0;
  for (std::uint64_t n = 1;; ++n) {
    // The first try has no number: "a.md", then "a 2.md", "a 3.md".
    const std::string candidate = n == 1 ? base + ext : base + " " + std::to_string(n) + ext;
    auto taken = co_await target.exists(candidate);
    if (!taken) co_return fail(std::move(taken.error()));
    if (*taken) continue;
    // Revision 0 makes the write fail if a file appeared since the exists check. The bytes are
    // copied because another round may need them.
    auto written = co_await target.write_file(candidate, bytes, 0);
    if (written) co_return candidate;
    // After the first conflict the loop goes on with the next number.
    if (written.error().code != ErrorCode::conflict || ++clashes > 1) co_return fail(std::move(written.error()));
  }
}

namespace {

// One read-change-write with the revision read; none from `start` means a new file.
using Start = std::function<asio::awaitable<Result<std::optional<CaptureTarget::Versioned>, ShellError>>()>;

asio::awaitable<Result<void, ShellError>> rewrite(const CaptureTarget& target, std::string path, Start start,
                                                  TextChange change) {
  for (int attempt = 0;; ++attempt) {
    auto current = co_await start();
    if (!current) co_return fail(std::move(current.error()));
    // Nothing to change counts as success, and nothing is written.
    if (!*current) co_return Result<void, ShellError>{};
    const std::string text = change((*current)->text);
    auto written = co_await target.write_file(path, to_bytes(text), (*current)->rev);
    // On the first conflict the next round loads the file again and applies the change to the
    // newer text, so a change must not rely on running once.
    if (written || written.error().code != ErrorCode::conflict || attempt >= 1) co_return written;
  }
}

}  // namespace

asio::awaitable<Result<void, ShellError>> update_existing(const CaptureTarget& target, std::string path,
                                                          TextChange change) {
  Start start = [&target, path]() -> asio::awaitable<Result<std::optional<CaptureTarget::Versioned>, ShellError>> {
    auto read = co_await target.read_versioned(path);
    // Text decoded with replacements would damage the file when written back, so such a page is
    // treated as missing and stays untouched.
    if (read && *read && !(*read)->valid_utf8) co_return std::optional<CaptureTarget::Versioned>();
    co_return read;
  };
  co_return co_await rewrite(target, path, std::move(start), std::move(change));
}

asio::awaitable<Result<void, ShellError>> update_daily_note(const CaptureTarget& target, std::string date,
                                                            std::string_view builtin, bool read_template,
                                                            TextChange change) {
  const std::string path = "Daily/" + date + ".md";
  Start start = [&target, path, date, builtin,
                 read_template]() -> asio::awaitable<Result<std::optional<CaptureTarget::Versioned>, ShellError>> {
    auto read = co_await target.read_versioned(path);
    // An existing note, or an error, goes back as it is; the template serves only a note that is
    // not there.
    if (!read || *read) co_return read;
    std::string text(builtin);
    if (read_template) {
      auto custom = co_await target.read_text("Templates/Daily.md");
      if (!custom) co_return fail(std::move(custom.error()));
      if (*custom) text = std::move(**custom);
    }
    // Revision 0 allows creation only. If someone else creates the note first, the write conflicts
    // and the second round reads their note instead.
    CaptureTarget::Versioned fresh{fill_date_placeholder(text, date), 0, true};
    co_return std::optional<CaptureTarget::Versioned>(std::move(fresh));
  };
  co_return co_await rewrite(target, path, std::move(start), std::move(change));
}

}  // namespace nimbrel::app::capture
