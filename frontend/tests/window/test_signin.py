"""A server provider's sign-in in the real window, against the fake server's sign-in tool: its
terminal relayed into the dialog, keys typed there reaching the tool, the pane's size following
the window, the browser coming back to this device ("Signed in"), a pasted address refused and a
pasted code taken, the session closed with the dialog, and the sign-in ended on the server."""

import json
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402

ROW = "section[data-place]:not([data-place='device']) .provider[data-provider='cc']"


class Signin(WindowTest):
    def tool(self):
        """What the fake sign-in tool received and announced."""
        with urllib.request.urlopen(self.server.url + "/_fake/signin", timeout=30) as answer:
            return json.loads(answer.read())

    def shows(self, w, css, text):
        w.wait(lambda: w.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])]"
            ".some(e => e.getClientRects().length > 0 && e.textContent.includes(arguments[1]))", css, text),
            f"{css} reading {text!r}")

    def terminal_text(self, w):
        return w.driver.execute_script("return document.querySelector('dialog[open] .xterm-rows')?.textContent ?? ''")

    def resizes(self):
        return [tuple(int(n) for n in r.split(" ")[1].split("x")) for r in self.tool()["received"] if r.startswith("resize ")]

    def open_signin(self, w):
        w.click_text(f"{ROW} button", "Sign in…")
        w.wait(lambda: "Sign in to continue." in self.terminal_text(w), "the tool's first line in the terminal")
        self.shows(w, "dialog[open] .signin-status", "Finish the sign-in in the browser")

    def test_terminal_browser_callback_pasted_code_and_end(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        token = self.server.devices[0][1]
        request = urllib.request.Request(
            self.server.url + "/api/v1/providers/cc", method="PUT",
            data=json.dumps({"id": "cc", "owner": "tester@01HZX3Q7N7B0V5Y8K4W2C6M9AC", "adapter": "openai",
                             "defaultModel": "big"}).encode(),
            headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
        urllib.request.urlopen(request, timeout=30).read()

        w = self.open_window(alpha)
        w.ready()
        w.screen("providers")
        self.shows(w, ROW, "cc")
        self.open_signin(w)
        tool = self.tool()
        self.assertEqual(tool["opened"], 1)
        # The address as announced, offered for the browser; the listener is up.
        self.shows(w, "dialog[open] .signin-url", tool["url"])
        self.shows(w, "dialog[open] .signin-status", "this window hears when it comes back")
        # The session opened at the pane's size.
        first = self.resizes()[0]
        self.assertGreater(first[0], 20)
        self.assertGreater(first[1], 5)
        w.screenshot("signin-terminal")

        # Keys typed into the terminal reach the tool as terminal input, Enter as a carriage return.
        w.keys("y")
        w.keys("es")
        w.keys(Keys.ENTER)
        w.wait(lambda: "".join(r[6:] for r in self.tool()["received"] if r.startswith("input ")) == "7965730d",
               "the typed keys at the tool")

        # A narrower window makes a narrower pane, and the tool is told.
        try:
            w.driver.set_window_size(560, 760)
            resized = True
        except Exception:  # a window manager that refuses the size leaves the pane as it is
            resized = False
        if resized:
            w.wait(lambda: self.resizes()[-1][0] < first[0], "the tool told of the narrower pane")

        # The browser comes back to the callback address on this device.
        query = f"code={tool['code']}&state={tool['state']}"
        with urllib.request.urlopen(f"http://127.0.0.1:{tool['port']}/callback?{query}", timeout=30) as page:
            self.assertIn("Signed in", page.read().decode())
        w.wait_text("dialog[open] .signin-status", "Signed in")
        self.assertEqual(w.driver.execute_script("return document.querySelector('dialog[open] .signin-status').dataset.state"),
                         "signed-in")
        self.assertIn(f"callback {query}", self.tool()["received"])
        w.screenshot("signed-in")
        w.click("dialog[open] .signin-close")
        w.wait(lambda: self.tool()["received"][-1] == "close", "the session closed with the dialog")
        if resized:
            w.driver.set_window_size(1280, 860)

        # A second sign-in: the browser cannot reach this device, so the user pastes what it showed.
        self.open_signin(w)
        tool = self.tool()
        self.assertEqual(tool["opened"], 2)
        w.type("dialog[open] .signin-paste", f"http://127.0.0.1:{tool['port']}/callback?code={tool['code']}&state=wrong")
        w.keys(Keys.ENTER)
        self.shows(w, "dialog[open] .signin-status", "Sign-in failed: the code or state does not match, status 400")
        w.screenshot("pasted-address-refused")
        w.type("dialog[open] .signin-paste", f"  {tool['code']}  ")
        w.keys(Keys.ENTER)
        self.shows(w, "dialog[open] .signin-status", "Code sent")
        w.wait(lambda: f"code {tool['code']}" in self.tool()["received"], "the code at the tool")
        self.assertEqual(w.driver.execute_script("return document.querySelector('dialog[open] .signin-paste').value"), "")
        self.assertEqual(w.errors(), [])
        w.screenshot("pasted-code")
        # Escape closes the dialog and the session with it.
        w.click("dialog[open] .signin-paste")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the dialog to close")
        w.wait(lambda: self.tool()["received"][-1] == "close", "the second session closed")

        # The sign-in ended on the server, after the question.
        w.click_text(f"{ROW} button", "End sign-in")
        w.click_text("dialog[open] button", "End sign-in")
        w.by_text(".toast[role=status]", "Ended the sign-in of cc")
        self.assertEqual(self.tool()["ended"], ["cc"])
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
