/*
 * Saves one captured item into a vault and answers with the path it was saved under. A file item
 * is copied from the shell's intake to the area's folder in Sources, with a Markdown page beside
 * it when there is a note. Text and links go to the daily note as a bullet when no area is given,
 * and otherwise to a page of their own. Paths are checked before they are written to, and a failed
 * check, read or write ends the coroutine with its error.
 */
#include "app/capture/capture_save.h"

#include <filesystem>
#include <system_error>

#include "app/capture/capture_source.h"
#include "app/capture/daily_note.h"
#include "app/capture/text_rules.h"
#include "app/settings/data_paths.h"
#include "app/vaults/vault_files.h"

namespace nimbrel::app::capture {

namespace fs = std::filesystem;

Result<std::string, ShellError> area_name_check(std::string_view area) {
  // The empty test comes first because front() needs a character. Refusing a leading dot covers
  // "." and ".." as well as hidden folders.
  if (area.empty() || area.find('/') != std::string_view::npos || area.front() == '.') {
    return fail(ShellError::bad_request("an area is one folder name"));
  }
  return std::string(area);
}

namespace {

Result<std::string, ShellError> normal(std::string path) { return checked_path(path); }

}  // namespace

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid across
// each co_await.
runtime::asio::awaitable<Result<SavedCapture, ShellError>> capture_save(SharedState state,
                                                                        capture_args::SaveArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  CaptureTarget target{state, std::move(*vault)};
  // Read once, so the file name and the "created" line agree even if midnight passes during the
  // save.
  const std::string date = local_date_text();
  // A kind that is missing or not a string counts as "text". Any other unknown kind also takes the
  // text route, as only "file" and "url" are tested for.
  const std::string kind = item_string(args.item, "kind").value_or("text");
  if (kind == "file") {
    const auto path = item_string(args.item, "path");
    if (!path) co_return fail(ShellError::bad_request("a file item needs a path"));
    // The path comes from the caller and is later read and deleted, so this test must stay ahead
    // of both.
    if (!inside_intake(fs::path(*path), intake_dir(state->data_dir))) {
      co_return fail(ShellError::bad_request("a file item must come from the shell's intake"));
    }
    auto bytes = read_intake_file(fs::path(*path));
    if (!bytes) co_return fail(std::move(bytes.error()));
    std::string name;
    if (auto given = item_string(args.item, "name")) name = *given;
    else if (auto own = intake_file_name(fs::path(*path))) name = *own;
    else name = file_item_name(std::nullopt);
    auto area = area_name_check(args.area.value_or("Inbox"));
    if (!area) co_return fail(std::move(area.error()));
    auto attachment = normal("Sources/" + *area + "/" + name);
    if (!attachment) co_return fail(std::move(attachment.error()));
    auto written = co_await target.write_file(*attachment, to_bytes(*bytes));
    if (!written) co_return fail(std::move(written.error()));
    const std::string note = trim_white_space(args.note);
    // A blank note is empty after trimming and gets no page. Otherwise the page's name adds to the
    // full file name: "a.pdf" gets "a.pdf.md".
    if (!note.empty()) {
      auto companion = normal("Sources/" + *area + "/" + name + ".md");
      if (!companion) co_return fail(std::move(companion.error()));
      const std::string text = "---\ntype: capture\ncreated: " + date + "\nattachment: " + front_matter_value(name) +
                               "\n---\n" + note + "\n";
      auto page = co_await target.write_file(*companion, to_bytes(text));
      if (!page) co_return fail(std::move(page.error()));
    }
    // Removal comes last, so a failed write leaves the intake file in place for another try. An
    // error here is ignored because the capture is already saved.
    std::error_code ignored;
    fs::remove(fs::path(*path), ignored);
    co_return SavedCapture{.path = *attachment};
  }
  const bool link = kind == "url";
  const std::string body = item_string(args.item, link ? "url" : "text").value_or("");
  const std::string entry = note_then_content(args.note, body);
  if (!args.area) {
    auto path = normal("Daily/" + date + ".md");
    if (!path) co_return fail(std::move(path.error()));
    std::string bullet = "- " + entry;
    // A line break would end the list item, so an entry of several lines is joined into one.
    std::replace(bullet.begin(), bullet.end(), '\n', ' ');
    // The lambda holds bullet by reference. That works because the local stays in this frame until
    // the update has been awaited.
    TextChange insert_first = [&](const std::string& note) {
                                              static constexpr std::string_view heading = "## Captured";
                                              const std::size_t at = note.find(heading);
                                              if (at == std::string::npos) {
                                                std::string trimmed = note;
                                                while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
                                                // Without the heading the section is added at the
                                                // end: "# Day\n" with "- x" becomes "# Day\n\n##
                                                // Captured\n\n- x\n".
                                                return trimmed + "\n\n## Captured\n\n" + bullet + "\n";
                                              }
                                              std::string_view rest = std::string_view(note).substr(at + heading.size());
                                              while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
                                              // The newest entry goes first. With the old newlines
                                              // skipped, "## Captured\n\n- a\n" and "- b" give "##
                                              // Captured\n\n- b\n- a\n", so the blank lines don't
                                              // pile up.
                                              return note.substr(0, at + heading.size()) + "\n\n" + bullet + "\n" + std::string(rest);
                                            };
    auto daily = co_await update_daily_note(target, date, daily_template_full, target.is_local(), std::move(insert_first));
    if (!daily) co_return fail(std::move(daily.error()));
    co_return SavedCapture{.path = *path};
  }
  auto area = area_name_check(*args.area);
  if (!area) co_return fail(std::move(area.error()));
  const std::string title = capture_title(args.item, args.note);
  auto path = normal("Sources/" + *area + "/" + date + " " + title + ".md");
  if (!path) co_return fail(std::move(path.error()));
  std::string source_line;
  if (link) {
    // A link item without a string url still gets its page, just without a source line.
    if (auto url = item_string(args.item, "url")) source_line = "source: " + front_matter_value(*url) + "\n";
  }
  const std::string text = "---\ntype: capture\ncreated: " + date + "\n" + source_line + "---\n# " + title + "\n\n" +
                           entry + "\n";
  auto written = co_await target.write_file(*path, to_bytes(text));
  if (!written) co_return fail(std::move(written.error()));
  co_return SavedCapture{.path = *path};
}

}  // namespace nimbrel::app::capture
