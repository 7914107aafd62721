#!/usr/bin/env python3
"""Second opinion on recovery phrases and device-link seals: python3-mnemonic and
python3-nacl (libsodium through PyNaCl). Reads one JSON request on standard input,
writes one JSON answer."""
import base64
import hashlib
import hmac
import json
import sys

from mnemonic import Mnemonic
from nacl import bindings


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def seal_key(secret_hex, peer_pub):
    shared = bindings.crypto_scalarmult(bytes.fromhex(secret_hex), b64url_decode(peer_pub))
    return hmac.new(shared, b"nimbrel-link-seal", hashlib.sha256).digest()


def main():
    req = json.load(sys.stdin)
    op = req["op"]
    if op == "phrase":
        out = {"phrase": Mnemonic("english").to_mnemonic(bytes.fromhex(req["seed"]))}
    elif op == "entropy":
        out = {"seed": bytes(Mnemonic("english").to_entropy(req["phrase"])).hex()}
    elif op == "public":
        out = {"public": b64url(bindings.crypto_scalarmult_base(bytes.fromhex(req["secret"])))}
    elif op == "open":
        sealed = b64url_decode(req["sealed"])
        key = seal_key(req["secret"], req["peer"])
        plain = bindings.crypto_aead_chacha20poly1305_ietf_decrypt(sealed[12:], None, sealed[:12], key)
        out = {"plaintext": plain.hex()}
    elif op == "seal":
        key = seal_key(req["secret"], req["peer"])
        nonce = bytes(12)
        body = bindings.crypto_aead_chacha20poly1305_ietf_encrypt(bytes.fromhex(req["plaintext"]), None, nonce, key)
        out = {"sealed": b64url(nonce + body)}
    else:
        raise SystemExit("unknown op " + op)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
