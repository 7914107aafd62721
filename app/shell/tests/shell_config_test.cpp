/*
 * Compares whole policy texts, since the order of directives and sources is part of what is
 * promised, and checks the script hash against one computed by Python.
 */
#include "app/shell/shell_config.h"

#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace nimbrel::app {
namespace {

TEST(ContentPolicy, DirectivesInOrder) {
  EXPECT_EQ(content_policy(),
            "default-src 'self'; connect-src 'self' ipc:; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'");
  // With a web view that reaches the shell over plain HTTP the origins join their directives.
  const std::string with_origins = content_policy({"http://ipc.localhost", "http://asset.localhost"});
  EXPECT_EQ(with_origins,
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
            "img-src 'self' data: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(with_origins.size(), 150u);
}

TEST(ContentPolicy, ServedPolicyAddsScriptSources) {
  const std::vector<std::string> hashes = {"'sha256-a'", "'sha256-b'", "'sha256-c'",
                                           "'sha256-d'", "'sha256-e'", "'sha256-f'"};
  const std::string policy = content_policy();
  // The configured policy has no script-src, so the directive is created and goes last.
  EXPECT_EQ(served_content_policy(policy, hashes, {}),
            policy + "; script-src 'self' 'sha256-a' 'sha256-b' 'sha256-c' 'sha256-d' 'sha256-e' 'sha256-f'");
  // Without sources the text is still parsed and joined again, and must come back unchanged.
  EXPECT_EQ(served_content_policy(policy, {}, {}), policy);
  struct Case {
    std::string policy, served;
  };
  // In the first case 'self' goes after the source already there; in the second it is present and
  // not repeated. In the third, style-src is extended in place and the missing script-src is added
  // at the end.
  const Case cases[] = {
      {"script-src https://x; img-src 'self'", "script-src https://x 'self' 'n1'; img-src 'self'"},
      {"script-src 'self'", "script-src 'self' 'n1'"},
      {"style-src 'self'", "style-src 'self' 's1'; script-src 'self' 'n1'"},
  };
  for (const auto& c : cases) {
    // Just the case that begins with "style" gets a style source; the others pass an empty list,
    // so no style-src may appear.
    const std::vector<std::string> styles = c.policy.starts_with("style") ? std::vector<std::string>{"'s1'"}
                                                                          : std::vector<std::string>{};
    EXPECT_EQ(served_content_policy(c.policy, {"'n1'"}, styles), c.served) << c.policy;
  }
}

TEST(ContentPolicy, ScriptHashMatchesPython) {
  if (!nimbrel::testing::program_available("python3")) GTEST_SKIP() << "python3 not installed";
  // The text ends in a character of three UTF-8 bytes, so the hash has to cover bytes, not
  // characters.
  const std::string script = "console.log('hello');\n\xE2\x9C\x93";
  // The script arrives on standard input, and end='' holds back the newline that print would add
  // and that would spoil the comparison.
  auto reference = nimbrel::testing::program_output(
      {"python3", "-c",
       "import sys,hashlib,base64;print(\"'sha256-\"+base64.b64encode(hashlib.sha256(sys.stdin.buffer.read())"
       ".digest()).decode()+\"'\",end='')"},
      {.input = script});
  ASSERT_TRUE(reference);
  EXPECT_EQ(script_hash_source(script), *reference);
  // The opening quote and "sha256-" take 8 characters, the base64 of 32 bytes takes 44 and the
  // closing quote 1: 53.
  EXPECT_EQ(script_hash_source(script).size(), 53u);
}

}  // namespace
}  // namespace nimbrel::app
