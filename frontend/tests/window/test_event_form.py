"""The event dialog in the real window as a person fills it in: a date typed as digits, the
end following a moved start, and a problem said beside its field, in view, gone once fixed."""

import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402
from test_tasks import page_cmd, page_text  # noqa: E402


def value(w, name):
    return w.find(f"dialog[open] input[name='{name}']").get_attribute("value")


class EventForm(WindowTest):
    def calendar_named_home(self):
        """A window on the calendar screen of a copy with one new calendar, "Home"."""
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("calendar")
        w.find(".cal-month")
        w.click(".cal-create")
        w.type("dialog[open] input[name='name']", "Home")
        w.click_text("dialog[open] button", "Create")
        w.wait(lambda: not w.visible("dialog[open]"), "the calendar dialog closed")
        return w, self.server.vault

    def test_typed_dates_an_end_that_follows_and_problems_in_view(self):
        w, vault = self.calendar_named_home()

        w.click(".cal-new")
        w.type("dialog[open] input[name='summary']", "Dentist")
        today = datetime.now(timezone.utc).date()
        self.assertEqual(value(w, "startDate"), today.isoformat())
        start_time, end_time = value(w, "startTime"), value(w, "endTime")

        # The start typed digit by digit, a day on: the end goes with it, the hour kept.
        later = today + timedelta(days=1)
        start = w.find("dialog[open] input[name='startDate']")
        start.click()
        start.send_keys(Keys.CONTROL, "a")
        start.send_keys(Keys.BACKSPACE)
        start.send_keys(later.isoformat())
        w.wait(lambda: value(w, "startDate") == later.isoformat(), "the typed start date")
        w.wait(lambda: value(w, "endDate") == later.isoformat(), "the end moved with the start")
        self.assertEqual([value(w, "startTime"), value(w, "endTime")], [start_time, end_time])

        # An end typed before the start: saving says so beside the times, in view, and the
        # caret is in the end date.
        end = w.find("dialog[open] input[name='endDate']")
        end.click()
        end.send_keys(Keys.CONTROL, "a")
        end.send_keys(Keys.BACKSPACE)
        end.send_keys(today.isoformat())
        w.click_text("dialog[open] button", "Save")
        error = w.by_text("dialog[open] .error-text", "ends before it starts")
        self.assertTrue(w.driver.execute_script(
            "const e = arguments[0], box = e.closest('dialog').getBoundingClientRect(), r = e.getBoundingClientRect();"
            "return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom;", error), "the problem in view")
        self.assertTrue(w.driver.execute_script(
            "return arguments[0].previousElementSibling.classList.contains('cal-times')", error), "beside the times")
        self.assertEqual(w.driver.execute_script("return document.activeElement.name"), "endDate")
        w.screenshot("event-problem-in-view")

        # Fixed: the problem goes at once, and the event is saved a day on.
        end.send_keys(Keys.CONTROL, "a")
        end.send_keys(Keys.BACKSPACE)
        end.send_keys(later.isoformat())
        w.wait(lambda: error.text == "", "the problem gone once fixed")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the event saved")
        event_id = w.find(".cal-event[data-id]").get_attribute("data-id")
        self.assertIn(f"DTSTART:{later.strftime('%Y%m%d')}", page_text(w, vault, f"Calendar/Home/{event_id}.ics"))
        self.assertEqual(w.errors(), [])

        # A last day past the program's (an all-day event on 9999-12-31 ends on the day after):
        # the dialog stays with what was typed, the last day it takes said in words beside the
        # times, and the caret in the end date.
        w.click(".cal-new")
        w.type("dialog[open] input[name='summary']", "Far off")
        w.click("dialog[open] input[name='allDay']")
        start = w.find("dialog[open] input[name='startDate']")
        start.click()
        start.send_keys(Keys.CONTROL, "a")
        start.send_keys(Keys.BACKSPACE)
        start.send_keys("9999-12-31")
        w.wait(lambda: value(w, "endDate") == "9999-12-31", "the end moved with the start")
        w.click_text("dialog[open] button", "Save")
        error = w.by_text("dialog[open] .error-text", "The last day an event can take is")
        last_day = w.driver.execute_script(
            "return new Intl.DateTimeFormat(undefined, { dateStyle: 'long' }).format(new Date(9999, 11, 30))")
        self.assertEqual(error.text, f"The last day an event can take is {last_day}.")
        self.assertTrue(w.driver.execute_script(
            "return arguments[0].previousElementSibling.classList.contains('cal-times')", error), "beside the times")
        self.assertEqual(w.driver.execute_script("return document.activeElement.name"), "endDate")
        self.assertEqual([value(w, "summary"), value(w, "startDate")], ["Far off", "9999-12-31"])
        self.assertEqual(w.errors(), [], "said in the dialog, not as a notice")
        w.screenshot("event-refused-date-kept")

        # A day earlier is kept: the dialog closes and the event is in the calendar.
        end = w.find("dialog[open] input[name='endDate']")
        start.send_keys(Keys.CONTROL, "a")
        start.send_keys(Keys.BACKSPACE)
        start.send_keys("9999-12-30")
        w.wait(lambda: value(w, "endDate") == "9999-12-30", "the end moved with the start")
        w.wait(lambda: error.text == "", "the problem gone once changed")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the far event saved")
        files = [e["path"] for e in page_cmd(w, "fs_tree", {"vault": vault, "prefix": "Calendar/Home"})
                 if e["path"].endswith(".ics")]
        self.assertTrue(any("DTSTART;VALUE=DATE:99991230" in page_text(w, vault, f) for f in files), files)
        self.assertEqual(w.errors(), [])

    def test_a_repeating_event_keeps_its_hour_in_the_zone_picked(self):
        w, vault = self.calendar_named_home()

        # Every Monday at 09:00 in Berlin, from the week before the clock goes forward.
        w.click(".cal-new")
        w.type("dialog[open] input[name='summary']", "Stand-up")
        Select(w.find("dialog[open] select[name='zone']")).select_by_value("Europe/Berlin")
        for name, text in (("startDate", "2027-03-22"), ("endDate", "2027-03-22")):
            field = w.find(f"dialog[open] input[name='{name}']")
            field.click()
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(Keys.BACKSPACE)
            field.send_keys(text)
            w.wait(lambda: value(w, name) == text, f"the typed {name}")
        for name, text in (("startTime", "09:00"), ("endTime", "09:30")):
            w.driver.execute_script(
                "const e = document.querySelector(`dialog[open] input[name=${arguments[0]}]`);"
                "e.value = arguments[1]; e.dispatchEvent(new Event('input', { bubbles: true }));"
                "e.dispatchEvent(new Event('change', { bubbles: true }))", name, text)
        Select(w.find("dialog[open] select[name='repeat']")).select_by_value("WEEKLY")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the event saved")

        files = [e["path"] for e in page_cmd(w, "fs_tree", {"vault": vault, "prefix": "Calendar/Home"})
                 if e["path"].endswith(".ics")]
        self.assertEqual(len(files), 1, files)
        text = page_text(w, vault, files[0])
        self.assertIn("DTSTART;TZID=Europe/Berlin:20270322T090000", text)
        self.assertIn("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin", text)
        rows = page_cmd(w, "calendar_events", {"from": "2027-03-20", "to": "2027-04-07"})
        self.assertEqual([r["start"] for r in rows if r["summary"] == "Stand-up"],
                         ["2027-03-22T08:00:00Z", "2027-03-29T07:00:00Z", "2027-04-05T07:00:00Z"])
        self.assertEqual(w.errors(), [])

    def open_chip(self, w, day, title):
        chip = w.wait(lambda: next((c for c in w.driver.find_elements(
            By.CSS_SELECTOR, f".cal-body [data-day='{day}'] .cal-event") if title in c.get_attribute("textContent")), None),
            f"{title} on {day}")
        chip.click()
        return w.wait(lambda: w.visible("dialog[open] input[name='summary']"), "the event dialog")

    def retype(self, w, name, text):
        field = w.find(f"dialog[open] input[name='{name}']")
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys(text)

    def test_an_opened_occurrence_saved_unchanged_or_retitled_changes_only_what_was_typed(self):
        w, vault = self.calendar_named_home()
        page_cmd(w, "fs_write", {"vault": vault, "path": "Calendar/Home/shift.ics", "text": SHIFT})
        page_cmd(w, "fs_write", {"vault": vault, "path": "Calendar/Home/late.ics", "text": LATE})
        for _ in range(3):  # from December 2026 to March 2027
            w.click(".cal-next")
        w.by_text(".cal-title", "2027")

        # The occurrence at the clock change: its own 30 minutes on the series' clock, and a
        # save with nothing changed writes nothing.
        self.open_chip(w, "2027-03-14", "night shift")
        self.assertEqual([value(w, "startDate"), value(w, "startTime"), value(w, "endTime")],
                         ["2027-03-12", "02:30", "03:00"])
        self.assertEqual(w.find("dialog[open] select[name='zone']").get_attribute("value"), "America/New_York")
        reminders = [Select(s).first_selected_option.text
                     for s in w.driver.find_elements(By.CSS_SELECTOR, "dialog[open] .cal-alarms select")]
        # As they stand for this occurrence: the absolute one two days and an hour before it.
        self.assertEqual(reminders, ["30 minutes before", "15 minutes before", "50 minutes after the start",
                                     "2940 minutes before"])
        w.screenshot("event-at-clock-change-opened")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the dialog closed")
        self.assertEqual(page_text(w, vault, "Calendar/Home/shift.ics"), SHIFT)
        rows = [r for r in page_cmd(w, "calendar_events", {"from": "2027-03-14", "to": "2027-03-15"})
                if r["id"] == "shift-1"]
        self.assertEqual([(r["start"], r["end"]) for r in rows], [("2027-03-14T07:30:00Z", "2027-03-14T08:00:00Z")])

        # A new title alone: the series keeps its times, and every reminder its lines.
        self.open_chip(w, "2027-03-13", "night shift")
        self.retype(w, "summary", "night shift (B)")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the dialog closed")
        text = page_text(w, vault, "Calendar/Home/shift.ics")
        self.assertIn("SUMMARY:night shift (B)\r\n", text)
        for kept in ("DTSTART;TZID=America/New_York:20270312T023000\r\n",
                     "DTEND;TZID=America/New_York:20270312T030000\r\n", SHIFT_ALARMS):
            self.assertIn(kept, text)

        # An overridden occurrence opens as itself; saved unchanged nothing is written, and
        # retitled only it changes.
        self.open_chip(w, "2027-03-03", "late daily (moved)")
        self.assertEqual([value(w, "startDate"), value(w, "startTime")], ["2027-03-03", "20:00"])
        self.assertFalse(w.find("dialog[open] select[name='repeat']").is_enabled())
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the dialog closed")
        self.assertEqual(page_text(w, vault, "Calendar/Home/late.ics"), LATE)
        self.open_chip(w, "2027-03-03", "late daily (moved)")
        self.retype(w, "summary", "late daily (moved again)")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: not w.visible("dialog[open]"), "the dialog closed")
        rows = page_cmd(w, "calendar_events", {"from": "2027-03-01", "to": "2027-03-08"})
        self.assertEqual(sorted(r["summary"] for r in rows if r["id"] == "late-1"),
                         ["late daily"] * 4 + ["late daily (moved again)"])
        text = page_text(w, vault, "Calendar/Home/late.ics")
        self.assertIn(LATE_MASTER, text)
        self.assertEqual(text.count("RRULE"), 1)
        self.assertEqual(w.errors(), [])

    def test_a_date_past_the_last_day_is_said_as_that_day(self):
        w, _ = self.calendar_named_home()
        w.click(".cal-new")
        w.type("dialog[open] input[name='summary']", "Far off")
        for all_day, last in ((True, "The last day an event can take is"), (False, "An event can end at the latest on")):
            if all_day:
                w.click("dialog[open] input[name='allDay']")
            self.retype(w, "startDate", "10000-01-01")
            w.click_text("dialog[open] button", "Save")
            error = w.by_text("dialog[open] .error-text", last)
            self.assertNotIn("year-month-day", error.text)
            self.assertEqual(w.driver.execute_script("return document.activeElement.name"), "startDate")
            if all_day:
                last_day = w.driver.execute_script(
                    "return new Intl.DateTimeFormat(undefined, { dateStyle: 'long' }).format(new Date(9999, 11, 30))")
                self.assertEqual(error.text, f"The last day an event can take is {last_day}.")
                w.screenshot("event-past-the-last-day")
                w.click("dialog[open] input[name='allDay']")
        self.assertEqual(w.errors(), [])


SHIFT_ALARMS = (
    "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT30M\r\nATTENDEE:mailto:ann@example.org\r\n"
    "SUMMARY:Shift soon\r\nDESCRIPTION:Bring the keys\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Leave now\r\nREPEAT:2\r\n"
    "DURATION:PT5M\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=END:PT20M\r\nDESCRIPTION:Write the log\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;VALUE=DATE-TIME:20270312T063000Z\r\nEND:VALARM\r\n")
SHIFT = (
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:shift-1\r\n"
    "DTSTAMP:20260101T000000Z\r\nDTSTART;TZID=America/New_York:20270312T023000\r\n"
    "DTEND;TZID=America/New_York:20270312T030000\r\nRRULE:FREQ=DAILY;COUNT=4\r\nSUMMARY:night shift\r\n"
    + SHIFT_ALARMS + "END:VEVENT\r\nEND:VCALENDAR\r\n")
LATE_MASTER = (
    "BEGIN:VEVENT\r\nUID:late-1\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270301T180000Z\r\n"
    "DTEND:20270301T190000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:late daily\r\nEND:VEVENT\r\n")
LATE = (
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + LATE_MASTER +
    "BEGIN:VEVENT\r\nUID:late-1\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID:20270303T180000Z\r\n"
    "DTSTART:20270303T200000Z\r\nDTEND:20270303T210000Z\r\nSUMMARY:late daily (moved)\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n")


if __name__ == "__main__":
    main()
