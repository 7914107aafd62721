// The notes screen on a vault of 100,000 pages, measured in the real window: see
// bench/window/notes_scale.py.
#include "window_bench.h"

int main() { return nimbrel::bench::run_window_script("notes_scale"); }
