#!/usr/bin/env python3
"""End to end: two people message each other through the fake server program.

Folders A and B each hold one device of its own account (NIMBREL_KEYCHAIN=file:...), both
members of one vault; every step is one `nimbrel --cmd NAME '{json}'` run. zbarimg reads the
safety QR code that B shows, and A verifies B with the text it read."""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import urllib.request


class Device:
    def __init__(self, root, name, env, program):
        self.name = name
        self.folder = os.path.join(root, name)
        os.makedirs(self.folder)
        self.program = program
        self.env = dict(env, NIMBREL_APP_DATA=self.folder,
                        NIMBREL_KEYCHAIN="file:" + os.path.join(root, name + "-keychain.json"))

    def run(self, name, args):
        done = subprocess.run([self.program, "--cmd", name, json.dumps(args)], env=self.env, capture_output=True,
                              text=True, timeout=120)
        if done.returncode == 0:
            return json.loads(done.stdout.strip().splitlines()[-1]), None
        lines = done.stderr.strip().splitlines()
        try:
            return None, json.loads(lines[-1])["error"]
        except (IndexError, ValueError, KeyError):
            raise SystemExit("FAILED: %s %s crashed: %s" % (self.name, name, done.stderr[-2000:]))

    def ok(self, name, args):
        answer, err = self.run(name, args)
        if err is not None:
            raise SystemExit("FAILED: %s %s: %s" % (self.name, name, err))
        return answer


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)
    print("ok:", what)


def texts(page):
    return [m["text"] for m in page["messages"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimbrel", required=True)
    parser.add_argument("--fakeserver", required=True)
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
            a, b = (Device(root, name, env, opts.nimbrel) for name in "AB")
            for device, person in ((a, "alice"), (b, "bob")):
                device.ok("identity_create", {"deviceName": person + "'s laptop", "profileName": person})
                token = http("POST", url + "/_fake/enroll-tokens", {})["token"]
                device.ok("server_enroll", {"link": url + "/enroll/" + token, "username": person})
            server_id = http("GET", url + "/api/v1/server")["id"]
            alice, bob = "alice@" + server_id, "bob@" + server_id

            vault = a.ok("vault_create", {"server": url, "name": "Shared"})["id"]
            http("POST", url + "/_fake/vault-members", {"vault": vault, "username": "bob"})
            b.ok("vaults_list", {})
            a.ok("fs_write", {"vault": vault, "path": "plans/trip.md",
                              "text": "---\ntitle: Trip\n---\n\nPack   the tent"})

            room = a.ok("messages_room_create", {"vault": vault, "title": "Plans", "members": [bob]})["id"]
            check(len(room) == 26, "A creates a room with B")
            for device in (a, b):
                listed = device.ok("messages_conversations", {"vault": vault})
                check(any(c["id"] == room for c in listed), device.name + " lists the room and stocks key packages")

            ref = {"kind": "note", "vault": vault, "path": "plans/trip.md"}
            posted = a.ok("messages_post", {"vault": vault, "conversation": room, "clientId": "c1",
                                            "refs": [ref], "text": "Hello bob"})
            page = b.ok("messages_page", {"vault": vault, "conversation": room})
            check(page["e2e"] == "ready" and page["offline"] is False, "B's page is ready")
            check(texts(page) == ["Hello bob"], "B reads A's text")
            shown = page["messages"][0]["refs"][0]
            check(shown.get("title") == "Trip" and shown.get("snippet") == "Pack the tent",
                  "B sees the reference's title and snippet")
            b.ok("messages_post", {"vault": vault, "conversation": room, "clientId": "c2", "refs": [],
                                   "text": "Hi alice"})
            check(texts(a.ok("messages_page", {"vault": vault, "conversation": room})) == ["Hello bob", "Hi alice"],
                  "A reads B's reply")

            first = posted["id"]
            edited = a.ok("messages_edit", {"vault": vault, "conversation": room, "message": first,
                                            "text": "Hello again"})
            check(edited["text"] == "Hello again" and "editedAt" in edited, "A edits its message")
            b.ok("messages_page", {"vault": vault, "conversation": room})
            history = b.ok("messages_history", {"vault": vault, "conversation": room, "message": first})
            check([v["text"] for v in history] == ["Hello bob"], "B's history shows the old text")
            check(a.ok("messages_delete", {"vault": vault, "conversation": room, "message": first}) == {},
                  "A deletes it")
            for device in (a, b):
                check(texts(device.ok("messages_page", {"vault": vault, "conversation": room})) == ["Hi alice"],
                      "the deleted message is gone on " + device.name)

            reply = b.ok("messages_page", {"vault": vault, "conversation": room})["messages"][0]["id"]
            check(a.ok("messages_read", {"vault": vault, "conversation": room, "upTo": reply.lower()}) == {}, "read")
            check(a.ok("messages_mute", {"vault": vault, "conversation": room, "muted": True}) == {}, "mute")
            check(a.ok("messages_mode_set", {"vault": vault, "mode": "records"}) == {}, "mode")
            check(a.ok("messages_room_rename", {"vault": vault, "conversation": room, "title": "Trip"}) == {},
                  "rename")
            check(a.ok("messages_room_role", {"vault": vault, "conversation": room, "user": bob,
                                              "role": "member"}) == {}, "role")
            listed = a.ok("messages_conversations", {"vault": vault})
            mine = next(c for c in listed if c["id"] == room)
            check(mine["title"] == "Trip" and mine["muted"] and mine["records"], "the server took all of them")
            people = a.ok("messages_people", {"vault": vault})
            check(sorted(p["user"] for p in people) == sorted([alice, bob]), "people")
            direct = a.ok("messages_direct", {"vault": vault, "user": bob})
            check(direct["kind"] == "direct", "direct")
            a.ok("messages_mode_set", {"vault": vault, "mode": "e2e"})
            # B is not running while A opens the direct conversation and writes in it.
            a.ok("messages_page", {"vault": vault, "conversation": direct["id"]})
            a.ok("messages_post", {"vault": vault, "conversation": direct["id"], "clientId": "d1", "refs": [],
                                   "text": "Just us"})
            check(texts(b.ok("messages_page", {"vault": vault, "conversation": direct["id"]})) == ["Just us"],
                  "B reads the first message of the direct conversation")

            on_a = a.ok("messages_safety", {"vault": vault, "user": bob})
            on_b = b.ok("messages_safety", {"vault": vault, "user": alice})
            check(on_a["known"] and len(on_a["digits"]) == 60 and on_a["digits"] == on_b["digits"],
                  "both show the same 60 digits")
            png = os.path.join(root, "safety.png")
            with open(png, "wb") as f:
                f.write(base64.b64decode(on_b["qrPng"]))
            scanned = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True, timeout=60)
            check(scanned.returncode == 0 and scanned.stdout.startswith("nimbrel-safety:1:"), "zbarimg reads B's code")
            check(a.ok("messages_verify", {"vault": vault, "user": bob, "scanned": scanned.stdout}) ==
                  {"verified": True}, "A verifies B by the scanned code")
            check(a.ok("messages_verified", {"vault": vault}) == [bob], "A lists B as verified")

            check(a.ok("messages_room_remove", {"vault": vault, "conversation": room, "user": bob}) == {}, "remove B")
            a.ok("messages_page", {"vault": vault, "conversation": room})
            check(b.ok("messages_page", {"vault": vault, "conversation": room})["e2e"] == "removed", "B is removed")
            check(a.ok("messages_room_add", {"vault": vault, "conversation": room, "users": [bob]}) == {}, "add B")
            a.ok("messages_page", {"vault": vault, "conversation": room})
            check(b.ok("messages_page", {"vault": vault, "conversation": room})["e2e"] == "ready", "B is back")

            check(a.ok("notify_level_set", {"vault": vault, "level": "mentions"}) == {}, "notify_level_set")
            check(a.ok("notify_level_get", {"vault": vault}) == {"level": "mentions"}, "notify_level_get")
            check(a.ok("notify_focus", {"vault": vault, "conversation": room}) == {}, "notify_focus")
            check(a.ok("push_status", {}) == {"available": False, "choices": [], "permission": "granted",
                                            "permissionSettings": False, "servers": [], "transport": "none"},
                  "push_status")
            _, err = a.run("push_select", {"choice": "fcm"})
            check(err == {"code": "unavailable", "message": "this device has no push", "details": {}}, "push_select")

            b.ok("messages_page", {"vault": vault, "conversation": room})
            fake.stdin.close()
            fake.wait(timeout=30)
            offline = b.ok("messages_page", {"vault": vault, "conversation": room})
            check(offline["offline"] is True and texts(offline) == ["Hi alice"], "the log answers while offline")
    finally:
        if fake.poll() is None:
            fake.kill()
            fake.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
