#!/usr/bin/env python3
"""Times a start with no copy running: from the program's start to its listener, and to its icon.

    bench/startup.py [--runs N] [--label TEXT] -- COMMAND...

COMMAND starts the program; "-config FILE -background" are added. Each run gets a fresh settings
file on a free loopback port; the program, told by ORVANE_TRACE_START, logs "start: listening" and
"start: icon shown" on its standard error as those moments come. Prints the median, fastest and
slowest of each, then "RESULT startup-<label> <median listening ms> 300 <ratio>" for bench/run's
table. Everything stays on 127.0.0.1.
"""
import argparse
import json
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def one_run(command, to_path):
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "config.json")
        port = free_port()
        with open(config, "w") as f:
            json.dump({"port": port}, f)
        env = dict(os.environ, ORVANE_TRACE_START="1")
        start = time.monotonic()
        p = subprocess.Popen(command + ["-config", to_path(config), "-background"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        seen = {}
        sel = selectors.DefaultSelector()
        sel.register(p.stdout, selectors.EVENT_READ)
        sel.register(p.stderr, selectors.EVENT_READ)
        buffers = {p.stdout: b"", p.stderr: b""}
        deadline = start + 30
        while ("listening" not in seen or "icon" not in seen) and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=0.5):
                chunk = os.read(key.fileobj.fileno(), 4096)
                now = time.monotonic()
                if not chunk:
                    sel.unregister(key.fileobj)
                    continue
                buffers[key.fileobj] += chunk
                text = buffers[key.fileobj].decode(errors="replace")
                if "start: listening" in text:
                    seen.setdefault("listening", now - start)
                if "start: icon shown" in text:
                    seen.setdefault("icon", now - start)
                if "icon: " in text and "icon" not in seen:
                    seen.setdefault("icon", float("nan"))  # no icon on this display
            if p.poll() is not None:
                break
        secret = json.load(open(config)).get("adminSecret", "")
        try:
            urllib.request.urlopen(urllib.request.Request(
                f"http://127.0.0.1:{port}/admin/quit", method="POST",
                headers={"X-Admin-Key": secret}), timeout=5)
        except Exception:
            pass
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        if "listening" not in seen:
            sys.exit("the program did not start: " + buffers[p.stderr].decode(errors="replace"))
        return seen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--label", default="native")
    ap.add_argument("--windows-paths", action="store_true",
                    help="name the settings file as a Windows program sees it (Z:\\...)")
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    to_path = (lambda p: "Z:" + p.replace("/", "\\")) if a.windows_paths else (lambda p: p)
    one_run(a.command, to_path)  # a first start warms the caches and is not counted
    runs = [one_run(a.command, to_path) for _ in range(a.runs)]
    for what in ("listening", "icon"):
        ms = [r[what] * 1000 for r in runs if what in r and r[what] == r[what]]
        if not ms:
            print(f"{a.label}: start to {what}: none (no notification area)")
            continue
        print(f"{a.label}: start to {what}: median {statistics.median(ms):.0f} ms, "
              f"fastest {min(ms):.0f} ms, slowest {max(ms):.0f} ms ({len(ms)} runs)")
    listening = statistics.median(r["listening"] * 1000 for r in runs)
    print(f"RESULT startup-{a.label} {listening:.0f} 300 {listening / 300:.2f}")


if __name__ == "__main__":
    main()
