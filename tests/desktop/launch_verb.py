#!/usr/bin/env python3
"""The verb the shell receives when the desktop application is started: none on a system that
reports Windows XP, "runas" on Windows 7 (Wine's per-program version, the shell's own trace).

usage: launch_verb.py PROBE_EXE DOUBLE_FOLDER WINE_RUN"""
import os
import subprocess
import sys
import tempfile
import time


def wine(run, *args, env=None):
    return subprocess.run([run, *args], env=env or os.environ, capture_output=True, text=True, errors="replace")


def main():
    probe, double, run = sys.argv[1:4]
    app_key = r"HKCU\Software\Wine\AppDefaults\desktop_probe.exe"
    folder = "Z:" + double.replace("/", "\\")
    failures = 0
    wine(run, "reg", "add", r"HKCU\Software\Zephlock", "/v", "ZLInstallDir", "/d", folder, "/f")
    try:
        for version, verb in (("winxp", "verb=(null)"), ("win7", 'verb=L"runas"')):
            wine(run, "reg", "add", app_key, "/v", "Version", "/d", version, "/f")
            with tempfile.TemporaryDirectory() as tmp:
                log = os.path.join(tmp, "zephlock.log")
                env = dict(os.environ, WINEDEBUG="trace+exec", ZL_ZEPHLOCK_LOG=log)
                out = wine(run, probe, "launch", env=env)
                execs = [l for l in out.stderr.splitlines() if "SHELL_execute mask=" in l and "zephlock.exe" in l]
                deadline = time.monotonic() + 60
                while not (os.path.exists(log) and open(log).read().endswith("\n")) and time.monotonic() < deadline:
                    time.sleep(0.05)
                started = open(log).read() if os.path.exists(log) else ""
            ok = "launch=1" in out.stdout and len(execs) == 1 and verb in execs[0] and 'parm=L"-s"' in execs[0] \
                and started == "argc=2 [-s]\n"
            print(f"{version}: {'ok' if ok else 'FAILED'} {execs} {started!r} {out.stdout.strip()}")
            failures += not ok
    finally:
        wine(run, "reg", "delete", app_key, "/f")
        wine(run, "reg", "delete", r"HKCU\Software\Zephlock", "/v", "ZLInstallDir", "/f")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
