#!/usr/bin/env python3
"""Reads the CSV that a pull returns with Python's own csv module and checks every row against
the profile it came from, read with ElementTree.

usage: csv_roundtrip.py TEST_BINARY SOURCE_DIR [EMULATOR]"""
import csv
import io
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PROFILES = ["wpa2", "wep", "open", "dot1x", "comma", "quote", "nonascii"]


def text(root, *path):
    node = root
    for tag in path:
        node = next((c for c in node if c.tag.split("}")[-1] == tag), None)
        if node is None:
            return ""
    return node.text or ""


def expected(xml):
    r = ET.fromstring(xml.encode("utf-8"))
    sec = ("MSM", "security")
    auth = sec + ("authEncryption",)
    key = sec + ("sharedKey",)
    lines = [
        ("NoteType", "Wi-Fi Password"),
        ("SSID", text(r, "SSIDConfig", "SSID", "name")),
        ("Password", text(r, *key, "keyMaterial")),
        ("Connection Type", text(r, "connectionType")),
        ("Connection Mode", text(r, "connectionMode")),
        ("Authentication", text(r, *auth, "authentication")),
        ("Encryption", text(r, *auth, "encryption")),
        ("Use 802.1X", text(r, *auth, "useOneX")),
        ("FIPS Mode", text(r, *auth, "FIPSMode")),
        ("Key Type", text(r, *key, "keyType")),
        ("Protected", text(r, *key, "protected")),
        ("Key Index", text(r, *sec, "keyIndex")),
    ]
    return "".join(f"{k}:{v}\n" for k, v in lines) + "Notes:" + xml, text(r, "name")


def main():
    binary, source = sys.argv[1], sys.argv[2]
    emulator = sys.argv[3:] if len(sys.argv) > 3 and sys.argv[3] else []
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "pull.csv")
        env = dict(os.environ, ZL_SOURCE_DIR=source, ZL_TEST_BIN_DIR=os.path.dirname(binary))
        env["ZL_WIFI_CSV_OUT"] = ("Z:" + out.replace("/", "\\")) if emulator else out
        run = subprocess.run(emulator + [binary, "--gtest_filter=WifiExchange.PullReadsEveryProfileAndDeletesTheFile"],
                             env=env, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        with open(out, "rb") as f:
            data = f.read()
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    assert rows[0] == ["url", "extra", "name"], rows[0]
    assert len(rows) == 1 + len(PROFILES), len(rows)
    for name, row in zip(PROFILES, rows[1:]):
        with open(os.path.join(source, "tests", "wifi", "profiles", name + ".xml"), encoding="utf-8", newline="") as f:
            xml = f.read()
        note, profile_name = expected(xml)
        assert row == ["http://sn", note, profile_name], (name, row)
    print(f"{len(rows) - 1} rows read back by Python's csv match their profiles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
