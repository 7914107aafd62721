"""Second opinion on whole calendar objects (RRULE, RDATE, EXDATE, overridden instances)
from python3-recurring-ical-events with python3-icalendar. Input: blocks of a line
"WINDOW <from> <to>" (UTC basic date-times), the .ics text, and a line "END-OF-OBJECT".
Output: one line per block with the sorted starts of the occurrences in the window, as UTC
basic date-times ending in Z; with "SPANS" for "WINDOW", each occurrence as start/end."""
import sys
from datetime import datetime, timezone

import icalendar
import recurring_ical_events

FORMAT = "%Y%m%dT%H%M%S"


def utc(value):
    if isinstance(value, datetime):
        if value.tzinfo is not None:
            value = value.astimezone(timezone.utc)
        return value.strftime(FORMAT) + "Z"
    return value.strftime("%Y%m%d") + "T000000Z"


blocks = sys.stdin.read().split("END-OF-OBJECT\n")
for block in blocks:
    if not block.strip():
        continue
    header, text = block.split("\n", 1)
    mode, start, stop = header.split()
    window = [datetime.strptime(t, FORMAT).replace(tzinfo=timezone.utc) for t in (start, stop)]
    try:
        calendar = icalendar.Calendar.from_ical(text)
        events = recurring_ical_events.of(calendar).between(window[0], window[1])
        if mode == "SPANS":
            print(" ".join(sorted(utc(e["DTSTART"].dt) + "/" + utc(e["DTEND"].dt) for e in events)))
        else:
            print(" ".join(sorted(utc(event["DTSTART"].dt) for event in events)))
    except Exception as error:  # noqa: BLE001 - reported to the test as a line
        print("error " + str(error).replace("\n", " "))
    sys.stdout.flush()
