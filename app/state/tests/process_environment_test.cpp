// The environment record: a snapshot taken once, and the switches read from it exactly.
#include "app/state/process_environment.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace nimbrel::app {
namespace {

using nimbrel::testing::ScopedEnv;

TEST(ProcessEnvironment, IsASnapshotOfTheMomentItWasRead) {
  // Declared outside the block so the record outlives the variables it was read from.
  std::optional<ProcessEnvironment> read;
  {
    ScopedEnv insecure("NIMBREL_INSECURE_TLS", "1");
    ScopedEnv tunnel("NIMBREL_TUNNEL", "off");
    ScopedEnv keychain("NIMBREL_KEYCHAIN", "memory");
    ScopedEnv data("NIMBREL_APP_DATA", std::nullopt);
    read = read_process_environment();
  }
  // The record still answers by the "1" and "off" it read earlier. Only the fresh reading at the
  // end sees "0" and finds the checks on.
  ScopedEnv changed("NIMBREL_INSECURE_TLS", "0");
  EXPECT_TRUE(read->tls_checks_off());
  EXPECT_TRUE(read->tunnels_off());
  EXPECT_EQ(read->keychain, "memory");
  EXPECT_EQ(read->app_data, std::nullopt);
  EXPECT_FALSE(read_process_environment().tls_checks_off());
}

TEST(ProcessEnvironment, SwitchesTakeOnlyTheirExactValue) {
  struct Case {
    std::optional<std::string> value;
    bool insecure;  // as NIMBREL_INSECURE_TLS
    bool off;       // as NIMBREL_TUNNEL
    bool logged;    // as NIMBREL_DEBUG_PROMPTS
  };
  // One value is tried in all three roles. "1" turns on the insecure and logging switches but
  // leaves tunnels alone, and "off" does the reverse. "01", "OFF" and " 1" switch nothing, so
  // there is no number parsing, case folding or trimming.
  const Case cases[] = {
      {std::nullopt, false, false, false}, {"1", true, false, true},   {"01", false, false, false},
      {"true", false, false, false},       {"off", false, true, false}, {"OFF", false, false, false},
      {" 1", false, false, false},         {"1\xff", false, false, false},
  };
  for (const Case& c : cases) {
    // The fields are filled by hand, so these cases do not depend on the real process environment.
    ProcessEnvironment environment;
    environment.insecure_tls = c.value;
    environment.tunnel = c.value;
    environment.debug_prompts = c.value;
    const std::string shown = c.value.value_or("(unset)");
    EXPECT_EQ(environment.tls_checks_off(), c.insecure) << shown;
    EXPECT_EQ(environment.tunnels_off(), c.off) << shown;
    EXPECT_EQ(environment.prompts_logged(), c.logged) << shown;
  }
}

}  // namespace
}  // namespace nimbrel::app
