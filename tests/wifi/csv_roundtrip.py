#!/usr/bin/env python3
"""Reads the CSV that a pull returns with Python's own csv module and checks every row against
the profile it came from, read with ElementTree; then reads every document a push hands the tool
with ElementTree and checks it against its profile, texts compared exactly (white space kept).

usage: csv_roundtrip.py TEST_BINARY SOURCE_DIR [EMULATOR]"""
import csv
import io
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PROFILES = ["wpa2", "wep", "open", "dot1x", "comma", "quote", "nonascii", "spaces", "blankkey"]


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


def tree(element):
    """An element as comparable values: its name, attributes, the text of a leaf exactly as it
    is, and its children (white space between children is layout)."""
    children = list(element)
    text = None if children else (element.text or "")
    return (element.tag, sorted(element.attrib.items()), text, [tree(c) for c in children])


def run_test(binary, source, emulator, name, variable):
    """Runs one test of the exchange tests, which writes what it got to the file in |variable|."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.txt")
        env = dict(os.environ, ZL_SOURCE_DIR=source, ZL_TEST_BIN_DIR=os.path.dirname(binary))
        env[variable] = ("Z:" + out.replace("/", "\\")) if emulator else out
        run = subprocess.run(emulator + [binary, "--gtest_filter=WifiExchange." + name],
                             env=env, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return None
        with open(out, "rb") as f:
            return f.read()


def check_push(binary, source, emulator):
    data = run_test(binary, source, emulator, "PushWritesOneDocumentPerNoteForTheTool", "ZL_WIFI_PUSH_OUT")
    if data is None:
        return 1
    docs = [d for d in data.split(b"\r\n\r\n\r\n") if d.strip()]
    assert len(docs) == len(PROFILES), len(docs)
    for name, doc in zip(PROFILES, docs):
        with open(os.path.join(source, "tests", "wifi", "profiles", name + ".xml"), "rb") as f:
            original = ET.fromstring(f.read())
        assert tree(ET.fromstring(doc)) == tree(original), (name, doc)
    print(f"{len(docs)} pushed documents read back by ElementTree match their profiles")
    return 0


def main():
    binary, source = sys.argv[1], sys.argv[2]
    emulator = sys.argv[3:] if len(sys.argv) > 3 and sys.argv[3] else []
    data = run_test(binary, source, emulator, "PullReadsEveryProfileAndDeletesTheFile", "ZL_WIFI_CSV_OUT")
    if data is None:
        return 1
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    assert rows[0] == ["url", "extra", "name"], rows[0]
    assert len(rows) == 1 + len(PROFILES), len(rows)
    for name, row in zip(PROFILES, rows[1:]):
        with open(os.path.join(source, "tests", "wifi", "profiles", name + ".xml"), encoding="utf-8", newline="") as f:
            xml = f.read()
        note, profile_name = expected(xml)
        assert row == ["http://sn", note, profile_name], (name, row)
    print(f"{len(rows) - 1} rows read back by Python's csv match their profiles")
    return check_push(binary, source, emulator)


if __name__ == "__main__":
    sys.exit(main())
