#!/usr/bin/env python3
"""End to end: identity, enrolment, QR sign-in and device linking with the real programs.

The fake server program runs on a free port; folders A, B and C each hold a device with
NIMBREL_KEYCHAIN=file:...; `nimbrel --cmd` runs every command, and nimbrel-e2e-driver runs
the approving side of a device link, which needs one process. python3-mnemonic and
python3-nacl check the seeds and keys from outside."""
import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from mnemonic import Mnemonic
from nacl import bindings, signing


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def derive(seed, label):
    return hmac.new(seed, label.encode(), hashlib.sha256).digest()


class Device:
    def __init__(self, root, name, env):
        self.folder = os.path.join(root, name)
        os.makedirs(self.folder)
        self.keychain = os.path.join(root, name + "-keychain.json")
        self.env = dict(env, NIMBREL_APP_DATA=self.folder, NIMBREL_KEYCHAIN="file:" + self.keychain)

    def run(self, program, name, args):
        done = subprocess.run([program, "--cmd", name, json.dumps(args)], env=self.env, capture_output=True,
                              text=True, timeout=120)
        if done.returncode == 0:
            return json.loads(done.stdout.strip().splitlines()[-1]), None
        return None, json.loads(done.stderr.strip().splitlines()[-1])["error"]

    def entry(self, name):
        with open(self.keychain) as f:
            return json.load(f).get(name)


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


SIGNED_IN = ('<!doctype html><html><head><meta charset="utf-8"><title>Signed in</title>'
             '<meta name="viewport" content="width=device-width"></head><body style="font:16px system-ui,'
             'sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem"><h1>Signed in</h1><p>Signed in \u2014 '
             'you can go back to Nimbrel.</p></body></html>')


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)
    print("ok:", what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimbrel", required=True)
    parser.add_argument("--fakeserver", required=True)
    parser.add_argument("--driver", required=True)
    opts = parser.parse_args()

    fake = subprocess.Popen([opts.fakeserver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    info = {}
    while "rendezvous" not in info:
        key, _, value = fake.stdout.readline().strip().partition(" ")
        info.setdefault(key, value)
    url = info["url"]
    env = dict(os.environ, NIMBREL_TUNNEL="off", NIMBREL_RENDEZVOUS=info["rendezvous"],
               NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost", NIMBREL_LOG="warn")
    try:
        with tempfile.TemporaryDirectory() as root:
            a, b, c = (Device(root, name, env) for name in "ABC")
            run = lambda device, name, args: device.run(opts.nimbrel, name, args)

            # 1. A makes an identity; python3-mnemonic reads its phrase as A's main seed.
            check(run(a, "identity_status", {}) == ({"exists": False}, None), "A has no identity")
            created, err = run(a, "identity_create", {"deviceName": "laptop", "profileName": "alice"})
            check(err is None and created["profile"]["n"] == 0, "A creates alice")
            phrase = created["phrase"]
            check(run(a, "identity_phrase", {})[0] == {"phrase": phrase}, "identity_phrase shows the same words")
            main_seed = bytes(Mnemonic("english").to_entropy(phrase))
            check(b64url(main_seed) == a.entry("main-seed"), "python3-mnemonic turns the phrase into A's main-seed")

            # 2. A enrols; the account's identity key is profile 0's, derived from the phrase.
            token = http("POST", url + "/_fake/enroll-tokens", {})["token"]
            summary, err = run(a, "server_enroll", {"link": url + "/enroll/" + token, "username": "alice"})
            check(err is None and summary["profile"] == created["profile"]["id"], "A enrols as alice")
            profile_seed = derive(main_seed, "profile/0")
            identity_pub = b64url(bytes(signing.SigningKey(derive(profile_seed, "identity")).verify_key))
            accounts = http("GET", url + "/_fake/accounts")
            check(any(acc.get("identityPub") == identity_pub for acc in accounts),
                  "the fake's identity key is the one python derives from the phrase")

            # 3. The test plays the browser; A approves its QR sign-in, then logs in again.
            qr = http("POST", url + "/_fake/qr", {})
            approved, err = run(a, "qr_login_approve", {"payload": qr["payload"]})
            check(err is None and approved == {"server": url}, "A approves the browser's QR")
            check(http("GET", url + "/_fake/qr/" + qr["code"])["approved"], "the fake saw the approval")
            old_token = a.entry("token:" + url)
            logged, err = run(a, "server_login", {"url": url})
            check(err is None and a.entry("token:" + url) != old_token, "server_login stores a new token")

            # 4. A approves in the driver while B scans; the fingerprint is that of B's keys.
            driver = subprocess.Popen([opts.driver, "link-approve", url], env=a.env, stdout=subprocess.PIPE,
                                      text=True)
            lines = {}

            def read_until(word):
                while word not in lines:
                    line = driver.stdout.readline()
                    if not line:
                        raise SystemExit("FAILED: the driver ended before " + word)
                    key, _, value = line.strip().partition(" ")
                    lines[key] = value
                return lines[word]

            payload = read_until("payload")
            scanned, err = run(b, "device_link_scan", {"payload": payload, "deviceName": "phone"})
            check(err is None and [s["url"] for s in scanned["servers"]] == [url], "B scans, links and logs in")
            read_until("approved")
            check(driver.wait(timeout=60) == 0, "the driver approved")
            query = dict(p.split("=", 1) for p in payload.split("?", 1)[1].split("&"))
            server_id = http("GET", url + "/api/v1/server")["id"]
            device_seed = unb64url(b.entry("device-seed"))
            device_pub = b64url(bytes(signing.SigningKey(derive(device_seed, "device" + server_id)).verify_key))
            link_secret = derive(device_seed, "link/" + query["code"] + "/" + query["ephemeralPub"])
            ephemeral_pub = b64url(bindings.crypto_scalarmult_base(link_secret))
            fingerprint = hashlib.sha256((device_pub + "\n" + ephemeral_pub).encode()).hexdigest()[:16]
            check(lines["fingerprint"] == fingerprint, "the fingerprint covers both keys B announced")
            check(b.entry("main-seed") == a.entry("main-seed"), "B holds A's main seed")
            account = next(acc for acc in http("GET", url + "/_fake/accounts") if acc.get("identityPub") == identity_pub)
            check(len(account["devices"]) == 2, "a second device on the account")

            # 5. C restores from the phrase: the list comes from the rendezvous service, or, without
            # one, from the server named; alice is logged in either way.
            restored, err = run(c, "identity_restore", {"phrase": phrase, "deviceName": "tablet"})
            check(err is None and restored["source"] == "rendezvous", "C restores from the rendezvous list")
            check(url in [s["url"] for s in restored["servers"]], "alice is logged in on C")
            d = Device(root, "D", dict(env, NIMBREL_RENDEZVOUS="none"))
            restored, err = d.run(opts.nimbrel, "identity_restore",
                                  {"phrase": phrase, "deviceName": "tablet", "server": url})
            check(err is None and restored["source"] == "server", "without rendezvous the server's list is used")

            # A 12-word phrase is refused.
            _, err = run(c, "identity_restore", {
                "phrase": "legal winner thank year wave sausage worth useful legal winner thank yellow",
                "deviceName": "tablet"})
            check(err == {"code": "bad_request", "message": "a recovery phrase has 24 words", "details": {}},
                  "a 12-word vector is refused")

            # 6. The server list, on A and on C restored from the phrase, and the in-app tunnel.
            listed, err = run(a, "servers_list", {})
            check(err is None and [(s["url"], s["status"]) for s in listed] == [(url, "ok")], "A lists its server")
            listed, err = run(c, "servers_list", {})
            check(err is None and [(s["url"], s["status"]) for s in listed] == [(url, "ok")],
                  "C, restored from the phrase, lists it too")
            tunnels, err = run(a, "app_tunnel_status", {})
            check(err is None and [(t["server"], t["state"]) for t in tunnels] == [(url, "off")]
                  and "NIMBREL_TUNNEL=off" in tunnels[0]["reason"], "the tunnel is off, and says why")

            # 7. Linking again: the new device shows the fingerprint before it scans; A's poll shows the same.
            e = Device(root, "E", env)
            driver = subprocess.Popen([opts.driver, "link-approve", url], env=a.env, stdout=subprocess.PIPE, text=True)
            again = {}

            def driver_says(word):
                while word not in again:
                    line = driver.stdout.readline()
                    if not line:
                        raise SystemExit("FAILED: the driver ended before " + word)
                    key, _, value = line.strip().partition(" ")
                    again[key] = value
                return again[word]

            payload = driver_says("payload")
            shown, err = run(e, "device_link_fingerprint", {"payload": payload})
            check(err is None and shown["server"] == url, "E reads the link code")
            _, err = run(e, "device_link_scan", {"payload": payload, "deviceName": "desk"})
            check(err is None, "E scans and links")
            driver_says("approved")
            check(driver.wait(timeout=60) == 0 and again["fingerprint"] == shown["fingerprint"],
                  "both screens show the same fingerprint")

            # 8. Devices: B gets a DAV token, then B is revoked.
            devices, err = run(a, "devices_list", {"server": url})
            check(err is None and len(devices) >= 3, "A lists the account's devices")
            phone = next(d for d in devices if d["name"] == "phone")
            dav, err = run(a, "dav_token", {"server": url, "device": phone["id"]})
            check(err is None and isinstance(dav, dict), "a DAV token for B")
            _, err = run(a, "device_revoke", {"server": url, "device": phone["id"]})
            devices, _ = run(a, "devices_list", {"server": url})
            check(err is None and phone["id"] not in [d["id"] for d in devices], "B is gone at the server")
            _, err = run(a, "device_revoke", {"server": url, "device": "../auth/logout"})
            check(err is not None and err["message"] == "not a valid device id: ../auth/logout",
                  "a device id that leaves its path segment is refused")

            # 9. Profiles: one with its own phrase comes and goes; alice stays while her phrase is unconfirmed.
            profiles, err = run(a, "profile_list", {})
            check(err is None and [p["name"] for p in profiles] == ["alice"], "A has one profile")
            work, err = run(a, "profile_create", {"name": "work", "phrase": "own"})
            check(err is None and len(work["phrase"].split()) == 24, "work gets a phrase of its own")
            work_id = work["profile"]["id"]
            shown, err = run(a, "profile_phrase", {"id": work_id})
            check(err is None and shown["phrase"] == work["phrase"], "profile_phrase shows the same 24 words")
            check(a.entry("profile-seed:" + work_id) is not None, "its seed is in the keychain")
            _, err = run(a, "profile_remove", {"id": work_id})
            check(err is None and a.entry("profile-seed:" + work_id) is None, "removing it takes its seed away")
            _, err = run(a, "prefs_put", {"prefs": {"setup": {"phraseConfirmed": False}}})
            check(err is None, "the main phrase is marked unconfirmed")
            _, err = run(a, "profile_remove", {"id": created["profile"]["id"]})
            check(err is not None and err["code"] == "bad_request", "alice stays while her phrase is unconfirmed")

            # 10. Set-up commands.
            templates, err = run(a, "template_list", {})
            check(err is None and "blank" in [t["id"] for t in templates], "the vault templates")
            hardware, err = run(a, "hardware_info", {})
            cpus = int(subprocess.run(["getconf", "_NPROCESSORS_ONLN"], capture_output=True, text=True).stdout)
            check(err is None and hardware["cpus"] == cpus and hardware["os"] == "linux", "hardware_info counts as getconf")

            # 11. Administration of the server and of a vault on it.
            settings = {"registration": "invite", "limits": {"a": None, "b": 2}}
            _, err = run(a, "settings_put", {"server": url, "settings": settings})
            got, _ = run(a, "settings_get", {"server": url})
            check(err is None and got == settings, "the settings come back as put")
            groups, err = run(a, "groups_list", {"server": url})
            check(err is None and isinstance(groups, list), "groups_list")
            vault, err = run(a, "vault_create", {"server": url, "name": "Plans"})
            check(err is None, "A makes a vault on the server")
            vault = vault["id"]
            grants, err = run(a, "grants_list", {"vault": vault})
            check(err is None and isinstance(grants, list), "grants_list")
            jobs, err = run(a, "jobs_list", {"vault": vault})
            check(err is None and isinstance(jobs, list), "jobs_list")
            started, err = run(a, "job_run", {"vault": vault, "name": "ingest"})
            check(err is None and "run" in started, "job_run starts a run")
            got, err = run(a, "run_get", {"vault": vault, "runId": started["run"]})
            check(err is None and got["name"] == "ingest", "run_get reads it")
            _, err = run(a, "rules_put", {"vault": vault, "name": "system", "text": "# Rules\n"})
            got, _ = run(a, "rules_get", {"vault": vault, "name": "system"})
            check(err is None and got == {"text": "# Rules\n"}, "rules come back as put")

            # 12. A provider sign-in, in one process: the test plays the browser.
            driver = subprocess.Popen([opts.driver, "signin", url, "claude"], env=a.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            said = {}

            def signin_says(word):
                while word not in said:
                    line = driver.stdout.readline()
                    if not line:
                        raise SystemExit("FAILED: the sign-in driver ended before " + word)
                    key, _, value = line.strip().partition(" ")
                    said[key] = json.loads(value)
                return said[word]

            announced = signin_says("url")
            fake_signin = http("GET", url + "/_fake/signin")
            check(announced["listening"] is True and announced["url"] == fake_signin["url"],
                  "the tool's address is announced with a listener")
            callback = "http://127.0.0.1:%d/callback" % fake_signin["port"]

            def browse(query):
                try:
                    with urllib.request.urlopen(callback + "?" + query, timeout=30) as answer:
                        return answer.status, answer.read().decode()
                except urllib.error.HTTPError as refused:
                    return refused.code, refused.read().decode()

            status, body = browse("code=%s&state=forged" % fake_signin["code"])
            check(status == 404 and body == "Not found", "a forged state gets 404")
            status, body = browse("code=%s&state=%s" % (fake_signin["code"], fake_signin["state"]))
            check(status == 200 and body == SIGNED_IN, "the right code and state sign in")
            closed = False
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", fake_signin["port"]), timeout=2).close()
                    time.sleep(0.02)
                except OSError:
                    closed = True
                    break
            check(closed, "the callback port is closed afterwards")
            driver.stdin.write("next\n")
            driver.stdin.flush()
            event = signin_says("callback")
            check(event["ok"] is True and event["status"] == 200, "the front end hears of the callback")
            exit_event = signin_says("exit")
            check(exit_event["code"] == 0 and signin_says("exits") == 1, "closing every session ends it once")
            check(driver.wait(timeout=60) == 0, "the sign-in driver is done")
            received = http("GET", url + "/_fake/signin")["received"]
            check(received[2:] == ["input 6869", "resize 100x30", "code xyz", "close"],
                  "input, size and code reach the tool in order, then the close")

            # A headless run answers and its session ends with it, closing the terminal.
            opened, err = run(a, "signin_open", {"server": url, "id": "claude", "cols": 10, "rows": 5})
            check(err is None and len(opened["session"]) == 26, "a headless signin_open answers")
            received = http("GET", url + "/_fake/signin")["received"]
            check(received[-2:] == ["resize 10x5", "close"], "and its session closes as the run ends")
            ended, err = run(a, "signin_end", {"server": url, "id": "claude"})
            check(err is None and ended == {}, "signin_end")
            _, err = run(a, "signin_callback", {"session": "01HZX3Q7N7B0V5Y8K4W2C6M9AA", "query": "code=x"})
            check(err == {"code": "not_found", "message": "no such sign-in session", "details": {}},
                  "a headless run has no sign-in session")

            # 13. Leaving the server, then resetting the identity.
            _, err = run(a, "identity_reset", {})
            check(err is not None, "no reset while a server record exists")
            removed, err = run(a, "server_remove", {"url": url})
            check(err is None and removed == {} and a.entry("token:" + url) is None, "A leaves the server")
            listed, _ = run(a, "servers_list", {})
            check(listed == [], "no server left")
            reset, err = run(a, "identity_reset", {})
            check(err is None and reset == {}, "then the identity is reset")
    finally:
        fake.stdin.close()
        fake.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
