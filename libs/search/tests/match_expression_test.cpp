/*
 * Pins the translation of a typed query into an FTS5 MATCH expression, in which an empty result
 * means there is nothing to search for. A table covers whole queries, and a second test covers the
 * quoting and word-character helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "libs/search/match_expression.h"

namespace nimbrel::search {
namespace {

TEST(MatchExpression, Translations) {
  struct Case {
    std::string q;
    std::string expression;
  };
  // Only capital OR, AND and NOT act as operators, and only between two terms; AND is left
  // implicit. In a run of operators the last one wins, so "alpha OR AND NOT beta" keeps NOT. A
  // star makes a prefix only at the end of a term: "(alp)*" does, while in "(alp*)" it stays
  // inside the quotes.
  for (const auto& c : std::vector<Case>{
           // Nothing to find.
           {"", ""},
           {" \t\u3000 ", ""},
           {"!!! ... ,", ""},
           {"* ** ()", ""},
           {"\"\" \"", ""},
           {"OR AND NOT", ""},
           {"\"...\"", ""},
           // Words and operators.
           {"alpha beta", R"("alpha" "beta")"},
           {"alpha OR beta", R"("alpha" OR "beta")"},
           {"alpha NOT beta", R"("alpha" NOT "beta")"},
           {"or and not", R"("or" "and" "not")"},
           {"Or aNd", R"("Or" "aNd")"},
           {"OR alpha AND", R"("alpha")"},
           {"alpha OR AND NOT beta", R"("alpha" NOT "beta")"},
           {"alpha OR* beta", R"("alpha" "OR"* "beta")"},
           {"alpha (OR) beta", R"("alpha" "OR" "beta")"},
           {"alpha \"OR beta", R"("alpha" OR "beta")"},
           // Prefixes.
           {"alp*", R"("alp"*)"},
           {"alp***", R"("alp"*)"},
           {"*", ""},
           {"(alp*)", R"("alp*")"},
           {"(alp)*", R"("alp"*)"},
           {"\"two words\"*", R"("two words"*)"},
           {"\"two words\"**x", R"("two words"* "x")"},
           // Quotes.
           {"\"exact phrase\" rest", R"("exact phrase" "rest")"},
           {"say \"hello", R"("say" "hello")"},
           {"a\"b c\" d", R"("a" "b c" "d")"},
           {"a\"b", R"("a" "b")"},
           {"end\"", R"("end")"},
           {"\"\"\"x", R"("x")"},
           // Punctuation stays inside quotes for the tokenizer to split.
           {"don't", R"("don't")"},
           {"a:b ^c +d -e", R"("a:b" "^c" "+d" "-e")"},
           {"naïve 日本", R"("naïve" "日本")"},
       }) {
    EXPECT_EQ(build_match_expression(c.q), c.expression) << "query: " << c.q;
  }
}

TEST(MatchExpression, QuotingAndWordCharacters) {
  // FTS5 writes a quote inside a string as two quotes, and a prefix star has to stand outside the
  // closing quote.
  EXPECT_EQ(quote_term("a\"b", false), R"("a""b")");
  EXPECT_EQ(quote_term("ab", true), R"("ab"*)");
  // One letter or digit among punctuation is enough.
  EXPECT_TRUE(has_word_char("..7.."));
  EXPECT_TRUE(has_word_char("Ⅻ"));  // Nl
  EXPECT_TRUE(has_word_char("½"));  // No
  EXPECT_FALSE(has_word_char("-_*()\"'"));
  EXPECT_FALSE(has_word_char(""));
}

}  // namespace
}  // namespace nimbrel::search
