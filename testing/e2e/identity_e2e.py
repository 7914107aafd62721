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
import subprocess
import sys
import tempfile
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
    finally:
        fake.stdin.close()
        fake.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
