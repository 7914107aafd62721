// The graph, calendar, task and contact screens at size, measured in the real window: see
// bench/window/u2_screens.py.
#include "window_bench.h"

int main() { return nimbrel::bench::run_window_script("u2_screens"); }
