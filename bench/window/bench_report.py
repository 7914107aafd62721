"""The window benchmarks' report: each measure with its goal, and whether every goal was met."""


def report(results):
    """results: name -> (value, goal or None). Prints them; answers the exit status."""
    failed = False
    for name, (value, goal) in results.items():
        verdict = "" if goal is None else (" (goal <= %d: %s)" % (goal, "met" if value <= goal else "MISSED"))
        failed |= goal is not None and value > goal
        print(f"{name} {value:.1f}{verdict}")
    return 1 if failed else 0
