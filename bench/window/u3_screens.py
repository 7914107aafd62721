"""The chat and messages screens in the real window, measured in the page.

  chat_text_ms_p95      a streamed answer: from each chat event's arrival in the page to the
                        frame that shows its text; 95th percentile of 300 steps. Goal: <= 50.
  chat_text_ms_max      the same, the slowest step; reported.
  chat_again_ms_p95     the same for a second answer in the same conversation, once the window
                        has shown one; reported.
  chat_frame_gap_ms_max the longest time without a frame in the page meanwhile; reported (a
                        frame the program does not give the page delays every step alike).
  text_floor_ms_p95     the display's own floor for the same: a box in the same window that only
                        has a word appended every 5 ms, 300 times; from each append to the frame
                        after it, 95th percentile; reported.
  open_at_end_ms        a conversation of 10,000 messages: from the click on it to the frame
                        that shows its newest message at the end of the view; median of 5.
                        Goal: <= 300.
  scroll_back_frame_p95 scrolling back by 120 px a frame for 600 frames, earlier pages loading
                        on the way: the 95th percentile of the frame intervals, in ms. Goal: <= 34
                        (30 frames a second).
  idle_frame_p95        the frame interval with nothing to do, for comparison; reported.
  scroll_loaded_frame_p95  the same scrolling forward again through the messages loaded, in ms.
                        Goal: <= 34.
  scroll_floor_frame_p95   the display's own floor for it: the messages in the page copied into a
                        still list of the same look over the scroller, scrolled the same way with
                        nothing else to do; reported.
  scroll_back_messages  how many messages the conversation held in the page's list after it;
                        reported.
  rendered_max          the most messages in the page at once while scrolling; reported.
  sent_shown_ms         from the Enter that sends to the frame that shows the message (before
                        the answer); median of 5. Goal: <= 50.
  sent_confirmed_ms     from the same Enter to the frame that shows it confirmed (messages_post
                        answered); median of 5; reported.

Run by nimbrel_bench_u3_screens, which sets the conversation up (see bench/u3_screens.cpp).
"""

import json
import os
import shutil
import statistics
import sys
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "frontend" / "tests" / "window"))
from nimbrel_window import Device, Keys, Window  # noqa: E402
from bench_report import report  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402

STEPS = 300
RUNS = 5


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


class Bob(Device):
    def environment(self):
        env = super().environment()
        env["NIMBREL_TUNNEL"] = "off"
        env["NIMBREL_RENDEZVOUS"] = "none"
        env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
        return env


def stream(deltas):
    chunks = [{"choices": [{"index": 0, "delta": {"content": d}}]} for d in deltas]
    chunks.append({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
                   "usage": {"prompt_tokens": 10, "completion_tokens": len(deltas)}})
    return "".join("data: " + json.dumps(c) + "\n\n" for c in chunks) + "data: [DONE]\n\n"


# In the page: each chat text step's arrival, through the same bridge the front end listens
# on, and the first frame after which the live answer holds all text up to that step.
WATCH_CHAT = """
const steps = [];
const frames = [];
window.__u3chat = steps;
window.__u3frames = frames;
let expected = 0;
window.nimbrel.listen('nimbrel://event', (p) => {
  if (p && p.type === 'chat' && p.step && p.step.kind === 'text') {
    expected += String(p.step.text).replace(/\\s+/g, '').length;
    steps.push({ at: performance.now(), length: expected, shown: null });
  }
});
const look = () => {
  const all = document.querySelectorAll('.chat-messages .chat-assistant .chat-text');
  // A later answer: the running turn's text while it runs (the answers before it are in
  // the page too), the stored answer once it has taken its place.
  const running = AGAIN && document.querySelector('.chat-messages .chat-live');
  const live = running ? running.querySelector('.chat-text') : all[all.length - 1];
  const have = live ? live.textContent.replace(/\\s+/g, '').length : 0;
  const now = performance.now();
  frames.push(now);
  for (const s of steps) if (s.shown === null && have >= s.length) s.shown = now;
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""

# Waits, in the page, until the check (a function body) holds, then answers the time of the
# frame after it.
WAIT_FRAME = """
const done = arguments[arguments.length - 1];
const check = () => { CHECK };
const started = performance.now();
const tick = () => {
  if (check()) return requestAnimationFrame(() => done(performance.now()));
  if (performance.now() - started > 60000) return done(null);
  requestAnimationFrame(tick);
};
tick();
"""

IDLE_FRAMES = """
const done = arguments[arguments.length - 1];
const intervals = [];
let last = performance.now();
const step = (now) => {
  intervals.push(now - last);
  last = now;
  if (intervals.length < 120) requestAnimationFrame(step); else done(intervals);
};
requestAnimationFrame(step);
"""

TEXT_FLOOR = """
const done = arguments[arguments.length - 1];
const box = document.createElement('div');
box.className = 'markdown';
box.style.cssText = 'position:fixed;left:320px;top:120px;width:720px;height:500px;overflow:hidden;z-index:9999;background:var(--bg);color:var(--fg)';
document.body.append(box);
const lags = [];
let waiting = [];
const look = () => {
  const now = performance.now();
  for (const at of waiting) lags.push(now - at);
  waiting = [];
  if (lags.length < 300) return requestAnimationFrame(look);
  box.remove();
  done(lags);
};
requestAnimationFrame(look);
let i = 0;
const add = () => {
  box.append(document.createTextNode(`word${i} `));
  waiting.push(performance.now());
  if (++i < 300) setTimeout(add, 5);
};
setTimeout(add, 5);
"""

SCROLL_FLOOR = """
const done = arguments[arguments.length - 1];
const real = document.querySelector('.messages-scroll');
const box = real.getBoundingClientRect();
const still = real.cloneNode(false);
still.removeAttribute('role');
still.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:9999;background:var(--bg)`;
const items = real.querySelector('.messages-items').cloneNode(false);
items.style.padding = '0';
const shown = [...real.querySelectorAll('.messages-item')];
while (items.childElementCount < 1200) for (const el of shown) items.append(el.cloneNode(true));
still.append(items);
document.body.append(still);
still.scrollTop = still.scrollHeight;
const intervals = [];
let last = null;
const step = (now) => {
  if (last !== null) intervals.push(now - last);
  last = now;
  still.scrollTop = Math.max(0, still.scrollTop - 120);
  if (intervals.length < 600) return requestAnimationFrame(step);
  still.remove();
  done(intervals);
};
requestAnimationFrame(() => requestAnimationFrame(step));
"""

SCROLL_BACK = """
const done = arguments[arguments.length - 1];
const by = -120;
const s = document.querySelector('.messages-scroll');
const intervals = [];
let last = performance.now();
let frames = 0;
let rendered = 0;
const step = (now) => {
  intervals.push(now - last);
  last = now;
  rendered = Math.max(rendered, document.querySelectorAll('.messages-item').length);
  s.scrollTop = Math.max(0, s.scrollTop + by);
  if (++frames < 600) return requestAnimationFrame(step);
  const first = document.querySelector('.messages-item');
  done({ intervals, rendered, loaded: Number(first ? first.getAttribute('aria-setsize') : 0) });
};
requestAnimationFrame(step);
"""


def main():
    server = os.environ["U3_SERVER"]
    conversation = os.environ["U3_CONVERSATION"]
    messages = int(os.environ["U3_MESSAGES"])
    device = Bob(os.environ["U3_ROOT"], "bob")
    results = {}
    shots = Path(os.environ["NIMBREL_SCREENSHOTS"])
    shutil.rmtree(shots, ignore_errors=True)  # this run's pictures only
    w = Window(device, shots)
    try:
        w.ready()
        # The scrolling runs take as many frames as they take on a loaded machine.
        w.driver.set_script_timeout(300)
        run = lambda script, *args: w.driver.execute_script(script, *args)
        # The page allows no eval: the check goes into the script's text.
        frame_when = lambda check: w.driver.execute_async_script(WAIT_FRAME.replace("CHECK", check))

        # A streamed answer from the device's model.
        words = [f"word{i} " for i in range(STEPS)]
        body = json.dumps({"path": "/v1/chat/completions", "replies": [stream(words), stream(words)]}).encode()
        urllib.request.urlopen(urllib.request.Request(server + "/testing/model/script", data=body, method="POST",
                                                      headers={"Content-Type": "application/json"}), timeout=30).read()
        w.screen("assistant")
        w.wait(lambda: "This device (m1)" in (w.text_of(".chat-new-endpoint") or ""), "the device's model")
        w.click(".chat-new")
        w.find(".chat-input")
        run(WATCH_CHAT.replace("AGAIN", "false"))
        w.type(".chat-input", "tell me a long story")
        w.keys(Keys.ENTER)
        w.wait(lambda: run("return window.__u3chat.length >= arguments[0] && window.__u3chat.every(s => s.shown !== null)",
                           STEPS), "every streamed step on screen")
        lags = run("return window.__u3chat.map(s => s.shown - s.at)")
        # The longest the page went without a frame while the answer streamed in.
        gaps = run("const s = window.__u3chat, f = window.__u3frames.filter(t => t >= s[0].at && t <= s[s.length - 1].shown);"
                   "return f.slice(1).map((t, i) => t - f[i]);")
        results["chat_frame_gap_ms_max"] = (max(gaps) if gaps else 0.0, None)
        results["chat_text_ms_p95"] = (p95(lags), 50)
        results["chat_text_ms_max"] = (max(lags), None)
        w.screenshot("streamed-answer")
        # The second answer, once the first is stored and the composer takes text again.
        w.wait(lambda: run("return !document.querySelector('.chat-live') && !document.querySelector('.chat-send').disabled"),
               "the first answer stored")
        run(WATCH_CHAT.replace("AGAIN", "true"))
        w.type(".chat-input", "and another one")
        w.keys(Keys.ENTER)
        w.wait(lambda: run("return window.__u3chat.length >= arguments[0] && window.__u3chat.every(s => s.shown !== null)",
                           STEPS), "every step of the second answer on screen")
        results["chat_again_ms_p95"] = (p95(run("return window.__u3chat.map(s => s.shown - s.at)")), None)
        w.screenshot("second-answer")
        results["text_floor_ms_p95"] = (p95(w.driver.execute_async_script(TEXT_FLOOR)), None)

        # The long conversation opened at its end, each time from another screen.
        newest = f"message {messages - 1}"
        opened = []
        for i in range(RUNS):
            w.screen("assistant")
            w.screen("messages")
            w.find(f".messages-conversation[data-conversation='{conversation}']")
            run("window.__u3click = null; document.addEventListener('click', (e) => { window.__u3click = e.timeStamp; },"
                " { capture: true, once: true });")
            # The list may be painted again under the driver: the button is looked up afresh.
            for _ in range(50):
                try:
                    w.find(f".messages-conversation[data-conversation='{conversation}']").click()
                    break
                except StaleElementReferenceException:
                    time.sleep(0.05)
            shown = frame_when(
                "const s = document.querySelector('.messages-scroll');"
                f"return !!s && [...document.querySelectorAll('.messages-text')].some(e => e.textContent === {json.dumps(newest)})"
                " && s.scrollHeight - s.scrollTop - s.clientHeight < 2;")
            if shown is None:
                raise AssertionError("the newest message never showed at the end")
            opened.append(shown - run("return window.__u3click"))
        results["open_at_end_ms"] = (statistics.median(opened), 300)
        w.screenshot("opened-at-end")

        # What a frame costs here with nothing to do: the display is virtual and the machine shared.
        idle = w.driver.execute_async_script(IDLE_FRAMES)
        results["idle_frame_p95"] = (p95(idle[1:]), None)
        back = w.driver.execute_async_script(SCROLL_BACK)
        results["scroll_back_frame_p95"] = (p95(back["intervals"][1:]), 34)
        results["scroll_back_messages"] = (back["loaded"], None)
        results["rendered_max"] = (back["rendered"], None)
        w.screenshot("scrolled-back")
        # Down again through what is loaded: the list alone, no page to wait for.
        forward = w.driver.execute_async_script(SCROLL_BACK.replace("const by = -120;", "const by = 120;"))
        results["scroll_loaded_frame_p95"] = (p95(forward["intervals"][1:]), 34)
        results["scroll_floor_frame_p95"] = (p95(w.driver.execute_async_script(SCROLL_FLOOR)), None)

        # Messages sent: shown at once, confirmed when messages_post answers.
        shown_ms, confirmed_ms = [], []
        field = w.find(".messages-input")
        for i in range(RUNS):
            text = f"sent from the bench {i}"
            w.type(field, text)
            run("window.__u3enter = null; const f = document.querySelector('.messages-input');"
                "f.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__u3enter = e.timeStamp; },"
                " { capture: true, once: true });")
            w.keys(Keys.ENTER)
            item = ("const m = [...document.querySelectorAll('.messages-mine')].find(e => e.querySelector('.messages-text')"
                    f"?.textContent === {json.dumps(text)});")
            pending = frame_when(item + "return !!m;")
            confirmed = frame_when(item + "return !!m && m.dataset.state === 'sent';")
            enter = run("return window.__u3enter")
            if pending is None or confirmed is None or enter is None:
                raise AssertionError(f"message {i} was not shown and confirmed")
            shown_ms.append(pending - enter)
            confirmed_ms.append(confirmed - enter)
        results["sent_shown_ms"] = (statistics.median(shown_ms), 50)
        results["sent_confirmed_ms"] = (statistics.median(confirmed_ms), None)
        w.screenshot("sent-and-confirmed")
        errors = w.errors()
        if errors:
            print(f"u3_screens: the window reported errors: {errors}")
    finally:
        w.close()

    return report(results)


if __name__ == "__main__":
    sys.exit(main())
