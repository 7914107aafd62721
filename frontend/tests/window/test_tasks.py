"""The tasks screen in the real window: the task lines of a page and a calendar to-do listed
together, filtered and grouped, a task ticked by a click and opened again by a key with the
page's line changed each time, a task whose line changed behind the list refused, and a
task opening its page."""

import json
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

# A command run through the page's own channel, for reading back what the window wrote
# while it runs (a second program on the same data folder would race it).
PAGE_CMD = """
const [name, args, done] = arguments;
window.nimbrel.invoke(name, { args }).then((v) => done(JSON.stringify(v)), (e) => done(JSON.stringify({error: String(e)})));
"""


def page_cmd(window, name, args):
    answer = json.loads(window.driver.execute_async_script(PAGE_CMD, name, args))
    if isinstance(answer, dict) and set(answer) == {"error"}:
        raise AssertionError(f"{name}: {answer['error']}")
    return answer


def from_palette(window, query):
    """Runs the command the palette finds for `query`, by keys alone."""
    window.keys(Keys.CONTROL, "k")
    box = window.find("dialog[open] .picker-input")
    window.keys(query)
    window.wait(lambda: box.get_attribute("value") == query, "the query typed")
    window.keys(Keys.ENTER)


def find_text(window, css, text):
    """The visible element matching css whose text holds `text`, read from the page: the
    driver reads clipped texts (an ellipsis) as empty."""
    return window.wait(lambda: window.driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])"
        " && e.getClientRects().length > 0) || null", css, text), f"{css} reading {text!r}")


def texts_of(window, css):
    return window.driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css)


def page_text(window, vault, path):
    return page_cmd(window, "fs_read", {"vault": vault, "path": path}).get("text", "")


TODO = """BEGIN:VCALENDAR\r
VERSION:2.0\r
PRODID:-//test//EN\r
BEGIN:VTODO\r
UID:milk-1\r
DTSTAMP:20260101T000000Z\r
SUMMARY:Buy milk\r
STATUS:NEEDS-ACTION\r
END:VTODO\r
END:VCALENDAR\r
"""


class Tasks(WindowTest):
    def test_tasks_listed_filtered_ticked_and_opened(self):
        today = datetime.now(timezone.utc).date()
        yesterday = today - timedelta(days=1)
        plan = (
            "# Plan\n\n"
            "## Calls\n"
            f"- [ ] Call Ana \U0001F4C5 {today.isoformat()} \u23EB\n"
            f"- [ ] Pay the rent \U0001F4C5 {yesterday.isoformat()}\n"
            "- [ ] Write the report #work\n"
            "- [x] Old chore \u2705 2026-01-02\n"
        )
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        alpha.cmd("fs_write", {"vault": vault, "path": "Plan.md", "text": plan})
        alpha.cmd("fs_write", {"vault": vault, "path": "Calendar/home/milk.ics", "text": TODO})
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        w.screen("tasks")
        w.by_text(".tasks-item", "Call Ana")
        todo = w.by_text(".tasks-item[data-kind='todo']", "Buy milk")
        self.assertIn("Calendar to-do", todo.text)
        # Read in one go: the list is painted again under the reader's feet.
        texts = lambda: w.driver.execute_script(
            "return [...document.querySelectorAll('.tasks-item .tasks-text')].map((e) => e.textContent)")
        self.assertNotIn("Old chore", texts())
        self.assertEqual(w.find(".tasks-count").text, "4 tasks")
        w.screenshot("tasks-by-page")

        # The filters the command takes (priority, tag) and the one the screen applies (due).
        priority = Select(w.by_text("label.tasks-filter", "Priority").find_element(By.CSS_SELECTOR, "select"))
        priority.select_by_value("high")
        w.wait(lambda: texts() == ["Call Ana"], "only the high-priority task")
        priority.select_by_value("")
        tag = w.find("input.tasks-tag")
        w.type(tag, "#work")
        w.wait(lambda: texts() == ["Write the report #work"], "only the tagged task")
        tag.send_keys(Keys.BACKSPACE * len("#work"))
        w.wait(lambda: len(texts()) == 4, "every open task again")
        due = Select(w.by_text("label.tasks-filter", "Due").find_element(By.CSS_SELECTOR, "select"))
        due.select_by_value("overdue")
        w.wait(lambda: texts() == ["Pay the rent"], "only the overdue task")
        due.select_by_value("today")
        w.wait(lambda: sorted(texts()) == ["Call Ana", "Pay the rent"], "today's and the overdue task")
        due.select_by_value("any")
        w.click_text(".segmented-label", "By due date")
        w.wait(lambda: w.driver.execute_script(
            "return [...document.querySelectorAll('.tasks-group-title')].map((e) => e.firstChild.textContent)")
               == ["Overdue", "Today", "No due date"], "the due-date groups")
        w.screenshot("tasks-by-due")
        w.click_text(".segmented-label", "By page")

        # Ticked by a click: the line on the page is ticked with today's date.
        box = w.by_text(".tasks-item", "Call Ana").find_element(By.CSS_SELECTOR, ".tasks-box")
        box.click()
        w.wait(lambda: f"- [x] Call Ana \U0001F4C5 {today.isoformat()} \u23EB \u2705" in page_text(w, vault, "Plan.md"),
               "the ticked line on the page")
        w.wait(lambda: "Call Ana" not in texts(), "the ticked task to leave the open list")

        # The done list, and opened again from the keyboard.
        w.click_text(".segmented-label", "Done")
        row = w.by_text(".tasks-item[data-state='done']", "Call Ana")
        w.screenshot("tasks-done")
        row.find_element(By.CSS_SELECTOR, ".tasks-box").send_keys(Keys.SPACE)
        w.wait(lambda: f"- [ ] Call Ana \U0001F4C5 {today.isoformat()} \u23EB\n" in page_text(w, vault, "Plan.md"),
               "the line opened again on the page")

        # The calendar to-do is ticked in its file.
        w.click_text(".segmented-label", "Open")
        w.by_text(".tasks-item[data-kind='todo']", "Buy milk").find_element(By.CSS_SELECTOR, ".tasks-box").click()
        w.wait(lambda: "STATUS:COMPLETED" in page_text(w, vault, "Calendar/home/milk.ics"), "the to-do completed")

        # A line changed behind the list is not ticked: the command refuses, the list reloads.
        stale = w.by_text(".tasks-item", "Write the report")
        current = page_text(w, vault, "Plan.md")
        page_cmd(w, "fs_write", {"vault": vault, "path": "Plan.md",
                                 "text": current.replace("Write the report #work", "Write the long report #work")})
        stale.find_element(By.CSS_SELECTOR, ".tasks-box").click()
        w.by_text(".toast[role=alert]", "Could not tick the task: this task changed")
        w.by_text(".tasks-item", "Write the long report")
        self.assertIn("- [ ] Write the long report #work", page_text(w, vault, "Plan.md"))
        w.screenshot("tasks-refused")
        w.click(".toast[role=alert] .icon-button")

        # A task opens its page at its line.
        w.driver.execute_script(
            "window.__opened = null; window.addEventListener('nimbrel:open-page', (e) => { window.__opened = e.detail; });")
        w.click(w.by_text(".tasks-item", "Pay the rent").find_element(By.CSS_SELECTOR, ".tasks-open"))
        w.find(".screen-body[data-screen='notes']")
        opened = w.driver.execute_script("return window.__opened")
        self.assertEqual(opened, {"vault": vault, "path": "Plan.md", "line": 5})
        self.assertEqual(w.errors(), [])

    def test_a_tick_taken_back_from_its_notice(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        plan = "# Plan\n\n- [ ] Call Ana #home\n- [ ] Pay the rent\n"
        alpha.cmd("fs_write", {"vault": vault, "path": "Plan.md", "text": plan})
        alpha.cmd("fs_write", {"vault": vault, "path": "Calendar/home/milk.ics", "text": TODO})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("tasks")

        # Ticked, then taken back: the page holds its line as before, done date and all gone.
        w.by_text(".tasks-item", "Call Ana").find_element(By.CSS_SELECTOR, ".tasks-box").click()
        notice = w.by_text(".tasks-undo", "Done: Call Ana")
        w.wait(lambda: "- [x] Call Ana" in page_text(w, vault, "Plan.md"), "the line ticked")
        w.wait(lambda: "Call Ana" not in w.text_of(".tasks-groups"), "the ticked task gone from the open list")
        w.screenshot("tasks-undo-offered")
        notice.find_element(By.CSS_SELECTOR, ".tasks-undo-button").click()
        w.wait(lambda: page_text(w, vault, "Plan.md") == plan, "the page as it was")
        w.by_text(".tasks-item", "Call Ana")
        self.assertIsNone(w.visible(".tasks-undo"))

        # A calendar to-do the same way, from the keyboard.
        w.by_text(".tasks-item[data-kind='todo']", "Buy milk").find_element(By.CSS_SELECTOR, ".tasks-box").click()
        w.wait(lambda: "STATUS:COMPLETED" in page_text(w, vault, "Calendar/home/milk.ics"), "the to-do completed")
        button = w.by_text(".tasks-undo", "Done: Buy milk").find_element(By.CSS_SELECTOR, ".tasks-undo-button")
        button.send_keys(Keys.ENTER)
        w.wait(lambda: "STATUS:NEEDS-ACTION" in page_text(w, vault, "Calendar/home/milk.ics"), "the to-do open again")
        w.by_text(".tasks-item[data-kind='todo']", "Buy milk")

        # An undo whose line changed meanwhile is refused, and the page keeps the newer line.
        w.by_text(".tasks-item", "Pay the rent").find_element(By.CSS_SELECTOR, ".tasks-box").click()
        notice = w.by_text(".tasks-undo", "Done: Pay the rent")
        w.wait(lambda: "- [x] Pay the rent" in page_text(w, vault, "Plan.md"), "the rent ticked")
        current = page_text(w, vault, "Plan.md")
        page_cmd(w, "fs_write", {"vault": vault, "path": "Plan.md", "text": current.replace("- [x] Pay the rent", "Paid the rent")})
        notice.find_element(By.CSS_SELECTOR, ".tasks-undo-button").click()
        w.by_text(".toast[role=alert]", "Could not undo")
        self.assertIn("Paid the rent", page_text(w, vault, "Plan.md"))
        w.screenshot("tasks-undo-refused")

    def test_long_list_drawn_a_window_at_a_time(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        for p in range(8):
            lines = "".join(f"- [ ] chore {p}-{k:02d}\n" for k in range(50))
            alpha.cmd("fs_write", {"vault": vault, "path": f"Lists/List {p}.md", "text": f"# List {p}\n\n{lines}"})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("tasks")
        w.wait(lambda: w.text_of(".tasks-count") == "400 tasks", "the 400 tasks counted")
        drawn = lambda: w.driver.execute_script("return document.querySelectorAll('.tasks-item').length")
        self.assertLess(drawn(), 100)
        self.assertIsNone(w.visible(".tasks-item[data-path='Lists/List 7.md'][data-line='52']"))
        w.screenshot("tasks-long-list-top")

        # Scrolled to the end, the last task stands drawn at the foot of the view.
        to_end = "const s = document.querySelector(\".screen-body[data-screen='tasks']\"); s.scrollTop = s.scrollHeight;"
        w.driver.execute_script(to_end)
        w.find(".tasks-item[data-path='Lists/List 7.md']")
        w.driver.execute_script(to_end)
        last = w.find(".tasks-item[data-path='Lists/List 7.md'][data-line='52']")
        self.assertLess(drawn(), 100)
        self.assertTrue(w.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect(), v = arguments[0].closest('.screen-body').getBoundingClientRect();"
            "return r.bottom <= v.bottom + 1 && r.bottom > v.bottom - 120", last), "the last row at the foot of the view")
        w.screenshot("tasks-long-list-end")
        last.find_element(By.CSS_SELECTOR, ".tasks-box").click()
        w.wait(lambda: "- [x] chore 7-49" in page_text(w, vault, "Lists/List 7.md"), "the last task ticked on its page")
        w.wait(lambda: w.text_of(".tasks-count") == "399 tasks", "the ticked task gone from the open list")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
