"""What the conflicts view says after both devices changed the same things, in the real
window: a page the server merged is named in a notice and in the view until seen, and an
event changed on both devices is named by its title and compared field by field."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from test_tasks import page_text, texts_of  # noqa: E402

EVENT_ID = "0b7c5a3e-9f1d-4c21-a2a8-1f7d2c9e6b10"
EVENT_PATH = f"Calendar/Home/{EVENT_ID}.ics"


def event(start="20261222T093000Z", location="Clinic"):
    return (
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
        f"UID:{EVENT_ID}\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Dentist\r\n"
        f"DTSTART:{start}\r\nDTEND:20261222T110000Z\r\nLOCATION:{location}\r\n"
        "ATTENDEE;CN=Ana Lima:mailto:ana@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
    )


PLAN = "# Plan\n\nline one\nline two\nline three\nline four\n"


class Merges(WindowTest):
    def edit(self, device, path, change):
        page = device.cmd("fs_read", {"vault": self.server.vault, "path": path})
        device.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": change(page["text"]),
                                "parentRev": page["entry"]["rev"]})

    def test_a_merged_page_said_and_an_event_compared_as_fields(self):
        vault = self.server.vault
        alpha, bravo = self.device("alpha"), self.device("bravo")
        for index, device in enumerate((alpha, bravo)):
            device.sign_in(self.server, index=index)
            device.keep_copy(vault)
        alpha.cmd("fs_write", {"vault": vault, "path": "Plan.md", "text": PLAN, "parentRev": 0})
        alpha.cmd("fs_write", {"vault": vault, "path": EVENT_PATH, "text": event(), "parentRev": 0})
        alpha.cmd("sync_now", {"vault": vault})
        bravo.cmd("sync_now", {"vault": vault})
        # Both devices change both: the page on different lines, the event in different fields.
        self.edit(bravo, "Plan.md", lambda t: t.replace("line one", "line one, from bravo"))
        self.edit(bravo, EVENT_PATH, lambda t: t.replace("LOCATION:Clinic", "LOCATION:Rua do Ouro 12"))
        bravo.cmd("sync_now", {"vault": vault})
        self.edit(alpha, "Plan.md", lambda t: t.replace("line four", "line four, from alpha"))
        self.edit(alpha, EVENT_PATH, lambda t: t.replace("DTSTART:20261222T093000Z", "DTSTART:20261222T100000Z"))

        # The window sends alpha's changes: the server merges the page and refuses the event.
        w = self.open_window(alpha)
        w.ready()
        w.find(".screen-body[data-screen='notes'] .tree")
        w.click_text(".status-button", "Sync now")
        notice = w.by_text(".toast", "“Plan” was changed here and on another device")
        self.assertIn("merged both edits", notice.text)
        w.wait(lambda: "from bravo" in page_text(w, vault, "Plan.md") and "from alpha" in page_text(w, vault, "Plan.md"),
               "both edits in the page")
        w.screenshot("merge-notice")

        w.click(".panel-tab[data-tab='conflicts']")
        merged = w.find(".question[data-question='merged']")
        self.assertIn("1 page merged by the server", merged.text)
        w.by_text(".merged-page", "Plan")
        copy = w.find(".conflict-copy[data-kind='event']")
        # Named by its title, not by the id its file is named after.
        w.wait(lambda: copy.text.startswith("Dentist"), "the event named by its title")
        self.assertNotIn(EVENT_ID, copy.find_element("css selector", "strong").text)
        w.screenshot("merge-and-event-in-conflicts")

        w.click(".conflict-copy[data-kind='event'] [data-choice='compare']")
        table = w.find("dialog[open] .record-compare")
        rows = {r[0]: r[1:] for r in w.driver.execute_script(
            "return [...document.querySelectorAll('dialog[open] .record-compare tbody tr')].map((r) =>"
            " [r.dataset.field, r.classList.contains('record-differs'), ...[...r.cells].slice(1).map((c) => c.textContent)])")}
        self.assertEqual(rows["Title"], [False, "Dentist", "Dentist"])
        self.assertEqual(rows["Starts"], [True, "2026-12-22 10:00 UTC", "2026-12-22 09:30 UTC"])
        self.assertEqual(rows["Place"], [True, "Clinic", "Rua do Ouro 12"])
        self.assertEqual(rows["People"], [False, "Ana Lima <ana@example.org>", "Ana Lima <ana@example.org>"])
        self.assertNotIn("<<<<<<<", table.text)
        self.assertNotIn("BEGIN:", table.text)
        w.screenshot("event-compared")
        w.click("dialog[open] [data-choice='mine']")
        w.wait(lambda: w.visible(".conflict-copy") is None, "the event settled")
        w.wait(lambda: "DTSTART:20261222T100000Z" in page_text(w, vault, EVENT_PATH), "this device's version kept")

        # Seen: the merge leaves the view, and the tab's count with it.
        w.click(".merged-page [data-choice='seen']")
        w.wait(lambda: w.visible(".question[data-question='merged']") is None, "the merge seen")
        w.wait(lambda: w.text_of(".panel-tab[data-tab='conflicts']") == "Conflicts", "the tab without a count")
        w.screenshot("conflicts-settled")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
