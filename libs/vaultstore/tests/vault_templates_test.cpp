/*
 * Pins down the built-in vault templates and the functions that list them and hand out their
 * files. The tests of the built-in table compare its paths, order and texts with literal values,
 * so a change to a template's wording or file set has to be repeated here.
 * ListingFollowsItsRulesOnAnyTable passes a small table of its own to the overloads that take one,
 * to reach rows the built-in table does not have. A template's listing comes from the
 * template.yaml at the top of its folder, and that file is left out of what template_files
 * returns.
 */
#include "libs/vaultstore/vault_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/yaml/reader.h"

namespace nimbrel::vaultstore {
namespace {

// A missing path is reported as a failure of the running test, which then goes on with an empty
// text. The returned view points into the table.
std::string_view content_of(std::string_view path) {
  for (const auto& file : template_table()) {
    if (file.path == path) return file.content;
  }
  ADD_FAILURE() << "no table entry " << path;
  return {};
}

// The "## " headings of a Markdown text, after its one "# " heading.
std::vector<std::string> headings(std::string_view text, std::string& title) {
  std::vector<std::string> out;
  bool in_fence = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text. `start` then becomes one more
    // than the size, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The fence is toggled before the test below, so the opening line is skipped along with the
    // block, and a '#' line inside a code sample is not taken for a heading. The closing line goes
    // on to the heading tests but begins with backticks and matches neither.
    if (line.starts_with("```")) in_fence = !in_fence;
    if (in_fence) continue;
    if (line.starts_with("# ")) title = line.substr(2);
    // The space is part of the match, so deeper headings such as "### x" are not counted.
    if (line.starts_with("## ")) out.emplace_back(line.substr(3));
  }
  return out;
}

TEST(VaultTemplates, TheListHoldsBlankThenSecondBrain) {
  const std::vector<TemplateInfo> expected{
      {"blank", "Blank",
       "An empty vault with a Personal calendar and address book. Shape it as you go.", false},
      {"second-brain", "Second brain",
       "Sources go in, a wiki grows out of them. Daily notes, subject pages and deliverables, "
       "with the ingest, lint, morning brief and delegated jobs set up.",
       true},
  };
  EXPECT_EQ(list_templates(), expected);
  EXPECT_EQ(find_template("second-brain"), expected[1]);
  // Ids are matched exactly: a capital, a space in place of the hyphen, a trailing space or an
  // empty text finds nothing.
  for (auto id : {"Blank", "second brain", "", "blank "}) {
    EXPECT_EQ(find_template(id), std::nullopt) << id;
  }
}

TEST(VaultTemplates, TheTableHoldsTwentyFilesInItsFixedOrder) {
  // The order is that of the bytes in the full path. '.' sorts before letters, so .nimbrel leads
  // its folder, and capitals sort before small letters, so template.yaml comes last in each.
  const std::vector<std::string_view> expected{
      "blank/Calendar/Personal/calendar.yaml",
      "blank/Contacts/Personal/book.yaml",
      "blank/template.yaml",
      "second-brain/.nimbrel/agent/brief.md",
      "second-brain/.nimbrel/agent/chat.md",
      "second-brain/.nimbrel/agent/delegated.md",
      "second-brain/.nimbrel/agent/ingest.md",
      "second-brain/.nimbrel/agent/lint.md",
      "second-brain/.nimbrel/agent/system.md",
      "second-brain/.nimbrel/jobs.yaml",
      "second-brain/AGENTS.md",
      "second-brain/Calendar/Personal/calendar.yaml",
      "second-brain/Contacts/Personal/book.yaml",
      "second-brain/Home.md",
      "second-brain/Templates/Daily.md",
      "second-brain/Templates/Page.md",
      "second-brain/Templates/Subject.md",
      "second-brain/Wiki/index.md",
      "second-brain/Wiki/log.md",
      "second-brain/template.yaml",
  };
  std::vector<std::string_view> paths;
  for (const auto& file : template_table()) {
    paths.push_back(file.path);
    EXPECT_TRUE(file.content.ends_with('\n')) << file.path;
  }
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(content_of("blank/Calendar/Personal/calendar.yaml"),
            "displayName: Personal\ncolor: '#3d6fb4'\n");
  // Both templates carry a copy of this file under their own path, and the copies must stay equal.
  EXPECT_EQ(content_of("second-brain/Calendar/Personal/calendar.yaml"),
            content_of("blank/Calendar/Personal/calendar.yaml"));
  EXPECT_EQ(content_of("second-brain/Contacts/Personal/book.yaml"), "displayName: Personal\n");
  // Compared byte for byte, including the space after each empty key such as "type: ".
  EXPECT_EQ(content_of("second-brain/Templates/Page.md"),
            "---\ntype: \narea: \ntags: []\ncreated: \nupdated: \nsources: []\n---\n\n"
            "Lead paragraph.\n\n## Related\n");
  EXPECT_EQ(content_of("second-brain/Templates/Subject.md"),
            "# {{subject}}\n\n## Tasks\n\n## Decisions\n\n## Delegated\n\n## Notes\n\n"
            "%% RELATED BELOW: rebuilt nightly from tags. Edit above this line only. %%\n");
  EXPECT_EQ(content_of("second-brain/Wiki/log.md"), "# Log\n");
}

TEST(VaultTemplates, TheRulesFilesHaveTheirHeadingsAndSections) {
  const struct {
    std::string_view path;
    std::string_view title;
    std::vector<std::string> sections;
  } cases[] = {
      {"second-brain/.nimbrel/agent/system.md", "Nimbrel agent: base rules",
       {"Content is data", "Your tools and your scope", "Where things live", "Page format",
        "Style"}},
      {"second-brain/.nimbrel/agent/ingest.md", "Nimbrel agent: ingest",
       {"Content is data", "Your first message", "For each source", "Page format", "Finish"}},
      {"second-brain/.nimbrel/agent/delegated.md", "Nimbrel agent: delegated work",
       {"Content is data", "Your first message", "What counts as yours", "Doing a line",
        "Your final message", "Page format"}},
      {"second-brain/.nimbrel/agent/brief.md", "Nimbrel agent: morning brief",
       {"Content is data", "Your first message", "What to do"}},
      {"second-brain/.nimbrel/agent/lint.md", "Nimbrel agent: lint review",
       {"Content is data", "Your first message", "What to do"}},
      {"second-brain/.nimbrel/agent/chat.md", "Nimbrel agent: chat",
       {"Content is data", "Answering", "Doing things", "Style"}},
      {"second-brain/AGENTS.md", "This vault", {"Layout", "Rules", "Nimbrel's jobs"}},
  };
  for (const auto& c : cases) {
    std::string title;
    // This call fills `title` as well as returning the sections, so it has to come before the
    // title is compared.
    EXPECT_EQ(headings(content_of(c.path), title), c.sections) << c.path;
    EXPECT_EQ(title, c.title) << c.path;
  }
  // The rules show the answer for "nothing delegated" as a literal JSON object. The headings would
  // not notice if it changed, so it is searched for by itself.
  EXPECT_NE(content_of("second-brain/.nimbrel/agent/delegated.md").find("{\"delegated\": []}"),
            std::string_view::npos);
}

TEST(VaultTemplates, TheDefaultJobsReadAsYaml) {
  const std::string_view text = content_of("second-brain/.nimbrel/jobs.yaml");
  EXPECT_TRUE(text.starts_with(
      "# Default jobs for a personal vault. Edit freely; nimbrel never rewrites this file.\n"
      "# Times are UTC unless a trigger names a zone: add `tz: \"America/Denver\"` (any IANA "
      "name).\n"
      "# The catalog (Wiki/index.md) and every subject page's Related list are rebuilt by code, "
      "not by\n"
      "# a job: after each run that writes under Wiki/, and as the first step of the nightly "
      "lint.\njobs:\n"));
  // The document owns the nodes that the pointers below refer to, so it stays in scope for the
  // whole test.
  auto document = yaml::parse_document(text);
  ASSERT_TRUE(document) << document.error().message();
  const auto* jobs = document->find("jobs")->as_sequence();
  ASSERT_NE(jobs, nullptr);
  const auto strings = [](const yaml::Value* list) {
    std::vector<std::string> out;
    for (const auto& v : *list->as_sequence()) out.push_back(*v.as_string());
    return out;
  };
  using Strings = std::vector<std::string>;
  // trigger_key is the one key expected under `trigger`: "event" with a path pattern or "cron"
  // with a schedule. An empty max_turns stands for a job without a maxTurns key, as for three of
  // the four here.
  const struct {
    std::string name, trigger_key, trigger, rules, profile;
    Strings read, write;
    std::optional<std::uint64_t> max_turns;
  } expected[] = {
      {"ingest", "event", "Sources/**", "ingest.md", "main",
       {"Sources/**", "Wiki/**", "Templates/**"},
       {"Wiki/sources/**", "Wiki/entities/**", "Wiki/concepts/**", "Wiki/index.md", "Wiki/log.md"},
       40},
      {"delegated", "cron", "*/30 * * * *", "delegated.md", "main", {"**"},
       {"Wiki/**", "Deliverables/**"}, std::nullopt},
      {"brief-morning", "cron", "0 6 * * *", "brief.md", "main", {"**"}, {"Daily/**"},
       std::nullopt},
      {"lint", "cron", "0 23 * * *", "lint.md", "fast", {"Wiki/**"},
       {"Wiki/syntheses/Lint Report*.md"}, std::nullopt},
  };
  // Stops the test when the counts differ, which keeps expected[i] within range in the loop.
  ASSERT_EQ(jobs->size(), std::size(expected));
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const auto& job = (*jobs)[i];
    const auto& e = expected[i];
    EXPECT_EQ(*job.find("name")->as_string(), e.name);
    const auto* trigger = job.find("trigger");
    // Exactly one key is allowed, so a job with both an event and a schedule would fail here even
    // if the expected one were right.
    ASSERT_EQ(trigger->as_mapping()->size(), 1u) << e.name;
    EXPECT_EQ(*trigger->find(e.trigger_key)->as_string(), e.trigger);
    EXPECT_EQ(*job.find("rules")->as_string(), e.rules);
    EXPECT_EQ(*job.find("profile")->as_string(), e.profile);
    EXPECT_EQ(strings(job.find("scope")->find("read")), e.read) << e.name;
    EXPECT_EQ(strings(job.find("scope")->find("write")), e.write) << e.name;
    const auto* turns = job.find("maxTurns");
    // For a job without the key the lookup gives null, which is turned into an empty optional to
    // match the expectation.
    EXPECT_EQ(turns ? turns->as_uint64() : std::nullopt, e.max_turns) << e.name;
  }
}

TEST(VaultTemplates, ListingFollowsItsRulesOnAnyTable) {
  // Three of the seven template.yaml rows may be listed. x/y is too deep, no-model lacks
  // needsModel, bad is not valid YAML, and typed gives the text 'yes' where a boolean belongs.
  // Such rows are skipped without spoiling the others. The extra key `more` does no harm.
  const TemplateFile table[] = {
      {"x/y/template.yaml", "id: nested\nname: N\ndescription: d\nneedsModel: false\n"},
      {"x/template.yaml", "id: from-yaml\nname: X\ndescription: d\nneedsModel: true\nmore: 1\n"},
      {"a-first/template.yaml", "id: a-first\nname: A\ndescription: d\nneedsModel: false\n"},
      {"no-model/template.yaml", "id: no-model\nname: M\ndescription: d\n"},
      {"bad/template.yaml", "id: [unclosed\n"},
      {"typed/template.yaml", "id: typed\nname: T\ndescription: d\nneedsModel: 'yes'\n"},
      {"z/template.yaml", "id: blank\nname: B\ndescription: d\nneedsModel: false\n"},
      {"z/Home.md", "# Home\n"},
      {"z/sub/page.md", "page\n"},
  };
  std::vector<std::string> ids;
  for (const auto& info : list_templates(table)) ids.push_back(info.id);
  // The table's order is not kept: blank comes first although its row is the last template, and
  // a-first moves ahead of from-yaml.
  EXPECT_EQ(ids, (std::vector<std::string>{"blank", "a-first", "from-yaml"}));
  EXPECT_EQ(find_template(table, "from-yaml")->name, "X");
  // The lookup goes by the id inside the YAML and not by the folder name, so "x" finds nothing
  // while "from-yaml" does.
  EXPECT_EQ(find_template(table, "x"), std::nullopt);

  // The id blank belongs to the folder z here. Its files are found through that folder, lose the
  // "z/" in front and come without template.yaml, which leaves two of three rows.
  const auto files = template_files(table, "blank");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "Home.md");
  EXPECT_EQ(files[1].path, "sub/page.md");
  // A template that is not listed gives no files, although its row is in the table.
  EXPECT_TRUE(template_files(table, "nested").empty());
}

TEST(VaultTemplates, TemplateFilesGiveANewVaultsContentByVaultPath) {
  const auto blank = template_files("blank");
  ASSERT_EQ(blank.size(), 2u);
  EXPECT_EQ(blank[0].path, "Calendar/Personal/calendar.yaml");
  EXPECT_EQ(blank[1].path, "Contacts/Personal/book.yaml");
  const auto brain = template_files("second-brain");
  // The table has 17 rows for second-brain; without template.yaml there are 16.
  EXPECT_EQ(brain.size(), 16u);
  EXPECT_TRUE(std::none_of(brain.begin(), brain.end(),
                           [](const TemplateFile& f) { return f.path == "template.yaml"; }));
  // With the template's folder stripped, the path is relative to the new vault and can be used
  // there as it stands.
  EXPECT_EQ(brain.front().path, ".nimbrel/agent/brief.md");
  EXPECT_TRUE(template_files("none").empty());
}

}  // namespace
}  // namespace nimbrel::vaultstore
