// The .ics samples of other Debian packages, unpacked by scripts/install-deps: each reads
// (or fails with its exact text) and writes back line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "libs/ical/calendar_object.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

namespace fs = std::filesystem;

// The folder is set by the build; each test appends the path a package's samples have inside it.
const fs::path cache = NIMBREL_REFERENCE_CACHE;

// Binary mode keeps CRLF, lone CR and lone LF as they are in the file, which the line comparison
// needs. A file that cannot be opened reads as empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A missing folder gives an empty list through the error code instead of an exception, and
// check_folder then reports the wrong count. Sorting makes the order of failures independent of
// the file system.
std::vector<fs::path> files_in(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.path().extension() == extension) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Splits at CRLF, lone CR or lone LF without unfolding, so a folded line stays several lines. A
// leading byte order mark and empty lines are dropped: "A\r\nB\rC\n\nD" gives A, B, C and D.
std::vector<std::string> physical_lines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  // The last line counts even without a line break after it.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The input's lines as the writer must give them back: BEGIN and END lines regenerated,
// blank ones gone.
std::vector<std::string> expected_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : physical_lines(text)) {
    // A line of nothing but white space is still a continuation if it starts with a space or tab,
    // so it stays. Reading line[0] is possible because physical_lines returns no empty line.
    if (unicode::trim(line).empty() && !(line[0] == ' ' || line[0] == '\t')) continue;
    for (std::string_view keyword : {"BEGIN:", "END:"}) {
      if (line.size() >= keyword.size() && equals_ignore_ascii_case(std::string_view(line).substr(0, keyword.size()), keyword)) {
        // "begin:vevent " is expected back as "BEGIN:VEVENT": the keyword and name in upper case,
        // the white space around the name gone.
        line = std::string(keyword) + ascii_upper(unicode::trim(std::string_view(line).substr(keyword.size())));
        break;
      }
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> written_lines(const std::vector<Component>& components) {
  std::string text;
  for (const auto& c : components) write_component(c, text);
  // Output that contains any line break must also end with CRLF.
  EXPECT_EQ(text.find_first_of("\r\n") == std::string::npos || text.ends_with("\r\n"), true);
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto end = text.find("\r\n", pos);
    // Each piece up to the next CRLF must hold no lone CR or LF, which would otherwise pass as
    // part of a line.
    EXPECT_EQ(text.substr(pos, end - pos).find_first_of("\r\n"), std::string::npos) << "a bare line break";
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Parses, writes back and compares; answers the calendar-object outcome.
std::string check_file(const fs::path& path, std::string_view text) {
  const auto parsed = parse_content_lines(text);
  if (!parsed) return parsed.error().message();
  // The lines are compared before the calendar object is judged, so a file refused for its
  // content, such as one with different UIDs, still has to write back exactly.
  EXPECT_EQ(written_lines(*parsed), expected_lines(text)) << path;
  const auto object = parse_calendar_object(text);
  if (!object) return object.error().message();
  // The expansion of a year reads every date the file holds; it must not fail or hang.
  const DateTime from{days_from_ymd(1995, 1, 1), 0, 0}, to{days_from_ymd(2030, 1, 1), 0, 0};
  (void)expand_occurrences(object->calendar.components, from, to, find_zone("Europe/Berlin"));
  return "ok";
}

void check_folder(const fs::path& folder, std::string_view extension, std::size_t count,
                  const std::map<std::string, std::string>& failures, bool wrap = false) {
  const auto files = files_in(folder, extension);
  // The exact count catches an absent package as well as a changed set of samples. Without it an
  // empty folder would pass with nothing checked.
  ASSERT_EQ(files.size(), count) << folder << ": run scripts/install-deps";
  for (const auto& file : files) {
    // A wrapped item that ends in a line break gets a blank line before END:VCALENDAR, which
    // expected_lines drops again.
    std::string text = read_file(file);
    // Most of these are bare items; the invitations are whole calendars already.
    if (wrap && !text.starts_with("BEGIN:VCALENDAR")) text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + text + "\r\nEND:VCALENDAR\r\n";
    // The key is the bare file name, so files of the same name in different subfolders share one
    // expectation.
    const auto it = failures.find(file.filename().string());
    // A listed file must fail with exactly its message; if it begins to read, the test fails until
    // its entry is removed.
    EXPECT_EQ(check_file(file, text), it == failures.end() ? "ok" : it->second) << file;
  }
}

// Six of the 13 files are refused, each for its own reason; the other seven must read.
TEST(ReferenceFiles, PythonIcalendarSamples) {
  check_folder(cache / "python3-icalendar/usr/lib/python3/dist-packages/icalendar/tests", ".ics", 13,
               {{"issue_53_parsing_failure.ics", "invalid: components with different UIDs"},
                {"multiple.ics", "invalid: expected one VCALENDAR"},
                {"recurrence.ics", "invalid: missing UID"},
                {"time.ics", "invalid: no VEVENT, VTODO or VJOURNAL"},
                {"timezone_rdate.ics", "syntax: no ':' in line SUMMARY=testevent"},
                {"timezone_same_start_and_offset.ics", "syntax: END:VCALENDARD closes BEGIN:VCALENDAR"}});
}

// Seven of the nine files must read in full.
TEST(ReferenceFiles, GoIcalTestdata) {
  check_folder(cache / "golang-github-arran4-golang-ical-dev/usr/share/gocode/src/github.com/arran4/golang-ical/testdata",
               ".ics", 9,
               {{"input6.ics", "invalid: no VEVENT, VTODO or VJOURNAL"},
                {"timeparsing.ics", "invalid: components with different UIDs"}});
}

// The last argument turns on wrapping, since a bare item would be refused for lacking a VCALENDAR.
// Of the 27 files just one may fail, on a parameter without a value.
TEST(ReferenceFiles, EvolutionComponents) {
  check_folder(cache / "evolution-data-server-tests/usr/libexec/evolution-data-server/installed-tests/components",
               ".ics", 27,
               {{"task-3.ics", "syntax: parameter without '=' in COMPLETED;America/New_York:20170221T0000"}}, true);
}

}  // namespace
}  // namespace nimbrel::ical
