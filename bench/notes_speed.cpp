// The notes screen's speed in the real window (a 1 MiB page opened, a key to its frame,
// search as one types, the tree scrolled): see bench/window/notes_speed.py.
#include "window_bench.h"

int main() { return nimbrel::bench::run_window_script("notes_speed"); }
