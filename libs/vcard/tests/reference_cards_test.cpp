// The .vcf samples of evolution-data-server-tests, unpacked by scripts/install-deps: each
// card reads (or fails with its exact text) and writes back line for line, and the whole
// set imports as vCard 4.0. Most samples use the bare parameters of vCard 2.1 (TEL;HOME),
// which the content-line rules refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/ical/content_lines.h"
#include "libs/vcard/card_import.h"
#include "libs/vcard/contact.h"
#include "platform/codec/base64.h"

namespace nimbrel::vcard {
namespace {

namespace fs = std::filesystem;

const fs::path samples = fs::path(NIMBREL_REFERENCE_CACHE) /
                         "evolution-data-server-tests/usr/libexec/evolution-data-server/installed-tests/vcards";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fs::path> sample_files() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(samples, ec)) {
    if (entry.path().extension() == ".vcf") out.push_back(entry.path());
  }
  std::ranges::sort(out);
  return out;
}

// Lines without their ends, blank ones dropped.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (!line.empty()) out.push_back(std::move(line));
      line.clear();
    } else {
      line += text[i];
    }
  }
  return out;
}

// The first line holding a parameter without "=" (none of the samples folds one).
std::optional<std::string> bare_parameter_line(std::string_view text) {
  for (const auto& line : lines(text)) {
    const auto colon = line.find(':');
    const auto semicolon = line.find(';');
    if (semicolon < colon && line.find('=', semicolon) == std::string::npos) return line;
  }
  return std::nullopt;
}

TEST(ReferenceCards, ReadAndWriteBackLineForLine) {
  const auto files = sample_files();
  ASSERT_EQ(files.size(), 40U) << "reference files missing: run scripts/install-deps (" << samples << ")";
  std::size_t read = 0;
  for (const auto& file : files) {
    const std::string text = read_file(file);
    auto card = parse_vcard(text);
    if (file.filename() == "name-only.vcf") {
      ASSERT_FALSE(card);
      EXPECT_EQ(card.error().message(), "invalid: missing UID");
      continue;
    }
    if (auto bare = bare_parameter_line(text)) {
      ASSERT_FALSE(card) << file;
      EXPECT_EQ(card.error().message(), "syntax: syntax: parameter without '=' in " + bare->substr(0, 40)) << file;
      continue;
    }
    ++read;
    ASSERT_TRUE(card) << file << ": " << card.error().message();
    EXPECT_EQ(lines(ical::write_calendar(*card)), lines(text)) << file;
    EXPECT_FALSE(contact_name(card->properties).empty()) << file;
  }
  EXPECT_EQ(read, 4U);
}

TEST(ReferenceCards, ImportAllAsVersionFour) {
  std::string all;
  for (const auto& file : sample_files()) all += read_file(file) + "\n";
  const auto batch = vcards_for_import(all, {}, "Contacts/Samples");
  // Bare vCard 2.1 parameters read as TYPE=value on import.
  EXPECT_EQ(batch.unreadable, 0U);
  EXPECT_EQ(batch.skipped, 0U);
  // name-only.vcf gets a UID made from its text.
  ASSERT_EQ(batch.cards.size(), 40U) << "reference files missing: run scripts/install-deps";
  for (const auto& imported : batch.cards) {
    auto card = parse_vcard(imported.text);
    ASSERT_TRUE(card) << imported.file_name;
    EXPECT_EQ(card->properties.front().name, "VERSION");
    EXPECT_EQ(card->properties.front().value, "4.0");
    EXPECT_EQ(imported.file_name, import_file_name(imported.uid));
    const auto fn = ical::find_property(card->properties, "FN");
    ASSERT_NE(fn, nullptr) << imported.file_name;
    EXPECT_FALSE(fn->value.empty());
    for (const auto& p : card->properties) {
      for (const auto& parameter : p.parameters) {
        EXPECT_NE(parameter.name, "ENCODING") << imported.file_name;
        EXPECT_NE(parameter.name, "CHARSET") << imported.file_name;
      }
    }
  }

  // The inline photo and logo of the samples become data: URIs carrying the same bytes.
  for (const char* name : {"photo-1", "logo-1"}) {
    const auto it = std::ranges::find(batch.cards, std::string(name), &ImportCard::uid);
    ASSERT_NE(it, batch.cards.end());
    auto original = ical::parse_content_lines(read_file(samples / (std::string(name) + ".vcf")));
    ASSERT_TRUE(original);
    const auto& props = original->front().properties;
    const auto* before = ical::find_property(props, "PHOTO") ? ical::find_property(props, "PHOTO")
                                                              : ical::find_property(props, "LOGO");
    std::string data;
    for (char c : before->value) {
      if (c != ' ' && c != '\t') data += c;
    }
    auto card = parse_vcard(it->text);
    const auto* after = ical::find_property(card->properties, before->name);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->parameters.empty());
    const std::string prefix = name == std::string("photo-1") ? "data:image/jpeg;base64," : "data:image/png;base64,";
    ASSERT_TRUE(after->value.starts_with(prefix)) << after->value.substr(0, 40);
    EXPECT_EQ(after->value.substr(prefix.size()), data);
    EXPECT_TRUE(codec::decode_base64(data)) << name;
  }
}

}  // namespace
}  // namespace nimbrel::vcard
