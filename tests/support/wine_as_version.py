#!/usr/bin/env python3
"""Runs a Windows program under Wine as if on another system version (Wine's per-program
Version setting), then removes the setting.

usage: wine_as_version.py VERSION WINE_RUN PROGRAM [ARGS...]"""
import os
import subprocess
import sys


def main():
    version, run, program, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    key = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(program)
    subprocess.run([run, "reg", "add", key, "/v", "Version", "/d", version, "/f"], capture_output=True)
    try:
        return subprocess.run([run, program, *args]).returncode
    finally:
        subprocess.run([run, "reg", "delete", key, "/f"], capture_output=True)


if __name__ == "__main__":
    sys.exit(main())
