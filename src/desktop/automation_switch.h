#pragma once
// Whether this run lets WebKit's WebDriver take its window over. Only the program built for
// the window tests (nimbrel-desktop-automated) ever says yes, and only when the tests ask
// with NIMBREL_TEST_AUTOMATION=1: the user's program has no switch another process could use
// to drive it, and it always clears the engine's inspector variables.
namespace nimbrel::program {

bool automation_requested();

// Whether this is that program, the one the tests run: there a fault that the sanitizers cannot
// see (the web engine reached off the main thread) ends the run instead of being logged.
bool built_for_tests();

}  // namespace nimbrel::program
