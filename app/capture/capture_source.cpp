/*
 * Checks a captured item, gathers what can be kept of it and writes it as a page under "Sources/".
 * capture_source_with drives the run: it looks up the vault, checks the item, then fetches web
 * content for a url or copies an intake file into the vault, and hands the result to
 * capture_to_daily_note. That writes the page first, because the back-reference and the daily
 * entry both need its final path. An intake file is removed last, once those writes have
 * succeeded.
 */
#include "app/capture/capture_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "app/capture/daily_note.h"
#include "app/capture/text_rules.h"
#include "app/settings/data_paths.h"
#include "app/vaults/vault_lookup.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app::capture {

namespace fs = std::filesystem;

// Compares whole path components and does not touch the disk. With the intake /d/in, /d/in/a
// passes, while /d/inbox/a fails because "inbox" is not "in".
bool inside_intake(const fs::path& path, const fs::path& intake) {
  if (path.empty()) return false;
  // The comparison below resolves nothing, so /d/in/../x would match the intake's components and
  // still lead out of it; a ".." anywhere is refused first.
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  auto p = path.begin();
  for (const auto& part : intake) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  // Something must be left after the intake's own components, so the intake folder itself is
  // refused.
  return p != path.end();
}

Result<std::string, ShellError> check_item(const SourceItem& item, const fs::path& intake) {
  if (item.kind == "url") {
    std::string link = trim_text(item.url.value_or(""));
    if (link.empty()) return fail(ShellError::bad_request("a url item needs a url"));
    return link;
  }
  if (item.kind == "file") {
    if (!item.path) return fail(ShellError::bad_request("a file item needs a path"));
    if (!inside_intake(fs::path(*item.path), intake)) {
      return fail(ShellError::bad_request("a file item must come from the shell's intake"));
    }
    // File and text items have no link; the empty string only means that the check passed.
    return std::string();
  }
  if (item.kind == "text") return std::string();
  return fail(ShellError::bad_request("an item is text, url or file, not " + item.kind));
}

std::optional<std::string> intake_file_name(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = unicode_lossy(path.filename().string());
  // A ULID is 26 characters, so with its "-" the prefix is 27. The size must be greater than 27 so
  // that a name remains after the erase, and a name that merely has a "-" at index 26 is kept
  // whole unless its first 26 characters parse.
  if (name.size() > 27 && name[26] == '-' && codec::Ulid::parse(std::string_view(name).substr(0, 26))) name.erase(0, 27);
  return name;
}

Result<std::string, ShellError> read_intake_file(const fs::path& path) {
  constexpr std::uint64_t cap = std::uint64_t{256} << 20;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOFOLLOW makes it
  // fail when the last component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(ShellError::from_io_error(std::error_code(errno, std::generic_category())));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return fail(ShellError::from_io_error(std::error_code(errno, std::generic_category())));
  if (!S_ISREG(st.st_mode)) return fail(ShellError::bad_request("only a regular file can be captured"));
  if (static_cast<std::uint64_t>(st.st_size) > cap) return fail(ShellError::bad_request("the file is too large to capture here"));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has failed with nothing lost, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ShellError::from_io_error(std::error_code(errno, std::generic_category())));
    if (n == 0) return bytes;
    // The size from fstat is only a first check: a file that grows during the read is stopped
    // here, before the append takes it past the cap.
    if (bytes.size() + static_cast<std::size_t>(n) > cap) return fail(ShellError::bad_request("the file is too large to capture here"));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

asio::awaitable<Result<std::string, ShellError>> capture_to_daily_note(const CaptureTarget& target,
                                                                       const SourceArgs& args, std::string date,
                                                                       CapturedContent content) {
  const SourceItem& item = args.item;
  SourcePage page;
  for (const std::string& tag : args.tags) {
    // Takes one leading "#" off and then trims: "# idea " becomes "idea", and a bare "#" becomes
    // empty and is dropped.
    std::string t = tag.starts_with("#") ? tag.substr(1) : tag;
    t = trim_text(t);
    if (!t.empty()) page.tags.push_back(std::move(t));
  }
  // An empty link counts as none, so the back-reference step below is skipped for it.
  if (args.link && !args.link->empty()) page.link = *args.link;
  page.captured = date;
  page.note = args.note;
  std::string stem;
  std::string page_path;
  if (item.kind == "text") {
    const std::string text = trim_text(item.text.value_or(""));
    std::string source;
    // Takes the first line that is not blank as the page's name: "Buy milk\nand eggs" gives "Buy
    // milk". Empty text runs the loop once, finds no newline and leaves the source empty.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t nl = text.find('\n', start);
      const std::string piece = trim_text(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (!piece.empty()) {
        source = piece;
        break;
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    // Text without a usable line is named after the note.
    if (source.empty()) source = trim_text(args.note);
    stem = source_file_stem(source);
    page.title = stem;
    page.text = text;
    auto written = co_await write_unique(target, "Sources/" + date + " " + stem, ".md", to_bytes(source_page_text(page)));
    if (!written) co_return fail(std::move(written.error()));
    page_path = std::move(*written);
  } else if (item.kind == "file") {
    stem = source_file_stem(file_item_name(item.name));
    page.title = stem;
    page.attachment = stem;
    page_path = "Sources/" + stem + ".md";
    auto written = co_await target.write_file(page_path, to_bytes(source_page_text(page)));
    if (!written) co_return fail(std::move(written.error()));
  } else {
    std::string source;
    // The name comes from the fetched title, else from the item's text, else from the url. Control
    // characters are taken out of a fetched title.
    if (content.title && !content.title->empty()) source = without_controls(*content.title);
    else if (!trim_text(item.text.value_or("")).empty()) source = trim_text(item.text.value_or(""));
    else source = title_from_url(item.url.value_or(""));
    stem = source_file_stem(source);
    page.title = stem;
    page.source = item.url.value_or("");
    page.channel = content.channel;
    page.thumbnail = content.thumbnail;
    page.copy = content.copy;
    page.transcript = args.transcript;
    // The PDF goes first because write_unique may number its name, and the page has to record the
    // name it really got.
    if (content.pdf) {
      auto pdf = co_await write_unique(target, "Sources/" + stem, ".pdf", to_bytes(*content.pdf));
      if (!pdf) co_return fail(std::move(pdf.error()));
      // Drops "Sources/", which is 8 characters: "Sources/Paper 2.pdf" is recorded as "Paper
      // 2.pdf".
      page.attachment = pdf->substr(8);
    }
    auto written = co_await write_unique(target, "Sources/" + date + " " + stem, ".md", to_bytes(source_page_text(page)));
    if (!written) co_return fail(std::move(written.error()));
    page_path = std::move(*written);
  }
  if (page.link) {
    const std::string source_path = page_path;
    // Captures by reference, which holds because update_existing is awaited while source_path is
    // still in scope. The change may run twice, so it works only from the text it is given.
    TextChange backlink = [&](const std::string& text) { return add_source_backlink(text, source_path); };
    auto linked = co_await update_existing(target, *page.link, std::move(backlink));
    if (!linked) co_return fail(std::move(linked.error()));
  }
  if (args.daily) {
    // The stem is the link's display text, so the entry shows the title without the date that is
    // put before text and url page names.
    const std::string line = "- [[" + page_link_target(page_path) + "|" + stem + "]]";
    TextChange entry = [&](const std::string& note) { return add_captured_entry(note, line); };
    auto daily = co_await update_daily_note(target, date, daily_template_short, /*read_template=*/true, std::move(entry));
    if (!daily) co_return fail(std::move(daily.error()));
  }
  co_return page_path;
}

asio::awaitable<Result<CapturedSource, ShellError>> capture_source_with(SharedState state, SourceArgs args,
                                                                        WebOptions web) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  // Read once, so the page and the daily note get the same date even when a slow fetch runs past
  // midnight.
  const std::string date = local_date_text();
  const fs::path intake = intake_dir(state->data_dir);
  // Comes before the fetch and the file read, so a refused item causes neither.
  auto checked = check_item(args.item, intake);
  if (!checked) co_return fail(std::move(checked.error()));
  CaptureTarget target{state, std::move(*vault)};
  CapturedContent content;
  std::optional<std::string> notice;
  if (args.item.kind == "url") {
    const std::string& link = *checked;
    const bool web_link = link.starts_with("http://") || link.starts_with("https://");
    WebContext context{state->http, state->blocking, std::move(web)};
    Gathered gathered;
    // Video links are tested first, then PDF links; "keep" matters only for a link that is
    // neither. With another "keep" value nothing is fetched for such a link, and the page holds
    // just what the caller gave.
    if (is_video_link(link)) {
      gathered = co_await fetch_video_details(context, link);
    } else if (is_pdf_link(link)) {
      if (web_link) gathered = co_await download_pdf(context, link);
    } else if (args.keep == "copy") {
      if (web_link) gathered = co_await copy_page(context, link);
      else gathered.notice = "Saved the link only: only web pages can be copied";
    }
    content.title = std::move(gathered.title);
    content.copy = std::move(gathered.copy);
    content.pdf = std::move(gathered.pdf);
    content.channel = std::move(gathered.channel);
    content.thumbnail = std::move(gathered.thumbnail);
    notice = std::move(gathered.notice);
  } else if (args.item.kind == "file") {
    const fs::path path(*args.item.path);
    auto bytes = read_intake_file(path);
    if (!bytes) co_return fail(std::move(bytes.error()));
    std::string name;
    if (args.item.name && !args.item.name->empty()) {
      name = *args.item.name;
    } else if (auto own = intake_file_name(path)) {
      name = *own;
      // Put back into the item because capture_to_daily_note names the page from item.name.
      args.item.name = name;
    } else {
      // An empty name would otherwise reach capture_to_daily_note as if it were a given one.
      args.item.name.reset();
      name = "file";
    }
    auto written = co_await target.write_file("Sources/" + source_file_stem(name), to_bytes(*bytes));
    if (!written) co_return fail(std::move(written.error()));
  }
  auto page = co_await capture_to_daily_note(target, args, date, std::move(content));
  if (!page) co_return fail(std::move(page.error()));
  if (args.item.kind == "file") {
    // By now the file and its page are saved, so a failed removal does not fail the capture. Each
    // earlier error returns before this and leaves the intake file in place.
    std::error_code ignored;
    fs::remove(fs::path(*args.item.path), ignored);
  }
  co_return CapturedSource{.note = std::move(notice), .path = std::move(*page)};
}

asio::awaitable<Result<CapturedSource, ShellError>> capture_source(SharedState state, SourceArgs args) {
  // Named first: the co_await rule of docs/architecture.md.
  WebOptions web;
  co_return co_await capture_source_with(std::move(state), std::move(args), std::move(web));
}

}  // namespace nimbrel::app::capture
