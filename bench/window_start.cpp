// The desktop window's start and the front end's size, measured in the real window: see
// bench/window/window_start.py.
#include "window_bench.h"

int main() { return nimbrel::bench::run_window_script("window_start"); }
