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

}  // namespace nimbrel::shell
