#!/usr/bin/env python3
"""A second, independent implementation of the engine's safety numbers and sealed state
snapshots, for the C++ tests to compare against. Reads one JSON request on standard
input and writes one JSON answer on standard output.

  {"op": "safety", "own": [user, keyB64url], "other": [user, keyB64url]}
      -> {"number": "...60 digits...", "code": "nimbrel-safety:1:...:..."}
  {"op": "seal_snapshot", "key": hex, "nonce": hex, "entries": [[keyHex, valueHex], ...]}
      -> {"sealed": hex}
  {"op": "open_snapshot", "key": hex, "sealed": hex}
      -> {"entries": [[keyHex, valueHex], ...]} in snapshot order, or {"error": "..."}
  {"op": "sign_cert", "identitySeed": hex, "devicePub", "name", "issued"}
      -> {"identityPub", "sig"}: a device certificate signed by that identity
  {"op": "verify_cert", "devicePub", "identityPub", "name", "issued", "sig"}
      -> {"valid": bool}
"""
import base64
import hashlib
import json
import struct
import sys
from datetime import datetime, timezone

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

MAGIC = b"nmmls01\n"


def b64url_decode(text):
    text = text.rstrip("=")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url_encode(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def fingerprint(user, key):
    digest = hashlib.sha512(b"\x00\x01" + key + user.encode()).digest()
    for _ in range(5200):
        digest = hashlib.sha512(digest + key).digest()
    return digest[:32]


def digits(fp):
    return "".join("%05d" % (int.from_bytes(fp[i:i + 5], "big") % 100000) for i in range(0, 30, 5))


def safety(own, other):
    parties = [own, other]
    if other[0].encode() < own[0].encode():
        parties.reverse()
    fps = [fingerprint(user, b64url_decode(key)) for user, key in parties]
    return {
        "number": digits(fps[0]) + digits(fps[1]),
        "code": "nimbrel-safety:1:" + b64url_encode(fps[0]) + ":" + b64url_encode(fps[1]),
    }


def seal_snapshot(key, nonce, entries):
    entries = sorted((bytes.fromhex(k), bytes.fromhex(v)) for k, v in entries)
    out = bytearray(MAGIC)
    out += struct.pack(">Q", len(entries))
    for k, v in entries:
        out += struct.pack(">QQ", len(k), len(v)) + k + v
    return nonce + ChaCha20Poly1305(key).encrypt(nonce, bytes(out), None)


def open_snapshot(key, sealed):
    if len(sealed) < 28:
        return {"error": "sealed value too short"}
    try:
        plain = ChaCha20Poly1305(key).decrypt(sealed[:12], sealed[12:], None)
    except InvalidTag:
        return {"error": "the local state key does not open this"}
    if len(plain) < 16 or plain[:8] != MAGIC:
        return {"error": "MLS state snapshot"}
    (count,) = struct.unpack(">Q", plain[8:16])
    at, entries = 16, []
    for _ in range(count):
        if len(plain) - at < 16:
            return {"error": "MLS state snapshot"}
        klen, vlen = struct.unpack(">QQ", plain[at:at + 16])
        at += 16
        if klen > len(plain) - at or vlen > len(plain) - at - klen:
            return {"error": "MLS state snapshot"}
        entries.append([plain[at:at + klen].hex(), plain[at + klen:at + klen + vlen].hex()])
        at += klen + vlen
    return {"entries": entries}


def cert_text(cert):
    issued = datetime.fromisoformat(cert["issued"]).astimezone(timezone.utc)
    lines = ["nimbrel-device-cert", cert["devicePub"], cert["identityPub"], cert["name"],
             issued.strftime("%Y-%m-%dT%H:%M:%SZ")]
    return "\n".join(lines).encode()


def sign_cert(request):
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(request["identitySeed"]))
    cert = dict(request)
    cert["identityPub"] = b64url_encode(key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw))
    return {"identityPub": cert["identityPub"], "sig": b64url_encode(key.sign(cert_text(cert)))}


def verify_cert(cert):
    key = Ed25519PublicKey.from_public_bytes(b64url_decode(cert["identityPub"]))
    try:
        key.verify(b64url_decode(cert["sig"]), cert_text(cert))
        return {"valid": True}
    except InvalidSignature:
        return {"valid": False}


def main():
    request = json.load(sys.stdin)
    op = request["op"]
    if op == "safety":
        answer = safety(request["own"], request["other"])
    elif op == "seal_snapshot":
        answer = {"sealed": seal_snapshot(bytes.fromhex(request["key"]), bytes.fromhex(request["nonce"]),
                                          request["entries"]).hex()}
    elif op == "open_snapshot":
        answer = open_snapshot(bytes.fromhex(request["key"]), bytes.fromhex(request["sealed"]))
    elif op == "sign_cert":
        answer = sign_cert(request)
    elif op == "verify_cert":
        answer = verify_cert(request)
    else:
        raise SystemExit("unknown op " + op)
    json.dump(answer, sys.stdout)


if __name__ == "__main__":
    main()
