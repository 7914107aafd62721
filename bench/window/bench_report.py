"""The window benchmarks' report: each measure with its goal and whether it was met. A missed
goal is a result, as in the other benchmarks: the run still succeeds."""


def report(results):
    """results: name -> (value, goal or None). Prints them; answers the exit status."""
    for name, (value, goal) in results.items():
        verdict = "" if goal is None else (" (goal <= %d: %s)" % (goal, "met" if value <= goal else "MISSED"))
        print(f"{name} {value:.1f}{verdict}")
    return 0
