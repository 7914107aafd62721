/*
 * Decodes JSON texts into SourceArgs, with its nested item, and compares the result with an
 * expected struct or an exact error text. One test covers accepted input and the other failures,
 * and both hand their cases to check_all. Outer arguments and item can each be an object or an
 * array, independently of one another, so the cases mix the two forms. The order of the fields in
 * an array is part of what is checked.
 */
#include "app/capture/capture_source_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::capture::capture_source_args {
namespace {

using commands::test::decodes;
using commands::test::fails;

// Sets just what the shortest input gives and leaves the other fields at the struct's own
// defaults. Several inputs are compared with it, so a changed default that the expected value
// shares would not be noticed here.
const SourceArgs url_item{.item = {.kind = "url", .url = "u"}, .vault = "v"};

// The outer positions are item, vault, note, tags, link, keep, daily, transcript; the item's are
// kind, text, url, path, name, mime. Thus ["url", null, "u"] skips text and may stop after the
// third. A null is accepted for link and transcript, and an unknown key is ignored.
TEST(SourceArgs, DefaultsAndBothForms) {
  // The long array gives "", [], null and true for note, tags, link and daily, and the expected
  // struct leaves those fields out. This is where their defaults are pinned; keep and transcript
  // get values of their own.
  commands::test::check_all({
      decodes(R"({"item": {"kind": "url", "url": "u"}, "vault": "v"})", url_item),
      decodes(R"([["url", null, "u"], "v"])", url_item),
      decodes(R"({"item": {"kind": "url", "url": "u"}, "vault": "v", "link": null,
                  "transcript": null, "unknown": 1})",
              url_item),
      decodes(R"({"item": ["file", null, null, "in/a.png", "a.png", "image/png"], "vault": "v",
                  "note": "n", "tags": ["a", "b"], "link": "Notes/x.md", "keep": "copy",
                  "daily": false, "transcript": "words"})",
              SourceArgs{.item = {.kind = "file",
                                  .path = "in/a.png",
                                  .name = "a.png",
                                  .mime = "image/png"},
                         .vault = "v",
                         .note = "n",
                         .tags = {"a", "b"},
                         .link = "Notes/x.md",
                         .keep = "copy",
                         .daily = false,
                         .transcript = "words"}),
      decodes(R"([{"kind": "text", "text": "hi"}, "v", "", [], null, "other", true, "t"])",
              SourceArgs{.item = {.kind = "text", .text = "hi"},
                         .vault = "v",
                         .keep = "other",
                         .transcript = "t"}),
      decodes(R"({"item": ["text"], "vault": "v", "daily": false})",
              SourceArgs{.item = {.kind = "text"}, .vault = "v", .daily = false}),
  });
}

// A failure is reported by its text alone, with no path to the place, so a fault inside the item
// reads like one in the outer struct.
TEST(SourceArgs, Failures) {
  // Too short and too long arrays get different texts. A short one names the struct and its full
  // size, even though fewer elements can be enough; a long one gives the number found, 9 where 8
  // fit, or 7 for an item of 6.
  commands::test::check_all({
      fails<SourceArgs>(R"({"vault": "v"})", "missing field `item`"),
      fails<SourceArgs>(R"({"item": {"kind": "text"}})", "missing field `vault`"),
      fails<SourceArgs>(R"([])", "invalid length 0, expected struct SourceArgs with 8 elements"),
      fails<SourceArgs>(R"([{"kind": "text"}])",
                        "invalid length 1, expected struct SourceArgs with 8 elements"),
      fails<SourceArgs>(R"([["text"], "v", "", [], null, "link", true, null, 0])",
                        "invalid length 9, expected fewer elements in array"),
      fails<SourceArgs>(R"("x")", "invalid type: string \"x\", expected struct SourceArgs"),
      // Defaults take no null.
      fails<SourceArgs>(R"({"item": {"kind": "text"}, "vault": "v", "daily": null})",
                        "invalid type: null, expected a boolean"),
      fails<SourceArgs>(R"({"item": {"kind": "text"}, "vault": "v", "keep": null})",
                        "invalid type: null, expected a string"),
      fails<SourceArgs>(R"({"item": {"kind": "text"}, "vault": "v", "note": null})",
                        "invalid type: null, expected a string"),
      fails<SourceArgs>(R"({"item": {"kind": "text"}, "vault": "v", "tags": null})",
                        "invalid type: null, expected a sequence"),
      fails<SourceArgs>(R"({"item": {"kind": "text"}, "vault": "v", "tags": ["a", 1]})",
                        "invalid type: integer `1`, expected a string"),
      // The item's own failures, without naming the key.
      fails<SourceArgs>(R"({"item": {"url": "u"}, "vault": "v"})", "missing field `kind`"),
      fails<SourceArgs>(R"({"item": 5, "vault": "v"})",
                        "invalid type: integer `5`, expected struct SourceItem"),
      fails<SourceArgs>(R"({"item": null, "vault": "v"})",
                        "invalid type: null, expected struct SourceItem"),
      fails<SourceArgs>(R"({"item": [], "vault": "v"})",
                        "invalid length 0, expected struct SourceItem with 6 elements"),
      fails<SourceArgs>(R"({"item": ["text", null, null, null, null, null, null], "vault": "v"})",
                        "invalid length 7, expected fewer elements in array"),
      // `item` sorts before `vault`: its fault is the one reported.
      fails<SourceArgs>(R"({"vault": 1, "item": {"kind": 2}})",
                        "invalid type: integer `2`, expected a string"),
  });
}

}  // namespace
}  // namespace nimbrel::app::capture::capture_source_args
