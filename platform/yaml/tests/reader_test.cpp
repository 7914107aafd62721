// Reading documents: document counts, duplicate keys, aliases, positions and
// malformed input.
#include "platform/yaml/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/tests/print_value.h"

namespace nimbrel::yaml {
namespace {

// A "---" opens a document even with nothing after it, while "..." only closes one. Comments and
// blank lines alone open none, so such a text succeeds with an empty list rather than failing.
TEST(ParseStream, CountsDocuments) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"# only a comment\n", 0},
      {"\n\n", 0},
      {"---", 1},
      {"a: 1", 1},
      {"a: 1\n...\n", 1},
      {"a: 1\n---\n", 2},
      {"--- 1\n--- 2\n--- 3\n", 3},
      {"---\n# nothing\n...\n---\nb\n", 2},
  };
  for (const auto& [text, count] : cases) {
    auto docs = parse_stream(text);
    ASSERT_TRUE(docs) << text << ": " << docs.error().message();
    EXPECT_EQ(docs->size(), count) << text;
  }
  auto docs = parse_stream("--- 1\n--- [x]\n");
  ASSERT_TRUE(docs);
  // Documents come back in the order of the text.
  EXPECT_EQ((*docs)[0], Value(1));
  EXPECT_EQ((*docs)[1], Value(Sequence{Value("x")}));
}

TEST(ParseDocument, RequiresExactlyOneDocument) {
  for (std::string_view text : {"", "# just a comment", "  \n"}) {
    auto doc = parse_document(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().kind, YamlErrorKind::no_document);
    // The whole message is compared, which shows that this error carries no position.
    EXPECT_EQ(doc.error().message(), "EOF while parsing a value");
  }
  // The first text fails although nothing follows its marker: the trailing "---" counts as a
  // second, empty document.
  for (std::string_view text :
       {"a: 1\n---\n", "kind: personal\n---\nkind: organization\n", "--- 1\n--- 2"}) {
    auto doc = parse_document(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().kind, YamlErrorKind::several_documents);
    EXPECT_EQ(doc.error().message(),
              "deserializing from YAML containing more than one document is not supported");
  }
  // A document start marker alone is one document holding null; quoted, the empty string.
  EXPECT_EQ(parse_document("---\n"), Value());
  EXPECT_EQ(parse_document("--- ''\n"), Value(""));
}

TEST(ParseDocument, MappingsKeepDocumentOrderAndAnyKey) {
  auto doc =
      parse_document("zeta: 1\nalpha: 2\nmid: 3\n1: one\ntrue: yes\n~: none\n? [a, b]\n: seq\n");
  ASSERT_TRUE(doc) << doc.error().message();
  const Mapping& map = *doc->as_mapping();
  ASSERT_EQ(map.size(), 7u);
  // Plain keys are typed like any other scalar, so 1, true and ~ are an integer, a boolean and
  // null here, not strings.
  const Value keys[] = {Value("zeta"),
                        Value("alpha"),
                        Value("mid"),
                        Value(1),
                        Value(true),
                        Value(),
                        Value(Sequence{Value("a"), Value("b")})};
  for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map.entries()[i].key, keys[i]) << i;
  EXPECT_EQ(*doc->find("alpha"), Value(2));
  // Looking up a key that is not a string takes a Value of the right kind; a missing key gives a
  // null pointer, as checked below.
  EXPECT_EQ(*map.find(Value(true)), Value("yes"));
  EXPECT_EQ(doc->find("absent"), nullptr);
}

// The message is the reason alone, without the " at line ..." part. Lines and columns count from
// 1.
struct DuplicateCase {
  std::string_view text;
  std::string_view message;
  Position position;
};

TEST(ParseDocument, RefusesDuplicateKeysWithTheirPosition) {
  const DuplicateCase cases[] = {
      {"a: 1\nb: 2\na: 3\n", "duplicate entry with key \"a\"", {3, 1}},
      {"outer:\n  x: 1\n  y: 2\n  x: 3\n", "duplicate entry with key \"x\"", {4, 3}},
      {"list:\n  - name: a\n    name: b\n", "duplicate entry with key \"name\"", {3, 5}},
      {"deep: {a: {b: 1, b: 2}}\n", "duplicate entry with key \"b\"", {1, 18}},
      {"{a: 1, a: 2}", "duplicate entry with key \"a\"", {1, 8}},
      // Equal values, whatever their spelling or quoting.
      {"a: 1\n'a': 2\n", "duplicate entry with key \"a\"", {2, 1}},
      {"1: a\n0x1: b\n", "duplicate entry with key 1", {2, 1}},
      {"~: a\nnull: b\n", "duplicate entry with key null", {2, 1}},
      {"true: a\nTrue: b\n", "duplicate entry with key true", {2, 1}},
      {"? [a]\n: 1\n? [a]\n: 2\n", "duplicate entry with key of a sequence", {3, 3}},
      {"k: &v x\n*v : 1\nx: 2\n", "duplicate entry with key \"x\"", {3, 1}},
      {"\"q\\\"\": 1\n'q\"': 2\n", "duplicate entry with key \"q\\\"\"", {2, 1}},
  };
  for (const DuplicateCase& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().kind, YamlErrorKind::duplicate_key) << c.text;
    EXPECT_EQ(doc.error().reason, c.message) << c.text;
    EXPECT_EQ(doc.error().position, c.position) << c.text;
  }
  // message() is the reason followed by the position.
  EXPECT_EQ(parse_document("a: 1\na: 2").error().message(),
            "duplicate entry with key \"a\" at line 2 column 1");
}

// Keys are equal only if kind, content and tag all agree, and each mapping is checked on its own.
TEST(ParseDocument, DistinctKeysAreNoDuplicates) {
  for (std::string_view text : {
           "1: a\n'1': b\n",          // integer and string
           "true: a\n'true': b\n",    // boolean and string
           "a: 1\nA: 2\n",            // case matters
           "!x a: 1\na: 2\n",         // a tag makes another key
           "x: {a: 1}\ny: {a: 2}\n",  // same key in two mappings
           "- {a: 1}\n- {a: 2}\n",
           "1: a\n1.0: b\n",  // integer and float
       }) {
    EXPECT_TRUE(parse_document(text)) << text;
  }
}

TEST(ParseDocument, DuplicateKeyInALaterDocumentIsReported) {
  auto docs = parse_stream("a: 1\n---\nb: 1\nb: 2\n");
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().kind, YamlErrorKind::duplicate_key);
  EXPECT_EQ(docs.error().position, (Position{4, 1}));
}

TEST(ParseDocument, FollowsAliasesToTheirAnchors) {
  auto doc = parse_document("base: &b {x: 1, y: [2]}\nuse: *b\nscalar: &s hello\nagain: *s\n");
  ASSERT_TRUE(doc) << doc.error().message();
  // An alias yields a value equal to the whole anchored node, for collections and scalars alike.
  EXPECT_EQ(*doc->find("use"), *doc->find("base"));
  EXPECT_EQ(*doc->find("again"), Value("hello"));
  // The merge key of YAML 1.1 is an ordinary key here.
  auto merge = parse_document("base: &b {x: 1}\nother:\n  <<: *b\n");
  ASSERT_TRUE(merge);
  EXPECT_NE(merge->find("other")->find("<<"), nullptr);
}

// Nine anchors, each a list of nine aliases of the one before: 9^9 strings from
// a few hundred bytes.
std::string nested_laughs(std::string_view prefix) {
  std::string text(prefix);
  text += "a0: &a0 lol\n";
  // Each level holds nine aliases of the level before, so its size is nine times that plus one for
  // the list: a1 has 10 nodes, a2 has 91, a3 has 820, a4 has 7,381 and a5 has 66,430.
  for (int level = 1; level <= 9; ++level) {
    const std::string previous = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 9; ++i) text += (i ? ", " : "") + previous;
    text += "]\n";
  }
  return text;
}

// An anchored list of `items` integers (items + 1 nodes) and `aliases` aliases of it.
std::string aliased_list(int items, int aliases) {
  // With 999 items the list has 1,000 nodes, which keeps the sums in the budget test round.
  std::string text = "base: &b [";
  for (int i = 0; i < items; ++i) text += (i ? "," : "") + std::to_string(i);
  text += "]\nuses:\n";
  for (int i = 0; i < aliases; ++i) text += "  - *b\n";
  return text;
}

TEST(ParseDocument, AliasExpansionHasABudget) {
  static_assert(alias_node_budget == 100'000, "the texts below are sized for this budget");
  // Exactly the budget: 1,000 nodes anchored and copied 99 times.
  auto within = parse_document(aliased_list(999, 99));
  ASSERT_TRUE(within) << within.error().message();
  EXPECT_EQ(within->find("uses")->as_sequence()->size(), 99u);
  EXPECT_EQ(within->find("uses")->as_sequence()->back(), *within->find("base"));

  std::string wrapped = aliased_list(999, 60) + "outer: ";  // an expanded node anchored again and again
  // The aliases alone copy 61 * 1,000 nodes, which is under the budget. Every anchor around *b
  // counts the expanded content again, a little over 1,000 nodes each time, and that is what takes
  // the total over the limit.
  for (int i = 0; i < 200; ++i) wrapped += "&w" + std::to_string(i) + " [";
  wrapped += "*b" + std::string(200, ']') + "\n";
  std::string stream;  // documents under the budget each, over it together
  // Each document costs 1,000 + 40 * 1,000 = 41,000 nodes, so the third brings the stream to
  // 123,000. The count must not start afresh with each document.
  for (int i = 0; i < 3; ++i) stream += "---\n" + aliased_list(999, 40);

  const std::string over[] = {aliased_list(999, 100), nested_laughs(""), nested_laughs("x: 1\n"), wrapped,
                              stream};
  for (const std::string& text : over) {
    // parse_stream rather than parse_document, since the last text holds three documents.
    auto docs = parse_stream(text);
    ASSERT_FALSE(docs) << text.substr(0, 80);
    EXPECT_EQ(docs.error().kind, YamlErrorKind::alias_budget);
    EXPECT_EQ(docs.error().reason, "aliases expand to more than 100000 nodes");
    EXPECT_TRUE(docs.error().position.known());
  }
  EXPECT_EQ(parse_document(nested_laughs("")).error().message(),
            "aliases expand to more than 100000 nodes at line 6 column 5");
}

// Found by the fuzzer: on this text the parser library reports empty nodes without end, and
// the reading grew until memory ran out. It now stops as a syntax error.
TEST(ParseStream, TextThatSendsTheParserRoundInCirclesEnds) {
  const std::string text = ",displncho00\nref:f:displnhoock:] |oock:] |\n  tex\\t%";
  auto docs = parse_stream(text);
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().kind, YamlErrorKind::syntax);
  EXPECT_EQ(docs.error().reason, "the text does not come to an end");
  // Dense texts stay well within the limit.
  std::string dense = "[";
  // Five thousand empty lists at three bytes each: many nodes for little text, which a limit set
  // too tight would refuse.
  for (int i = 0; i < 5000; ++i) dense += "[],";
  EXPECT_TRUE(parse_document(dense + "{a: [b, {c: ~}]}]"));
}

TEST(ParseDocument, NodesCarryTheirPositions) {
  auto doc = parse_document("a:\n  b: [1, 22]\n  c:\n    - x\n");
  ASSERT_TRUE(doc) << doc.error().message();
  // A block mapping starts at its first key, and a flow sequence at its bracket: in "  b: [1, 22]"
  // the bracket is column 6 and 22 is column 10.
  EXPECT_EQ(doc->position(), (Position{1, 1}));
  const Value& b = *doc->find("a")->find("b");
  EXPECT_EQ(b.position(), (Position{2, 6}));
  EXPECT_EQ((*b.as_sequence())[1].position(), (Position{2, 10}));
  EXPECT_EQ((*doc->find("a")->find("c")->as_sequence())[0].position(), (Position{4, 7}));
}

TEST(ParseDocument, TagsOnCollectionsAreKept) {
  auto doc = parse_document("--- !foo\na: !!map {b: !bar [1]}\n");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->is_mapping());
  EXPECT_EQ(doc->tag(), "!foo");
  // !!map only names the kind the node already has, so it is dropped and the tag is empty; the
  // custom tags stay.
  EXPECT_EQ(doc->find("a")->tag(), "");
  EXPECT_EQ(doc->find("a")->find("b")->tag(), "!bar");
}

TEST(ParseDocument, ByteOrderMarkIsSkipped) {
  // The literal is split because a is a hex digit and would otherwise be read as part of the \xBF
  // escape.
  EXPECT_EQ(parse_document("\xEF\xBB\xBF"
                           "a: 1\n"),
            Value(Mapping{{Value("a"), Value(1)}}));
}

TEST(ParseDocument, TextMustBeUtf8) {
  auto doc = parse_document("a: 1\nb: \xc3\xa9x\xff\n");
  ASSERT_FALSE(doc);
  // Columns count characters, not bytes: the two bytes of the accented letter are column 4, x is
  // column 5 and the stray byte is column 6.
  EXPECT_EQ(doc.error().message(), "invalid UTF-8 at line 2 column 6");
  EXPECT_FALSE(parse_document("a: \xed\xa0\x80"));  // an encoded surrogate
  // Every escape of a double-quoted scalar gives its character as UTF-8.
  EXPECT_EQ(parse_document(R"("\N\_\L\P\x85\u00e9\U0001F600\e\0")"),
            Value(std::string("\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9\xc2\x85\xc3\xa9"
                              "\xf0\x9f\x98\x80\x1b\x00",
                              20)));
}

TEST(ParseDocument, MalformedInputIsAnErrorValueWithAPosition) {
  // The last two cases are alias errors: one names an anchor that does not exist, the other refers
  // to a node from inside that same node.
  const std::string_view cases[] = {
      "title: [unclosed\narea: Home\n",
      "a: 'unterminated",
      "a: \"unterminated",
      "a: \"bad \\q escape\"",
      "{a: 1",
      "[1, 2",
      "key: [1, 2]]",
      "a: 1\n b: 2\n",
      "a: b: c",
      "\ta: 1",
      "a:\n  - b\n c: 1\n",
      "*undefined",
      "a: &x [*x]",
  };
  for (std::string_view text : cases) {
    auto doc = parse_document(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().kind, YamlErrorKind::duplicate_key) << text;
    EXPECT_FALSE(doc.error().reason.empty()) << text;
    EXPECT_TRUE(doc.error().position.known()) << text;
    EXPECT_NE(doc.error().message().find(" at line "), std::string::npos) << text;
  }
  auto unclosed = parse_document("title: [unclosed\narea: Home\n");
  EXPECT_EQ(unclosed.error().kind, YamlErrorKind::syntax);
  EXPECT_EQ(unclosed.error().position.line, 2u);
}

TEST(ParseDocument, HostileInputGivesErrorsNotCrashes) {
  // Nesting has a depth limit that comes back as an error, even when the brackets are balanced as
  // here. A depth of 300 must still be accepted, as checked below.
  EXPECT_FALSE(parse_document(std::string(5000, '[') + std::string(5000, ']')));
  EXPECT_FALSE(parse_document(std::string(5000, '{')));
  EXPECT_EQ(parse_document(std::string(300, '[') + std::string(300, ']')).has_value(), true);
  // Stray bytes and a NUL must not escape as exceptions.
  for (std::string text : {std::string("a: \xff\xfe\x00 b", 9), std::string("\x00", 1),
                           std::string("- \x01\x02"), std::string("\"\\U0011FFFF\"")}) {
    (void)parse_document(text);
  }
}

}  // namespace
}  // namespace nimbrel::yaml
