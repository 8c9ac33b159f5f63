#!/usr/bin/env python3
"""Checks Ed25519 signatures with the cryptography package, independently of the program.

Reads JSON lines {"public_key": base64url, "body": base64url, "signature": base64url} from the
file named on the command line; prints the number of good lines and exits 1 when any fails.
"""
import base64
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def main():
    good = 0
    bad = 0
    with open(sys.argv[1], encoding="utf-8") as lines:
        for line in lines:
            if not line.strip():
                continue
            item = json.loads(line)
            key = Ed25519PublicKey.from_public_bytes(b64url(item["public_key"]))
            try:
                key.verify(b64url(item["signature"]), b64url(item["body"]))
                good += 1
            except InvalidSignature:
                bad += 1
    print(good)
    sys.exit(1 if bad else 0)


main()
