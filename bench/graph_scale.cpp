// The graph screen on a vault of 100,000 pages, measured in the real window: see
// bench/window/graph_scale.py.
#include "window_bench.h"

int main() { return nimbrel::bench::run_window_script("graph_scale"); }
