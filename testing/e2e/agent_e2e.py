#!/usr/bin/env python3
"""End to end: local assistant turns with the real programs.

The fake server program runs on a free port and plays the scripted model; one data folder
holds prefs.json (the server and a device provider "fake" at the fake's model routes) and a
keychain file with the server's token. A vault is created on the server with a copy here,
pages are written, and each `chat_send` of a device conversation plays one scripted turn;
`chat_get` and the fake's model log show what happened."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from chat_e2e import Folder, check, failures, http


def answer(text="", calls=(), tokens=(10, 5)):
    """One chat-completions stream: text, tool calls, usage."""
    chunks = []
    if text:
        chunks.append({"choices": [{"index": 0, "delta": {"content": text}}]})
    for i, (cid, name, args) in enumerate(calls):
        chunks.append({"choices": [{"index": 0, "delta": {"tool_calls": [
            {"index": i, "id": cid, "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}]}}]})
    chunks.append({"choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls" if calls else "stop"}],
                   "usage": {"prompt_tokens": tokens[0], "completion_tokens": tokens[1]}})
    return "".join("data: " + json.dumps(c) + "\n\n" for c in chunks) + "data: [DONE]\n\n"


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

    def script(*replies):
        http("POST", url + "/testing/model/script", token, {"path": "/v1/chat/completions", "replies": list(replies)})

    def model_log():
        return [json.loads(b) for b in http("GET", url + "/testing/model/log", token)]

    with tempfile.TemporaryDirectory() as root:
        folder = Folder(root, options.nimbrel)
        with open(os.path.join(folder.folder, "prefs.json"), "w") as f:
            json.dump({"servers": [{"url": url, "serverId": server_id, "name": "home", "username": "tester",
                                    "deviceId": seeded["device"]}],
                       "providers": [{"id": "fake", "kind": "chat", "adapter": "openai", "defaultModel": "m1",
                                      "baseUrl": url},
                                     # As most endpoints give their base: with the version.
                                     {"id": "fakev1", "kind": "chat", "adapter": "openai", "defaultModel": "m1",
                                      "baseUrl": url + "/v1"}]}, f)
        with open(folder.keychain, "w") as f:
            json.dump({"token:" + url: token}, f)
        os.chmod(folder.keychain, 0o600)

        vault = folder.ok("vault_create", {"server": url, "name": "Agent"})["id"]
        os.makedirs(os.path.join(root, "copy"))
        folder.ok("vault_add_copy", {"vault": vault, "path": os.path.join(root, "copy")})
        folder.ok("fs_write", {"vault": vault, "path": "Plan.md",
                               "text": "# Plan\n\n## Goals\n\nBuy milk.\n\n## Risks\n\nNone.\n"})
        folder.ok("fs_write", {"vault": vault, "path": "Tasks.md", "text": "- [ ] call Ann\n"})
        chat = folder.ok("chat_start", {"endpoint": "device:fake", "vault": vault})

        # 1. search, then a section, then an answer citing the page read.
        script(answer(calls=[("c1", "search", {"query": "milk"})], tokens=(100, 10)),
               answer(calls=[("c2", "read_page", {"path": "Plan.md", "heading": "Goals"})], tokens=(200, 20)),
               answer("see [[Plan]]", tokens=(300, 30)))
        got, error, events = folder.run("chat_send", {"conversation": chat["id"], "text": "what about milk?"})
        check(error is None and got == {}, f"chat_send {error}")
        steps = [e["step"] for e in events if e.get("type") == "chat"]
        check([s["kind"] for s in steps] == ["toolCall", "toolResult", "toolCall", "toolResult", "text", "citation",
                                             "done"], f"steps {steps}")
        check(steps and steps[-1].get("usage") == {"inputTokens": 600, "outputTokens": 60}, f"usage {steps[-1:]}")
        sent = model_log()
        check(len(sent) == 3, f"three model calls {len(sent)}")
        found = json.dumps(sent[1]["messages"][-1]) if len(sent) > 1 else ""
        check("Plan.md" in found, f"the search finds the page an earlier run wrote {found[-400:]}")
        third = json.dumps(sent[-1]["messages"]) if sent else ""
        check("## Goals\\n\\nBuy milk.\\n\\n" in third and "Risks" not in third.split("Goals", 1)[-1],
              f"the third request carries the section {third[-400:]}")
        check(sent and "## Today" in json.dumps(sent[0]["messages"]), "the system prompt has the date section")
        stored = folder.ok("chat_get", {"conversation": chat["id"]})
        last = stored["messages"][-1]
        check(last["role"] == "assistant" and last["content"] == "see [[Plan]]", f"stored answer {last}")
        check(last.get("citations") == [{"path": "Plan.md", "vault": vault}], f"citations {last}")

        # 2. writes: an edit, a Wiki page refused then accepted, a log line; all with this device's origin.
        script(answer(calls=[("e", "edit_page", {"path": "Plan.md", "old": "Buy milk.", "new": "Buy oat milk."})]),
               answer(calls=[("w1", "write_page", {"path": "Wiki/Acme.md", "content": "Acme\n"})]),
               answer(calls=[("w2", "write_page", {"path": "Wiki/Acme.md", "content": "---\ntype: entity\n---\nAcme\n"})]),
               answer(calls=[("l", "append_log", {"line": "edited the plan"})]),
               answer("done"))
        folder.ok("chat_send", {"conversation": chat["id"], "text": "edit it"})
        results = [m for m in folder.ok("chat_get", {"conversation": chat["id"]})["messages"] if m["role"] == "tool"]
        texts = [r["content"] for r in results[-4:]]
        check(len(texts) == 4 and texts[0].startswith("edited Plan.md (rev "), f"edit {texts}")
        check(len(texts) == 4 and texts[1] == "invalid arguments: pages under Wiki/ need YAML frontmatter with a type",
              f"wiki refusal {texts}")
        check(len(texts) == 4 and texts[2].startswith("wrote Wiki/Acme.md") and texts[3] == "appended to Wiki/log.md",
              f"wiki write and log {texts}")
        plan = folder.ok("fs_read", {"vault": vault, "path": "Plan.md"})
        check("Buy oat milk." in json.dumps(plan), f"edited on disk {plan}")
        changes = folder.ok("fs_changes", {"vault": vault, "sinceRev": 0})
        agent_changes = [c for c in json.dumps(changes).split("Wiki/")]
        check(seeded["device"] in json.dumps(changes), f"changes carry this device's origin {json.dumps(changes)[:400]}")

        # 3. refusals: a headless delete, a write into someone else's folder, an unknown tool, the turn cap.
        script(answer(calls=[("d", "delete_page", {"path": "Plan.md"})]),
               answer(calls=[("x", "X", {})]),
               answer(calls=[("b", "write_page", {"path": "Personal/bob/x.md", "content": "owned"})]))
        _, error, events = folder.run("chat_send", {"conversation": chat["id"], "text": "clean up"})
        steps = [e["step"] for e in events if e.get("type") == "chat"]
        check(steps and steps[-1] == {"kind": "error", "message": f"write_page: out of scope: write {vault}:Personal/bob/x.md"},
              f"scope stop {steps[-1:]}")
        results = [m for m in folder.ok("chat_get", {"conversation": chat["id"]})["messages"] if m["role"] == "tool"]
        texts = [r["content"] for r in results[-3:]]
        check(len(texts) == 3 and texts[0].startswith("deleting Plan.md needs the user's confirmation"), f"delete {texts}")
        check(len(texts) == 3 and texts[1] == "invalid arguments: no such tool: X", f"unknown tool {texts}")
        check("Buy oat milk." in json.dumps(folder.ok("fs_read", {"vault": vault, "path": "Plan.md"})), "Plan.md kept")
        _, error, _ = folder.run("fs_read", {"vault": vault, "path": "Personal/bob/x.md"})
        check(error is not None, "nothing written for bob")

        script(*[answer(calls=[(f"t{i}", "tasks", {})]) for i in range(20)])
        _, error, events = folder.run("chat_send", {"conversation": chat["id"], "text": "loop"})
        steps = [e["step"] for e in events if e.get("type") == "chat"]
        check(steps and steps[-1] == {"kind": "error", "message": "turn cap 20 reached"}, f"turn cap {steps[-1:]}")
        tasks = [m for m in folder.ok("chat_get", {"conversation": chat["id"]})["messages"] if m["role"] == "tool"][-1]
        check("call Ann" in tasks["content"], f"tasks answer {tasks}")

        # 4. A page read a turn ago and saved since in the editor: the next turn's whole-page write
        #    is refused with its reason and the person's line stays.
        folder.ok("fs_write", {"vault": vault, "path": "Notes/case2b.md", "text": "first\n"})
        script(answer(calls=[("r", "read_page", {"path": "Notes/case2b.md"})]), answer("read it"))
        folder.ok("chat_send", {"conversation": chat["id"], "text": "read my note"})
        folder.ok("fs_write", {"vault": vault, "path": "Notes/case2b.md", "text": "first\nthe person's line\n"})
        script(answer(calls=[("w", "write_page", {"path": "Notes/case2b.md", "content": "first\nthe model's line\n"})]),
               answer("tried"))
        _, error, events = folder.run("chat_send", {"conversation": chat["id"], "text": "add a line"})
        why = "the file changed since you read it; read it again before writing it"
        steps = [e["step"] for e in events if e.get("type") == "chat"]
        check({"kind": "toolResult", "name": "write_page", "failed": True, "message": why} in steps, f"refused {steps}")
        note = folder.ok("fs_read", {"vault": vault, "path": "Notes/case2b.md"})
        check(note.get("text") == "first\nthe person's line\n", f"the person's line kept {note}")

        # 5. An answer cut off, a complete call in it: the turn ends in its error, the call never
        #    runs, and the conversation keeps the partial text as cut off.
        folder.ok("fs_write", {"vault": vault, "path": "Notes/keep.md", "text": "keep me\n"})
        partial = "data: " + json.dumps({"choices": [{"index": 0, "delta": {"content": "Partial answer before the drop"}}]}) + "\n\n"
        call = "data: " + json.dumps({"choices": [{"index": 0, "delta": {"tool_calls": [
            {"index": 0, "id": "k", "type": "function",
             "function": {"name": "write_page", "arguments": json.dumps({"path": "Notes/keep.md", "content": "gone"})}}]}}]}) + "\n\n"
        script(partial + call)
        _, error, events = folder.run("chat_send", {"conversation": chat["id"], "text": "tell me"})
        cut = "provider fake: the answer was cut off (the stream ended before the model finished)"
        steps = [e["step"] for e in events if e.get("type") == "chat"]
        check(error is None and steps and steps[-1] == {"kind": "error", "message": cut}, f"cut off {steps[-1:]} {error}")
        check(not any(s["kind"] == "toolCall" for s in steps), f"no call ran {steps}")
        kept = folder.ok("fs_read", {"vault": vault, "path": "Notes/keep.md"})
        check(kept.get("text") == "keep me\n", f"keep.md unchanged {kept}")
        last = folder.ok("chat_get", {"conversation": chat["id"]})["messages"][-1]
        check(last.get("content") == "Partial answer before the drop" and last.get("error") == cut, f"stored as cut off {last}")

        # 6. A model address given with its version reaches the model's route once.
        versioned = folder.ok("chat_start", {"endpoint": "device:fakev1", "vault": vault})
        script(answer("through /v1"))
        _, error, events = folder.run("chat_send", {"conversation": versioned["id"], "text": "hello"})
        steps = [e["step"] for e in events if e.get("type") == "chat"]
        check(steps and steps[-1]["kind"] == "done", f"a base with /v1 {steps[-1:]} {error}")

        server.stdin.close()
        server.wait(timeout=30)

    if failures:
        print(f"{len(failures)} failures", file=sys.stderr)
        return 1
    print("agent end to end: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
