#!/usr/bin/env python3
"""End to end: the assistant chat commands with the real programs.

The fake server program runs on a free port; one data folder holds prefs.json (the server,
and a device provider "fake") and a keychain file with the server's token; `nimbrel --cmd`
runs every command. sqlite3 looks at local.db from outside. The local turn itself is not run
here (it needs the agent run loop); a device conversation is started, mirrored, listed,
filed and deleted, and a server conversation goes the whole server road."""
import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import urllib.request


def http(method, url, token, body=None):
    data = None if body is None else json.dumps(body).encode()
    headers = {"Content-Type": "application/json", "Authorization": "Bearer " + token}
    request = urllib.request.Request(url, data=data, method=method, headers=headers)
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


class Folder:
    def __init__(self, root, program):
        self.folder = os.path.join(root, "data")
        os.makedirs(self.folder)
        self.keychain = os.path.join(root, "keychain.json")
        self.program = program
        self.env = dict(os.environ, NIMBREL_APP_DATA=self.folder, NIMBREL_KEYCHAIN="file:" + self.keychain,
                        NIMBREL_LOG="", NO_PROXY="127.0.0.1", no_proxy="127.0.0.1")

    def run(self, name, args):
        """(answer, error, event lines) of one headless run."""
        done = subprocess.run([self.program, "--cmd", name, json.dumps(args)], env=self.env, capture_output=True,
                              text=True, timeout=120)
        lines = [json.loads(line) for line in done.stdout.strip().splitlines() if line.strip()]
        if done.returncode == 0:
            return lines[-1], None, lines[:-1]
        return None, json.loads(done.stderr.strip().splitlines()[-1])["error"], lines

    def ok(self, name, args):
        answer, error, _ = self.run(name, args)
        check(error is None, f"{name} {args}: {error}")
        return answer

    def error(self, name, args):
        answer, error, _ = self.run(name, args)
        check(error is not None, f"{name} {args} succeeded: {answer}")
        return error


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimbrel", required=True)
    parser.add_argument("--fakeserver", required=True)
    options = parser.parse_args()

    server = subprocess.Popen([options.fakeserver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    seeded = {}
    while True:
        line = server.stdout.readline().split()
        if not line:
            break
        seeded.setdefault(line[0], line[1])
        if line[0] == "rendezvous":
            break
    url, token = seeded["url"], seeded["token"]
    server_id = http("GET", url + "/api/v1/server", token)["id"]
    owner = "tester@" + server_id
    http("PUT", url + "/api/v1/providers/p1", token, {"id": "p1", "owner": owner, "defaultModel": "big"})
    http("PUT", url + "/api/v1/providers/p2", token, {"id": "p2", "owner": "bob@" + server_id, "defaultModel": "b"})

    with tempfile.TemporaryDirectory() as root:
        folder = Folder(root, options.nimbrel)
        with open(os.path.join(folder.folder, "prefs.json"), "w") as f:
            json.dump({"servers": [{"url": url, "serverId": server_id, "name": "home", "username": "tester"}],
                       "providers": [{"id": "fake", "kind": "chat", "adapter": "openai", "defaultModel": "m1",
                                      "baseUrl": url + "/v1"}]}, f)
        with open(folder.keychain, "w") as f:
            json.dump({"token:" + url: token}, f)
        os.chmod(folder.keychain, 0o600)

        # 1. The endpoints: this device's provider, the user's own on the server, another user's.
        endpoints = folder.ok("endpoints_list", {})
        check([e["id"] for e in endpoints] == ["device:fake", f"server:{server_id}:p1", f"owner:{server_id}:p2"],
              f"endpoints {endpoints}")
        check(endpoints and endpoints[0]["label"] == "This device (m1)", f"device label {endpoints}")
        check(all(set(e) == {"excluded", "id", "kind", "label", "vaults"} for e in endpoints), "endpoint keys")

        # 4. A device conversation: mirrored, listed once, kept on this device.
        device = folder.ok("chat_start", {"endpoint": "device:fake", "title": "Milk"})
        check(device["where"] == "device" and device["title"] == "Milk", f"chat_start {device}")
        mirrored = folder.ok("chat_mirror", {"conversation": device["id"], "enabled": True})
        copy = mirrored.get("serverConversation")
        check(isinstance(copy, str) and len(copy) == 26, f"chat_mirror on {mirrored}")
        check(folder.ok("chat_mirror", {"conversation": device["id"], "enabled": False}) == mirrored, "off keeps the copy")
        listed = [c["id"] for c in folder.ok("chat_list", {})]
        check(listed.count(device["id"]) == 1 and copy not in listed, f"chat_list {listed}")
        error = folder.error("chat_endpoint_set", {"conversation": device["id"], "endpoint": f"server:{server_id}:p1"})
        check(error["code"] == "conflict", f"device to server endpoint {error}")
        error = folder.error("chat_file", {"conversation": device["id"], "vault": server_id, "asPage": "Notes/Milk"})
        check(error == {"code": "bad_request", "message": "the conversation has no answer to file yet", "details": {}},
              f"chat_file without an answer {error}")

        # 5. The server road.
        remote = folder.ok("chat_start", {"endpoint": f"server:{server_id}:p1", "title": "Remote"})
        check(remote["where"] == "server" and remote["server"] == url, f"server chat_start {remote}")
        answer, error, events = folder.run("chat_send", {"conversation": remote["id"], "text": "hello"})
        check(error is None and answer == {}, f"chat_send {error}")
        steps = [e["step"]["kind"] for e in events if e.get("type") == "chat"]
        check(steps == ["text", "done"], f"the turn's steps {events}")
        check(folder.ok("chat_confirm", {"conversation": remote["id"], "confirm": "Q", "allow": False}) == {}, "confirm")
        uploaded = folder.ok("chat_upload", {"conversation": remote["id"], "name": "a.png", "mime": "image/png",
                                             "bytesBase64": "iVBORw0KGgo="})
        check(uploaded.get("size") == 8 and uploaded.get("name") == "a.png", f"chat_upload {uploaded}")
        got = folder.ok("chat_get", {"conversation": remote["id"]})
        check(got["conversation"]["title"] == "Remote" and got["messages"][0]["content"] == "hello", f"chat_get {got}")
        moved = folder.ok("chat_endpoint_set", {"conversation": remote["id"], "endpoint": f"owner:{server_id}:p2"})
        check(moved == {"endpoint": f"owner:{server_id}:p2"}, f"chat_endpoint_set {moved}")
        got = folder.ok("chat_get", {"conversation": remote["id"]})
        check(got["conversation"]["endpoint"] == f"owner:{server_id}:p2", f"chat_get after the move {got}")
        filed = folder.ok("chat_file", {"conversation": remote["id"], "vault": seeded["vault"], "asPage": "Notes/Idea"})
        check(filed == {"path": "Notes/Idea.md"}, f"server chat_file {filed}")
        check(folder.ok("chat_delete", {"conversation": remote["id"]}) == {}, "server chat_delete")
        error = folder.error("chat_get", {"conversation": remote["id"]})
        check(error["code"] == "not_found", f"deleted server conversation {error}")

        # 6. The device conversation goes with its rows; without the server the list still answers.
        check(folder.ok("chat_delete", {"conversation": device["id"]}) == {}, "device chat_delete")
        db = sqlite3.connect(os.path.join(folder.folder, "local.db"))
        rows = db.execute("SELECT count(*) FROM conversations WHERE id = ?", (device["id"],)).fetchone()[0]
        check(rows == 0, f"rows left: {rows}")
        check(db.execute("PRAGMA journal_mode").fetchone()[0] == "wal", "journal mode")
        db.close()
        server.stdin.close()
        server.wait(timeout=30)
        check(isinstance(folder.ok("chat_list", {}), list), "chat_list without the server")

    if failures:
        print(f"{len(failures)} failures", file=sys.stderr)
        return 1
    print("chat end to end: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
