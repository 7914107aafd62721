#!/usr/bin/env python3
"""End to end: the in-app tunnel with the real programs, inside a network namespace of its own
(run under nimbrel-netns-run). wireguard-go is the server's WireGuard on an interface with
10.72.0.1/16; the fake server program sets its key there, adds each enrolled device as a peer
and serves the same state on 127.0.0.1 and on 10.72.0.1:8787. `nimbrel --cmd` runs every
command, and a driver keeps one state across commands where a check needs a program that lives
as the desktop one does; `wg show` checks from outside what the program claims. A headless run
does not wait for a tunnel that has not answered its handshake, so a step that wants the tunnel
carrying asks again, as a person would, until it does."""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

from nacl import bindings


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)
    print("ok:", what, flush=True)


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


class Device:
    def __init__(self, root, name, env, program):
        self.folder = os.path.join(root, name)
        os.makedirs(self.folder)
        self.keychain = os.path.join(root, name + "-keychain.json")
        self.env = dict(env, NIMBREL_APP_DATA=self.folder, NIMBREL_KEYCHAIN="file:" + self.keychain)
        self.program = program

    def run(self, name, args, **extra_env):
        done = subprocess.run([self.program, "--cmd", name, json.dumps(args)], env=dict(self.env, **extra_env),
                              capture_output=True, text=True, timeout=120)
        if done.returncode == 0:
            return json.loads(done.stdout.strip().splitlines()[-1]), None
        try:
            return None, json.loads(done.stderr.strip().splitlines()[-1])["error"]
        except (IndexError, ValueError, KeyError):
            raise SystemExit("FAILED: %s ended with %d: %s %s" % (name, done.returncode, done.stdout, done.stderr))

    def entry(self, name):
        with open(self.keychain) as f:
            return json.load(f).get(name)

    def prefs(self):
        with open(os.path.join(self.folder, "prefs.json")) as f:
            return json.load(f)


def tunnel_report_until(device, wanted, what, deadline=20):
    """The one report of app_tunnel_status once `wanted` holds of it, asking again until `deadline`."""
    end = time.time() + deadline
    asked = 0
    while True:
        reports, err = device.run("app_tunnel_status", {})
        asked += 1
        if err is None and len(reports) == 1 and wanted(reports[0]):
            check(True, "%s (asked %d times)" % (what, asked))
            return reports[0]
        if time.time() > end:
            raise SystemExit("FAILED: %s: %s" % (what, reports if err is None else err))
        time.sleep(0.2)


def timed(device, name, args):
    began = time.monotonic()
    answer, err = device.run(name, args)
    return answer, err, time.monotonic() - began


class Session:
    """One program state across commands (nimbrel-e2e-driver session)."""

    def __init__(self, driver, device):
        self.process = subprocess.Popen([driver, "session"], env=device.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def run(self, name, args):
        self.process.stdin.write("%s %s\n" % (name, json.dumps(args)))
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("FAILED: the driver ended during %s" % name)
            kind, _, rest = line.strip().partition(" ")
            if kind == "ok":
                return json.loads(rest), None
            if kind == "error":
                return None, json.loads(rest)["error"]

    def close(self):
        self.process.stdin.close()
        check(self.process.wait(timeout=30) == 0, "the driver's session ends cleanly")


def wg_show(iface, what):
    return run(["wg", "show", iface, what]).split()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimbrel", required=True)
    parser.add_argument("--fakeserver", required=True)
    parser.add_argument("--driver", required=True)
    opts = parser.parse_args()

    iface = "nwge2e%d" % (os.getpid() % 100000)
    wg_env = dict(os.environ, WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD="1")
    wg = subprocess.Popen(["wireguard-go", "-f", iface], env=wg_env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    fake = None
    try:
        socket_path = "/var/run/wireguard/%s.sock" % iface
        for _ in range(200):
            if os.path.exists(socket_path):
                break
            time.sleep(0.02)
        run(["ip", "addr", "add", "10.72.0.1/16", "dev", iface])
        run(["ip", "link", "set", "dev", iface, "mtu", "1420", "up"])

        fake = subprocess.Popen([opts.fakeserver, "--wg", iface, "--listen", "10.72.0.1:8787"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        info = {}
        while "rendezvous" not in info:
            line = fake.stdout.readline()
            if not line:
                raise SystemExit("FAILED: the fake server did not start")
            key, _, value = line.strip().partition(" ")
            info.setdefault(key, value)
        url = info["url"]
        wg_port = int(info["wg"])
        env = dict(os.environ, NIMBREL_RENDEZVOUS=info["rendezvous"], NO_PROXY="127.0.0.1,localhost,10.72.0.1",
                   no_proxy="127.0.0.1,localhost,10.72.0.1", NIMBREL_LOG="warn")
        env.pop("NIMBREL_TUNNEL", None)
        with tempfile.TemporaryDirectory() as root:
            a = Device(root, "A", env, opts.nimbrel)
            _, err = a.run("identity_create", {"deviceName": "laptop", "profileName": "alice"})
            check(err is None, "A makes an identity")
            token = http("POST", url + "/_fake/enroll-tokens", {})["token"]
            summary, err = a.run("server_enroll", {"link": url + "/enroll/" + token, "username": "alice"})
            check(err is None, "A enrols")

            # 1. The fake saw A's device, wg lists A's key, the record and the key are stored.
            tunnel = http("GET", url + "/_fake/tunnel")
            server = a.prefs()["servers"][0]
            device_id = server["deviceId"]
            check(any(e.get("id") == device_id and e.get("kind") == "device" for e in tunnel["enrolments"]),
                  "the fake saw A's device id")
            key_text = a.entry("wireguard:" + url)
            check(key_text is not None and len(key_text) == 43 and "+" not in key_text and "/" not in key_text,
                  "the keychain holds wireguard:{url}, 43 URL-safe characters")
            public = base64.b64encode(bindings.crypto_scalarmult_base(unb64url(key_text))).decode()
            check(public in wg_show(iface, "peers"), "wg show lists A's key")
            record = a.prefs()["appTunnels"][url]
            check(record["address"] == "10.72.0.2" and record["endpoint"] == "127.0.0.1:%d" % wg_port and
                  record["apiUrl"] == "http://10.72.0.1:8787", "appTunnels[url] holds the address, endpoint and apiUrl")

            # 2. A new process finds the direct path and routes through it.
            reports, err = a.run("app_tunnel_status", {})
            check(err is None and len(reports) == 1, "app_tunnel_status answers one report")
            r = tunnel_report_until(a, lambda r: r["carrying"], "the tunnel comes to carry")
            check(r["state"] == "direct" and r["carrying"] is True and r["linked"] is False and
                  r["tunnelIp"] == "10.72.0.2" and r["endpoint"] == "127.0.0.1:%d" % wg_port and "reason" not in r,
                  "the tunnel is direct and carries the server's traffic: %s" % r)
            handshake = time.mktime(time.strptime(r["lastHandshake"], "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
            check(abs(time.time() - handshake) < 60, "the last handshake lies within 60 s")
            check(a.prefs()["appTunnels"][url].get("apiPort") == 8787, "prefs.json gains apiPort 8787")

            # 3. Requests go through the tunnel.
            devices, err = a.run("devices_list", {"server": url})
            check(err is None, "devices_list is answered: %s" % err)
            peers = [q["peer"] for q in http("GET", url + "/_fake/requests") if q["path"] == "/api/v1/devices"]
            check("10.72.0.2" in peers, "the fake logs the peer 10.72.0.2 for the device list")

            # 4. The server's WireGuard moves away, then changes its key: each time a command
            # answers at once by the server's address (a start used to wait 10 s), then the
            # tunnel comes back.
            other = wg_port + 1 if wg_port < 65000 else wg_port - 1
            own_key = os.path.join(root, "server.key")
            with open(own_key, "w") as f:
                f.write(run(["wg", "show", iface, "private-key"]))
            changed_key = os.path.join(root, "changed.key")
            with open(changed_key, "w") as f:
                f.write(run(["wg", "genkey"]))
            for change, undo, what in [(["listen-port", str(other)], ["listen-port", str(wg_port)], "the port moved"),
                                       (["private-key", changed_key], ["private-key", own_key], "the key changed")]:
                run(["wg", "set", iface] + change)
                reports, err, took = timed(a, "app_tunnel_status", {})
                r = reports[0]
                check(r["state"] == "off" and r["reason"] == "connecting; using the server's address meanwhile",
                      "with %s the tunnel is off and says why: %s" % (what, r))
                before = len(http("GET", url + "/_fake/requests"))
                _, err, took_list = timed(a, "devices_list", {"server": url})
                peers = [q["peer"] for q in http("GET", url + "/_fake/requests")[before:]
                         if q["path"] == "/api/v1/devices"]
                check(err is None and peers and all(p == "127.0.0.1" for p in peers),
                      "with %s devices_list is answered from 127.0.0.1" % what)
                check(took < 5 and took_list < 5, "with %s neither waits for the tunnel: %.1f s, %.1f s" %
                      (what, took, took_list))
                run(["wg", "set", iface] + undo)
                tunnel_report_until(a, lambda r: r["state"] == "direct" and r["carrying"],
                                    "with %s undone the tunnel is direct again" % what)

            # 5. No endpoint: the rendezvous finds the server (punched), or relays.
            http("POST", url + "/_fake/tunnel", {"endpoint": ""})
            http("POST", url + "/_fake/rendezvous", {"lookup": ["127.0.0.1:%d" % wg_port]})
            _, err = a.run("server_login", {"url": url})
            check(err is None and a.prefs()["appTunnels"][url]["endpoint"] == "", "server_login stores no endpoint")
            check(a.prefs()["appTunnels"][url].get("rendezvous") == "udp://" + info["rendezvous"],
                  "the record keeps the server's rendezvous")
            tunnel_report_until(a, lambda r: r["state"] == "punched", "with the lookup's address the path is punched")
            http("POST", url + "/_fake/rendezvous", {"lookup": []})
            # The relay is tried only after 3 s of searching, longer than a headless command
            # waits: a program that stays up gets there.
            session = Session(opts.driver, a)
            end = time.time() + 20
            while True:
                reports, err = session.run("app_tunnel_status", {})
                if err is None and reports[0]["state"] == "relayed" and reports[0]["carrying"]:
                    break
                if time.time() > end:
                    raise SystemExit("FAILED: with no lookup address the path is relayed: %s" % (reports or err))
                time.sleep(0.2)
            check(True, "with no lookup address the path is relayed")
            relayed = http("POST", url + "/_fake/rendezvous", {})["relayed"]
            _, err = session.run("devices_list", {"server": url})
            check(err is None and http("POST", url + "/_fake/rendezvous", {})["relayed"] > relayed,
                  "devices_list goes through the relay")
            session.close()
            http("POST", url + "/_fake/tunnel", {"endpoint": "127.0.0.1:%d" % wg_port})
            http("POST", url + "/_fake/rendezvous", {"lookup": None})

            # 6. The server switches its tunnel off.
            http("POST", url + "/_fake/tunnel", {"switchedOff": True})
            _, err = a.run("server_login", {"url": url})
            check(err is None, "server_login succeeds while the tunnel is off")
            check(url not in a.prefs().get("appTunnels", {}), "appTunnels is gone")
            check(a.entry("wireguard:" + url) == key_text, "the keychain entry stays")
            reports, _ = a.run("app_tunnel_status", {})
            check(reports[0]["state"] == "off" and
                  reports[0]["reason"] == "not set up; log in to the server again to set it up",
                  "a new process reports the tunnel as not set up")
            http("POST", url + "/_fake/tunnel", {"switchedOff": False})
            _, err = a.run("server_login", {"url": url})
            keys = [e.get("publicKey") for e in http("GET", url + "/_fake/tunnel")["enrolments"]]
            check(err is None and len(set(keys)) == 1, "switched on again, server_login sends the same publicKey")

            # 7. Turned off on the device.
            count = len(http("GET", url + "/_fake/tunnel")["enrolments"])
            reports, _ = a.run("app_tunnel_status", {}, NIMBREL_TUNNEL="off")
            check(reports == [{"server": url, "state": "off", "carrying": False, "linked": False,
                               "reason": "the in-app tunnel is turned off on this device (NIMBREL_TUNNEL=off)"}],
                  "NIMBREL_TUNNEL=off gives exactly the turned-off object")
            _, err = a.run("server_login", {"url": url}, NIMBREL_TUNNEL="off")
            check(err is None and len(http("GET", url + "/_fake/tunnel")["enrolments"]) == count,
                  "with NIMBREL_TUNNEL=off server_login sends no enrolment")

            # 8. Removing the server removes the tunnel.
            _, err = a.run("server_remove", {"url": url})
            check(err is None and a.entry("wireguard:" + url) is None and not a.prefs().get("appTunnels"),
                  "server_remove deletes the key and the record")
            reports, _ = a.run("app_tunnel_status", {})
            check(reports == [], "app_tunnel_status answers []")
    finally:
        if fake is not None:
            fake.stdin.close()
            fake.wait(timeout=10)
        wg.terminate()
        wg.wait(timeout=10)
    print("tunnel end to end: all passed")


if __name__ == "__main__":
    main()
