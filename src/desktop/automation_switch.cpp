/*
 * Answers both questions from a compile-time macro; without it the environment is never read and
 * both are false.
 */
#include "src/desktop/automation_switch.h"

#ifdef NIMBREL_AUTOMATION_SWITCH
#include <cstdlib>
#include <string_view>
#endif

namespace nimbrel::program {

bool automation_requested() {
#ifdef NIMBREL_AUTOMATION_SWITCH
  const char* asked = std::getenv("NIMBREL_TEST_AUTOMATION");
  // Only the exact text "1" counts.
  return asked != nullptr && std::string_view(asked) == "1";
#else
  return false;
#endif
}

bool built_for_tests() {
#ifdef NIMBREL_AUTOMATION_SWITCH
  return true;
#else
  return false;
#endif
}

}  // namespace nimbrel::program
