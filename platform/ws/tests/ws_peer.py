#!/usr/bin/python3
# A WebSocket server for the client tests, on Debian's python3-websockets. It prints its
# port on the first line of its output and writes what it saw, one JSON line per fact, to
# the file named by its first argument. The first segment of the request path picks the
# scenario; the rest of the path is free (the events socket appends /api/v1/events).
import asyncio
import http
import json
import sys

import websockets
import websockets.legacy.server as legacy

RECORD = open(sys.argv[1], "a", buffering=1)


def record(**fact):
    RECORD.write(json.dumps(fact) + "\n")


class Protocol(legacy.WebSocketServerProtocol):
    # Every ping from the client is answered here; record it.
    async def pong(self, data=b""):
        record(ping=bytes(data).decode("latin-1"))
        await super().pong(data)


def scenario(path):
    return path.lstrip("/").split("/")[0].split("?")[0]


async def process_request(path, headers):
    record(path=path, headers=[[k, v] for k, v in headers.raw_items()])
    parts = path.lstrip("/").split("/")
    if parts[0] == "status":
        status = int(parts[1])
        extra = [("Location", "/frames")] if 300 <= status < 400 else []
        return http.HTTPStatus(status), extra, b"refused\n"
    return None


# A ping whose payload must come back in the pong.
async def ping_abc(ws):
    waiter = await ws.ping(b"abc")
    try:
        await asyncio.wait_for(waiter, 5)
        record(pong="abc")
    except asyncio.TimeoutError:
        record(pong=None)


def change(rev):
    return json.dumps({"type": "change", "vault": "01HZY3Q7AE0000000000000000",
                       "change": {"rev": rev, "op": "put", "path": "n%d.md" % rev, "hash": None,
                                  "size": 1, "at": "2026-01-02T03:04:05Z", "origin": "local"}})


# A provider's sign-in terminal as a server other than ours plays it: bad frames first, then
# an address with a loopback callback, then an answer to every callback in order.
async def signin_terminal(ws, path):
    await ws.send(b"sign in\r\n")
    await ws.send(b"")
    for bad in ["not json", "[1]", json.dumps({"type": 7}), json.dumps({"type": "bogus"}),
                json.dumps({"type": "callbackResult", "status": 200}), json.dumps({"type": "exit", "code": 1.5})]:
        await ws.send(bad)
    port = path.lstrip("/").split("/")[1]
    await ws.send(json.dumps({"type": "url", "url": "https://auth.example/authorize?client_id=x&redirect_uri="
                              "http%3A%2F%2Flocalhost%3A" + port + "%2Fcallback&state=s1"}))
    answered = 0
    async for message in ws:
        if isinstance(message, bytes):
            record(signin="input", hex=message.hex())
            continue
        frame = json.loads(message)
        record(signin=frame["type"], frame=frame)
        if frame["type"] == "callback":
            answered += 1
            await ws.send(json.dumps({"type": "callbackResult", "status": 302 if answered == 1 else 400,
                                      "error": "  bad <grant>  "}))
        elif frame["type"] == "code":
            await ws.send(json.dumps({"type": "exit", "code": 3}))


# Addresses one after another, each on the client's word: without a state, with one, then
# without a callback port; then the tool reports exit 0 and the server hangs up.
async def signin_addresses(ws, path):
    port = path.lstrip("/").split("/")[1]
    redirect = "redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port + "%2Fcallback"
    for url in ["https://a.example/x?" + redirect, "https://a.example/x?" + redirect + "&state=s2",
                "https://a.example/x?state=s3"]:
        await ws.recv()
        await ws.send(json.dumps({"type": "url", "url": url}))
    await ws.recv()
    await ws.send(json.dumps({"type": "exit", "code": 0}))
    await ws.send(json.dumps({"type": "exit"}))
    await ws.close()


async def handler(ws, path):
    name = scenario(path)
    try:
        if name == "frames":
            await ws.send("one")
            await ws.send(b"\x01\x02")
            await ping_abc(ws)
            await ws.send("two")
            await ws.close(4000, "bye")
        elif name == "big":
            await ws.send("x" * (4 * 1024 * 1024 + 1))
            await ws.wait_closed()
        elif name == "quiet":
            await ws.wait_closed()
        elif name == "deaf":
            ws.transport.pause_reading()
            await asyncio.sleep(120)
        elif name == "events":
            # The bad input first, then a valid event that must still arrive.
            await ws.send("not json")
            await ws.send(json.dumps({"type": "nonsense"}))
            await ws.send('{"type":"ping","type":"ping"}')
            await ws.send("[" * 128 + "]" * 128)
            await ws.send(change(1) + " {}")
            await ws.send(b'{"type":"ping"}')
            await ws.send(json.dumps({"type": "change", "vault": "01HZY3Q7AE0000000000000000",
                                      "change": {"rev": 2, "op": "put", "path": "../x.md", "size": 1,
                                                 "at": "2026-01-02T03:04:05Z", "origin": "local"}}))
            await ws.send(change(3) + " \t\r\n")
            await ping_abc(ws)
            await ws.send(change(4))
            await ws.wait_closed()
        elif name == "many":
            for rev in range(1, 71):
                await ws.send(change(rev))
            record(sent=70)
            rev = 70
            while True:
                await asyncio.sleep(0.05)
                rev += 1
                await ws.send(change(rev))
        elif name == "flood":
            # Large frames, so that a client that stops reading stalls the sender.
            pad = "x" * (256 * 1024)
            for rev in range(1, 201):
                frame = json.loads(change(rev))
                frame["pad"] = pad
                await ws.send(json.dumps(frame))
                record(flood=rev)
            await ws.wait_closed()
        elif name == "linger":
            await asyncio.sleep(0.5)
            await ws.close(1000)
        elif name == "echo":
            # Records each message's kind and bytes (hex), then sends it back as it came.
            async for message in ws:
                binary = isinstance(message, bytes)
                data = message if binary else message.encode()
                record(got="binary" if binary else "text", hex=data.hex())
                await ws.send(message)
        elif name == "signin":
            await signin_terminal(ws, path)
        elif name == "signin-addresses":
            await signin_addresses(ws, path)
        elif name == "hangup":
            await ws.send(change(1))
            ws.transport.abort()
    except websockets.ConnectionClosed:
        pass
    code = ws.close_code
    record(closed=name, code=code, reason=ws.close_reason)


async def main():
    server = await websockets.serve(handler, "127.0.0.1", 0, process_request=process_request,
                                    create_protocol=Protocol, ping_interval=None,
                                    max_size=None, compression=None)
    port = server.sockets[0].getsockname()[1]
    print(port, flush=True)
    await asyncio.Future()


asyncio.run(main())
