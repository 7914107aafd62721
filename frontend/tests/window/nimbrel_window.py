"""The window tests' harness: the real nimbrel-desktop window, driven through WebKitGTK's
WebDriver as a user drives it (clicks and keys), against the one fake server.

ctest runs each test_*.py under `xvfb-run -a dbus-run-session` with these variables:
  NIMBREL_DESKTOP     the nimbrel-desktop-automated program (the desktop program built with
                      the automation switch these tests need)
  NIMBREL_PROGRAM     the nimbrel program (headless commands, for set-up and checks)
  NIMBREL_FAKESERVER  the nimbrel-fakeserver program
  NIMBREL_SCREENSHOTS the folder for the screenshots of this test file
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

__all__ = ["By", "Keys", "FakeServer", "Device", "Window", "WindowTest", "tool"]

# Sanitizer builds start slowly; nothing here measures speed.
WAIT = float(os.environ.get("NIMBREL_WINDOW_WAIT", "60"))


def need(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set: run through ctest")
    return value


class FakeServer:
    """nimbrel-fakeserver: one user ("tester") with a vault "Notes" and `devices` devices,
    each with a token. Serves until stop()."""

    def __init__(self, devices=2):
        self.process = subprocess.Popen(
            [need("NIMBREL_FAKESERVER"), "--devices", str(devices)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.devices = []  # (device id, token)
        device = None
        for line in self.process.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "url":
                self.url = value
            elif key == "user":
                self.user = value
            elif key == "vault":
                self.vault = value
            elif key == "device":
                device = value
            elif key == "token":
                self.devices.append((device, value))
            elif key == "rendezvous":
                break

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def with_run_environment(given):
    """`given` completed with the names of the run's set (NIMBREL_TEST_CARRY, which ctest's
    set-up fills: the home, every XDG folder, the runtime folder, the graphics library's cache,
    the run's marks) that it leaves out, as testing/run_environment.h completes a C++ test's:
    a run value beneath the run's folder of a name `given` sets moves beneath the given one."""
    carried = os.environ.get("NIMBREL_TEST_CARRY", "").split()
    out = dict(given)
    for name in carried:
        if name in given or name not in os.environ:
            continue
        value, longest = os.environ[name], ""
        for other in carried:
            base = os.environ.get(other, "")
            if other in given and base.startswith("/") and len(base) > len(longest) and \
                    (value == base or value.startswith(base + "/")):
                longest, out[name] = base, given[other] + value[len(base):]
        if not longest:
            out[name] = value
    return out


class Device:
    """One device's data folder, keychain and home, and its headless commands."""

    def __init__(self, root, name):
        self.name = name
        self.home = Path(root) / name
        self.data = self.home / "data"
        self.keychain = self.home / "keychain.json"
        self.data.mkdir(parents=True, exist_ok=True)

    def environment(self):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.home),
            "NIMBREL_KEYCHAIN": f"file:{self.keychain}",
            "NIMBREL_APP_DATA": str(self.data),
            "XDG_DATA_HOME": str(self.home / "xdg-data"),
            "XDG_CONFIG_HOME": str(self.home / "xdg-config"),
            "XDG_CACHE_HOME": str(self.home / "xdg-cache"),
            "XDG_STATE_HOME": str(self.home / "xdg-state"),
            # No accessibility bridge: its bus launcher and bus would outlive the test's bus.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "TZ": "UTC",
            "LANG": "C.UTF-8",
        }
        # The sanitizers' options carry the suppressions of a sanitizer build's test run, and
        # the web engine's signal the thread sanitizer's run chooses (testing/CMakeLists.txt);
        # NIMBREL_RENDERING lets a run force the web view's painting either way.
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "JSC_SIGNAL_FOR_GC", "NIMBREL_RENDERING",
                     "TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return with_run_environment(env)

    def sign_in(self, server, index=0, onboarded=True, prefs=None):
        """The settings and token a finished sign-in leaves: this device is server
        device `index` of the fake server's user."""
        device_id, token = server.devices[index]
        record = {
            "deviceName": self.name,
            "onboarded": onboarded,
            "servers": [{"url": server.url, "serverId": "01HZX3Q7N7B0V5Y8K4W2C6M9AC", "name": "home",
                         "username": "tester", "deviceId": device_id}],
        }
        record.update(prefs or {})
        (self.data / "prefs.json").write_text(json.dumps(record))
        keys = json.loads(self.keychain.read_text()) if self.keychain.exists() else {}
        keys[f"token:{server.url}"] = token
        self.keychain.write_text(json.dumps(keys))
        os.chmod(self.keychain, 0o600)

    def write_prefs(self, record):
        (self.data / "prefs.json").write_text(json.dumps(record))

    def keep_copy(self, vault, path=None):
        """A copy of the server's vault on this device (the list is fetched first, as the
        window does)."""
        self.cmd("vaults_list")
        args = {"vault": vault}
        if path:
            args["path"] = str(path)
        return self.cmd("vault_add_copy", args)

    def cmd(self, name, args=None, timeout=120):
        """Runs one command headless; answers its JSON value (a failed command raises)."""
        done = subprocess.run([need("NIMBREL_PROGRAM"), "--cmd", name, json.dumps(args or {})],
                              env=self.environment(), capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"{self.name} {name}: exit {done.returncode}\n{done.stdout}{done.stderr}")
        # Headless commands may print lines of their own before the answer.
        lines = [l for l in done.stdout.splitlines() if l.strip()]
        return json.loads(lines[-1]) if lines else None


def end_process(pid, grace=20):
    """Asks the process to end, then makes it."""
    def alive():
        try:
            os.kill(pid, 0)
        except OSError:
            return False
        try:  # a zombie has ended
            return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
        except (OSError, IndexError):
            return False
    def signal_it(number):
        try:
            os.kill(pid, number)
        except ProcessLookupError:  # it ended between the look and the signal
            pass
    if not alive():
        return
    signal_it(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while alive() and time.monotonic() < deadline:
        time.sleep(0.1)
    if alive():
        signal_it(signal.SIGKILL)


def bus_processes(home):
    """The session bus a program of its own bus ran on, and what that bus started (the
    accessibility bus among them), by the device's home in their environment: ending the
    program's bus runner leaves them running."""
    found = []
    marker = f"HOME={home}".encode()
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if proc.joinpath("comm").read_text().strip() not in BUS_PROGRAMS:
                continue
            if marker in proc.joinpath("environ").read_bytes().split(b"\0"):
                found.append(int(proc.name))
        except OSError:
            continue
    return found


BUS_PROGRAMS = {"dbus-run-session", "dbus-daemon", "at-spi-bus-laun", "at-spi2-registr"}  # as /proc cuts them


def tool(name):
    """The path of an outside program the test drives (xdotool, xclip, xwininfo)."""
    found = shutil.which(name)
    if not found:
        raise AssertionError(f"{name} is missing: scripts/install-deps installs it")
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Window:
    """The device's desktop window under WebDriver. The driver starts the program itself."""

    def __init__(self, device, shots, arguments=(), own_bus=False):
        self.device = device
        self.own_bus = own_bus
        self.shots = Path(shots)
        self.shots.mkdir(parents=True, exist_ok=True)
        env = device.environment()
        env["NIMBREL_TEST_AUTOMATION"] = "1"
        options = Options()
        options.binary_location = need("NIMBREL_DESKTOP")
        if own_bus:
            # A second device on this machine: the program is one instance per session bus.
            wrapper = device.home / "desktop-on-own-bus"
            wrapper.write_text(f'#!/bin/sh\nexec dbus-run-session -- "{options.binary_location}" "$@"\n')
            wrapper.chmod(0o755)
            options.binary_location = str(wrapper)
        # The name the program gives its automation sessions.
        options.set_capability("browserName", "Nimbrel")
        for argument in arguments:
            options.add_argument(argument)
        # The driver passes its environment on to the program it starts; its output and the
        # program's go to the log.
        port = free_port()
        self.log = open(device.home / "webdriver.log", "wb")
        self.service = subprocess.Popen(
            [shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.service.poll() is not None:
                    raise AssertionError("WebKitWebDriver did not start")
                time.sleep(0.05)
        # A program that never reaches the driver fails the test instead of hanging it.
        RemoteConnection.set_timeout(max(WAIT, 60))
        try:
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        except Exception as error:
            self.service.kill()
            self.service.wait()
            self.log.close()
            raise AssertionError(f"no session with the program; its last lines:\n{self.log_tail()}") from error
        self.driver.implicitly_wait(0)

    def programs(self):
        """The processes the driver started (the program), by id."""
        found = []
        for task in Path(f"/proc/{self.service.pid}/task").glob("*"):
            try:
                found += [int(p) for p in (task / "children").read_text().split()]
            except OSError:
                continue
        return found

    def close(self):
        # The program outlives a closed window (it keeps syncing from the tray), and a second
        # start would hand itself to it: the next window needs this one's program gone.
        started = self.programs()
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        for pid in started:
            end_process(pid)
        if self.own_bus:
            for pid in bus_processes(self.device.home):
                end_process(pid, grace=5)
        self.service.terminate()
        try:
            self.service.wait(10)
        except subprocess.TimeoutExpired:
            self.service.kill()
            self.service.wait()
        self.log.close()
        log = self.device.home / "webdriver.log"
        if log.exists():
            shutil.copy(log, self.shots / f"{self.device.name}-webdriver.log")

    # Finding and waiting ---------------------------------------------------------------

    def wait(self, predicate, what, timeout=WAIT):
        try:
            # A node replaced while the driver looks it up is looked up again on the next poll.
            return WebDriverWait(self.driver, timeout, poll_frequency=0.1,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(lambda d: predicate())
        except Exception as error:
            self.screenshot("failed-" + re.sub(r"[^a-z0-9]+", "-", what.lower())[:40])
            # A run elsewhere keeps no screenshot: what the window said is told here.
            try:
                shown = self.errors()
            except WebDriverException:
                shown = []
            said = f"; the window's alerts: {shown}" if shown else ""
            raise AssertionError(f"waited {timeout}s for {what}{said}; the program's last lines:\n{self.log_tail()}") from error

    def log_tail(self, lines=30):
        try:
            return "\n".join((self.device.home / "webdriver.log").read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""


    def find(self, css, timeout=WAIT):
        return self.wait(lambda: self.visible(css), f"a visible {css}", timeout)

    def visible(self, css):
        for element in self.driver.find_elements(By.CSS_SELECTOR, css):
            try:
                if element.is_displayed():
                    return element
            except WebDriverException:
                continue
        return None

    def by_text(self, css, text, timeout=WAIT):
        """The visible element matching css whose text holds `text`."""
        def look():
            for element in self.driver.find_elements(By.CSS_SELECTOR, css):
                try:
                    if text in element.text and element.is_displayed():
                        return element
                except WebDriverException:
                    continue
            return None
        return self.wait(look, f"{css} reading {text!r}", timeout)

    def text_of(self, css):
        element = self.visible(css)
        return element.text if element else None

    def wait_text(self, css, expected, timeout=WAIT):
        try:
            self.wait(lambda: (self.text_of(css) or "") == expected, f"{css} to read {expected!r}", timeout)
        except AssertionError as error:
            try:
                last = self.text_of(css)
            except WebDriverException:
                raise error
            raise AssertionError(f"{error}\n{css} read {last!r} at the end") from error

    def ready(self):
        self.wait(lambda: self.driver.execute_script("return document.documentElement.dataset.ready || ''") != "",
                  "the page to start")
        state = self.driver.execute_script("return document.documentElement.dataset.ready")
        if state != "true":
            raise AssertionError(f"the page did not start: {self.errors()}")

    def shows_synced(self, vault_name):
        """The page has started on the vault of that name, and its copy is in step."""
        self.ready()
        self.wait_text(".status-vault", vault_name)
        self.wait(lambda: (self.text_of(".status-sync") or "").startswith("Synced"), f"{vault_name} to be synced")

    def errors(self):
        return [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, ".toast[role=alert]")]

    # Acting as a user ------------------------------------------------------------------

    def click(self, css_or_element):
        if not isinstance(css_or_element, str):
            css_or_element.click()
            return css_or_element
        return self.clicked(lambda: self.find(css_or_element))

    def click_text(self, css, text):
        return self.clicked(lambda: self.by_text(css, text))

    def clicked(self, look):
        """Clicks what `look` finds. A part the page draws again on an event (the status bar
        on a sync, say) can be replaced between the finding and the click: it is found again,
        as a user's click lands on whatever stands there."""
        for attempt in range(3):
            element = look()
            try:
                element.click()
                return element
            except StaleElementReferenceException:
                if attempt == 2:
                    raise

    def type(self, css_or_element, text, clear=True):
        element = self.find(css_or_element) if isinstance(css_or_element, str) else css_or_element
        if clear:
            element.clear()
        element.send_keys(text)
        return element

    def keys(self, *keys):
        """Key presses to whatever has the focus, e.g. keys(Keys.CONTROL, "k")."""
        chain = ActionChains(self.driver)
        modifiers = [k for k in keys if k in (Keys.CONTROL, Keys.SHIFT, Keys.ALT)]
        for k in modifiers:
            chain.key_down(k)
        for k in keys:
            if k not in modifiers:
                chain.send_keys(k)
        for k in reversed(modifiers):
            chain.key_up(k)
        chain.perform()

    def screen(self, screen_id):
        """Opens a screen from the rail, as a click on its button."""
        self.click(f".rail-button[data-screen='{screen_id}']")
        self.find(f".screen-body[data-screen='{screen_id}']")

    def on_screen(self, css):
        """The screen point in the middle of the element `css`, for the real mouse."""
        return self.driver.execute_script("""
            const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)]""",
                                          css)

    def screenshot(self, name):
        # Numbered in the order taken across the test's windows, each named by its device.
        index = len(list(self.shots.glob("*.png"))) + 1
        path = self.shots / f"{index:02d}-{self.device.name}-{name}.png"
        try:
            # What the page shows now, painted: two frames after the last change.
            self.driver.execute_async_script(
                "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            # Where the view paints on the processor, the driver's picture waits for the next
            # paint, which a still page never makes: a dot no one sees changes until it is taken.
            self.driver.execute_script(SCREENSHOT_TICK)
            try:
                self.driver.get_screenshot_as_file(str(path))
            finally:
                self.driver.execute_script("window.__nimbrelShotTick?.(); window.__nimbrelShotTick = null;")
        except WebDriverException:
            return None
        return path


SCREENSHOT_TICK = """
const dot = document.createElement('div');
dot.setAttribute('aria-hidden', 'true');
dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;opacity:0.004';
document.documentElement.append(dot);
let on = false;
const tick = setInterval(() => { on = !on; dot.style.background = on ? '#000' : '#fff'; }, 40);
window.__nimbrelShotTick = () => { clearInterval(tick); dot.remove(); };
"""


class WindowTest(unittest.TestCase):
    """A fake server, a fresh device and its window for each test."""

    devices = 2  # server devices for the fake server

    def setUp(self):
        need("NIMBREL_DESKTOP")
        if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a display and a session bus: run under xvfb-run -a dbus-run-session")
        self.root = tempfile.mkdtemp(prefix="nimbrel-window-")
        self.server = FakeServer(self.devices)
        self.addCleanup(self.server.stop)
        self.addCleanup(shutil.rmtree, self.root, True)
        self.windows = []

    def tearDown(self):
        for window in self.windows:
            window.close()

    def device(self, name="alpha"):
        return Device(self.root, name)

    def open_window(self, device, arguments=(), own_bus=False):
        shots = Path(need("NIMBREL_SCREENSHOTS")) / self.id().split(".")[-1]
        if not self.windows:
            shutil.rmtree(shots, ignore_errors=True)
        window = Window(device, shots, arguments, own_bus)
        self.windows.append(window)
        return window


def main():
    unittest.main(verbosity=2)
