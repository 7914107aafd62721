"""Second opinion on recurrence rules from python3-dateutil: each input line
"RULE<TAB>DTSTART<TAB>HORIZON" (floating basic date-times) gives one output line with the
starts up to the horizon, at most 400, separated by spaces."""
import itertools
import sys
from datetime import datetime

from dateutil.rrule import rrulestr

FORMAT = "%Y%m%dT%H%M%S"

for line in sys.stdin:
    rule, start, horizon = line.rstrip("\n").split("\t")
    try:
        times = rrulestr(rule + ";UNTIL=" + horizon, dtstart=datetime.strptime(start, FORMAT))
        found = list(itertools.islice(times, 400))
    except Exception as error:  # noqa: BLE001 - reported to the test as a line
        print("error " + str(error).replace("\n", " "))
        continue
    print(" ".join(t.strftime(FORMAT) for t in found))
    sys.stdout.flush()
