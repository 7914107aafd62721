#pragma once
// The GTK main loop owns the main thread; everything else reaches it by posting.
#include <functional>

namespace nimbrel::shell {

// Queues fn to run on the thread that runs the default main loop; callable from any
// thread. Always queued, never run in place: a caller on the main thread gets it on a
// later turn of the loop, and a call before the loop runs waits for it.
void post(std::function<void()> fn);

// Whether the caller is the thread that owns the default main context right now.
bool on_main_thread();

// Marks a way into the web engine, its script engine or the window: only the process's main
// thread, the toolkit's, may take it. Anywhere else the first such call of each `where` logs
// an error line; once make_thread_checks_fatal() ran (the test programs, and every sanitizer
// build) it aborts there instead, while the caller is still on the stack. Costs one
// thread-local read on the main thread.
void assert_main_thread(const char* where);
void make_thread_checks_fatal();

}  // namespace nimbrel::shell
