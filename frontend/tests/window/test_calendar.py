"""The calendar screen in the real window: a calendar created and renamed, a weekly event
made in the dialog, dragged to the next day and found there in the weeks after, hidden with
its calendar, moved again from the keyboard, and deleted."""

import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path
from zoneinfo import ZoneInfo

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402
from test_tasks import find_text, page_cmd, page_text, texts_of  # noqa: E402


def clock(w, hour, minute=0):
    """The hour as the window's locale writes it (12- or 24-hour), its spaces unbroken."""
    return w.driver.execute_script(
        "return new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' })"
        ".format(new Date(2000, 0, 1, arguments[0], arguments[1])).replace(/\\s/g, '\\u00a0')", hour, minute)


def chips_on(w, day):
    return texts_of(w, f".cal-body [data-day='{day}'] .cal-event")


class Calendar(WindowTest):
    def test_a_first_event_offers_its_calendar(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("calendar")
        w.find(".cal-month")

        # No calendar yet: "New event" asks for one, and the event dialog opens in it.
        w.click(".cal-new")
        w.by_text("dialog[open] .cal-lead", "there is none yet")
        w.screenshot("calendar-offered")
        w.type("dialog[open] input[name='name']", "Home")
        w.keys(Keys.ENTER)
        summary = w.wait(lambda: w.visible("dialog[open] input[name='summary']"), "the event dialog")
        calendar = Select(w.find("dialog[open] select[name='calendar']"))
        self.assertEqual(calendar.first_selected_option.text.split(" ")[0], "Home")
        summary.send_keys("Dentist")
        w.screenshot("calendar-first-event")
        w.click_text("dialog[open] button", "Save")
        today = datetime.now(timezone.utc).date()
        w.wait(lambda: any("Dentist" in t for t in chips_on(w, today.isoformat())), "the event on today")
        event_id = w.find(".cal-event[data-id]").get_attribute("data-id")
        self.assertIn("SUMMARY:Dentist", page_text(w, vault, f"Calendar/Home/{event_id}.ics"))

        self.assertEqual(w.errors(), [])

    def test_recurring_event_created_moved_and_found_in_the_next_weeks(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("calendar")
        w.find(".cal-month")

        # A calendar of its own, with a colour.
        w.click(".cal-create")
        w.type("dialog[open] input[name='name']", "Home")
        w.click_text("dialog[open] button", "Create")
        find_text(w, ".cal-item-name", "Home")
        self.assertIn("displayName: Home", page_text(w, vault, "Calendar/Home/calendar.yaml"))
        # The notice goes by itself; the shots after it show the screen without it.
        w.wait(lambda: not any("created" in t for t in texts_of(w, ".toast")), "the notice gone")

        # A weekly event on today, at the hour the dialog offers.
        today = datetime.now(timezone.utc).date()
        tomorrow = today + timedelta(days=1)
        w.click(".cal-new")
        # It opens at its top, the title field focused and whole under the heading.
        w.wait(lambda: w.driver.execute_script(
            "const t = document.activeElement, b = document.querySelector('dialog[open] .dialog-body');"
            "const head = document.querySelector('dialog[open] .dialog-title').getBoundingClientRect();"
            "return t?.name === 'summary' && b.scrollTop === 0 && t.getBoundingClientRect().top >= head.bottom"),
            "the dialog at its top")
        # The hour it offers; the time field itself keeps the engine's own form and takes any minute.
        self.assertEqual(w.find("dialog[open] input[name='startTime']").get_attribute("value"), "09:00")
        w.type("dialog[open] input[name='summary']", "Standup")
        Select(w.find("dialog[open] select[name='repeat']")).select_by_value("WEEKLY")
        w.click_text("dialog[open] button", "Add a reminder")
        w.type("dialog[open] input[name='location']", "Room 2")
        # The driver scrolled the field into view to type; the shot shows the dialog from its top.
        w.driver.execute_script(
            "const t = document.querySelector('dialog[open] input[name=summary]');"
            "for (let e = t.parentElement; e && e.tagName !== 'BODY'; e = e.parentElement) e.scrollTop = 0;"
            "t.focus({ preventScroll: true })")
        w.wait(lambda: w.driver.execute_script(
            "const t = document.querySelector('dialog[open] input[name=summary]');"
            "return t.getBoundingClientRect().top >= document.querySelector('dialog[open] .dialog-title').getBoundingClientRect().bottom"),
            "the title field whole under the heading")
        w.screenshot("calendar-new-event")
        w.click_text("dialog[open] button", "Save")
        w.wait(lambda: any("Standup" in t for t in chips_on(w, today.isoformat())), "the event on today")
        # Once a week to the end of the month's grid.
        cells = w.driver.find_elements(By.CSS_SELECTOR, ".cal-month [data-day]")
        last = datetime.strptime(cells[-1].get_attribute("data-day"), "%Y-%m-%d").date()
        weekly = [today + timedelta(days=7 * n) for n in range(7) if today + timedelta(days=7 * n) <= last]
        w.wait(lambda: [d for d in weekly if any("Standup" in t for t in chips_on(w, d.isoformat()))] == weekly,
               "the event every week of the grid")
        event_id = w.find(".cal-event[data-id]").get_attribute("data-id")
        text = page_text(w, vault, f"Calendar/Home/{event_id}.ics")
        self.assertIn("RRULE:FREQ=WEEKLY", text)
        self.assertIn(f"DTSTART:{today.strftime('%Y%m%d')}T090000Z", text)
        self.assertIn("TRIGGER:-PT15M", text)
        w.screenshot("calendar-month")

        # Dragged to the next day: the whole series moves.
        chip = find_text(w, f".cal-body [data-day='{today.isoformat()}'] .cal-event", "Standup")
        target = w.find(f".cal-body [data-day='{tomorrow.isoformat()}']")
        ActionChains(w.driver).click_and_hold(chip).move_by_offset(12, 4).move_to_element(target).move_by_offset(0, 20) \
            .release().perform()
        w.wait(lambda: any("Standup" in t for t in chips_on(w, tomorrow.isoformat()))
               and not any("Standup" in t for t in chips_on(w, today.isoformat())), "the event on the next day")
        w.wait(lambda: f"DTSTART:{tomorrow.strftime('%Y%m%d')}T090000Z" in page_text(w, vault, f"Calendar/Home/{event_id}.ics"),
               "the moved start in the file")
        self.assertIsNone(w.visible("dialog[open]"))

        # The weeks after: the week view two weeks on, and the agenda.
        w.click("label[data-view='week']")
        w.find(".cal-week")
        w.click(".cal-next")
        w.click(".cal-next")
        shown_week = today + timedelta(days=14)
        later = shown_week - timedelta(days=shown_week.weekday()) + timedelta(days=tomorrow.weekday())
        w.wait(lambda: any("Standup" in t for t in chips_on(w, later.isoformat())), "the event two weeks on")
        self.assertEqual(texts_of(w, ".cal-hour-label")[9], clock(w, 9))
        self.assertTrue(any(t.startswith(clock(w, 9)) for t in chips_on(w, later.isoformat())))
        w.screenshot("calendar-week-later")
        w.click_text(".cal-toolbar button", "Today")
        w.click("label[data-view='agenda']")
        w.find(".cal-agenda")
        days = w.driver.execute_script("return [...document.querySelectorAll('.cal-agenda-day')]"
                                       ".filter((s) => s.textContent.includes('Standup')).map((s) => s.dataset.day)")
        expected = [(tomorrow + timedelta(days=7 * n)).isoformat() for n in range(5)
                    if tomorrow + timedelta(days=7 * n) < today + timedelta(days=30)]
        self.assertEqual(days, expected)
        w.screenshot("calendar-agenda")

        # Hidden with its calendar, and shown again.
        w.click("label[data-view='month']")
        box = w.find(".cal-item[data-calendar='Home'] input[type=checkbox]")
        box.click()
        w.wait(lambda: not w.driver.find_elements(By.CSS_SELECTOR, ".cal-event"), "the events hidden")
        w.screenshot("calendar-hidden")
        w.click(".cal-item[data-calendar='Home'] input[type=checkbox]")
        find_text(w, ".cal-event", "Standup")

        # Renamed.
        w.click(".cal-item[data-calendar='Home'] .cal-rename")
        w.type("dialog[open] input", "Family")
        w.keys(Keys.ENTER)
        find_text(w, ".cal-item-name", "Family")
        self.assertIn("displayName: Family", page_text(w, vault, "Calendar/Home/calendar.yaml"))

        # Moved back a day from the keyboard.
        chip = find_text(w, f".cal-body [data-day='{tomorrow.isoformat()}'] .cal-event", "Standup")
        chip.send_keys(Keys.ALT, Keys.ARROW_LEFT)
        w.wait(lambda: any("Standup" in t for t in chips_on(w, today.isoformat())), "the event back on today")

        # Opened and deleted.
        find_text(w, f".cal-body [data-day='{today.isoformat()}'] .cal-event", "Standup").click()
        self.assertEqual(w.find("dialog[open] input[name='location']").get_attribute("value"), "Room 2")
        self.assertEqual(w.find("dialog[open] input[name='startDate']").get_attribute("value"), today.isoformat())
        w.screenshot("calendar-edit")
        w.click("dialog[open] .cal-delete")
        w.click_text("dialog[open] button", "Delete")
        w.wait(lambda: not w.driver.find_elements(By.CSS_SELECTOR, ".cal-event"), "the event deleted")
        self.assertNotIn("Standup", " ".join(texts_of(w, ".cal-event")))

        # An event written in a zone of its own shows in local time, its own zone on hover.
        day = today.strftime("%Y%m%d")
        page_cmd(w, "fs_write", {"vault": vault, "path": "Calendar/Home/berlin.ics", "text": (
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:berlin-1\r\n"
            f"DTSTAMP:20260101T000000Z\r\nDTSTART;TZID=Europe/Berlin:{day}T100000\r\n"
            f"DTEND;TZID=Europe/Berlin:{day}T110000\r\nSUMMARY:Call Berlin\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")})
        w.click_text(".cal-toolbar button", "Today")
        chip = find_text(w, f".cal-body [data-day='{today.isoformat()}'] .cal-event", "Call Berlin")
        # The window runs in UTC.
        utc = datetime(today.year, today.month, today.day, 10, tzinfo=ZoneInfo("Europe/Berlin")).astimezone(timezone.utc)
        self.assertIn(clock(w, utc.hour), chip.get_attribute("textContent"))
        ActionChains(w.driver).move_to_element(chip).perform()
        w.wait(lambda: "In its own zone (Europe/Berlin)" in (chip.get_attribute("title") or ""), "the event's own zone")
        self.assertIn(f"{today.isoformat()} {clock(w, 10)}–{clock(w, 11)}", chip.get_attribute("title"))
        self.assertEqual(w.errors(), [])

    def test_a_floating_time_is_on_this_devices_clock(self):
        """An event without a zone, in a calendar that names none, at 09:00 on the clock of a
        device in New York: headless and in the window."""
        alpha = self.device("alpha")
        environment = alpha.environment
        alpha.environment = lambda: {**environment(), "TZ": "America/New_York"}
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        home = alpha.cmd("calendar_create", {"vault": vault, "name": "Home"})
        alpha.cmd("fs_write", {"vault": vault, "path": f"Calendar/{home['id']}/floating.ics", "text": (
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:floating-1\r\n"
            "DTSTAMP:20260101T000000Z\r\nDTSTART:20270615T090000\r\nDTEND:20270615T100000\r\n"
            "SUMMARY:Floating standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")})
        rows = alpha.cmd("calendar_events", {"from": "2027-06-15", "to": "2027-06-16"})
        self.assertEqual([(r["start"], r["end"]) for r in rows], [("2027-06-15T13:00:00Z", "2027-06-15T14:00:00Z")])

        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("calendar")
        w.find(".cal-month")
        for _ in range(6):  # from December 2026 to June 2027
            w.click(".cal-next")
        chip = find_text(w, ".cal-body [data-day='2027-06-15'] .cal-event", "Floating standup")
        self.assertIn(clock(w, 9), chip.get_attribute("textContent"))
        w.screenshot("calendar-floating-on-device-clock")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
