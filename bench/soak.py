# The mixed requests of bench/soak.sh, on 127.0.0.1 only.
#
#   soak.py PORT TOKEN ROOT PID DATA SECONDS
#     WORKERS (default 8) clients for SECONDS: downloads cancelled part-way or read whole, uploads
#     whose body is cut or sent whole, listings, moves back and forth, deletes into the recycle bin
#     and restores. The helper's descriptors, threads and anonymous resident memory (its private
#     memory) are taken idle before the load, after a warm-up, each minute, in the last second of
#     the load, and idle again once it has stopped.
import http.client
import json
import os
import random
import socket
import sys
import threading
import time

WARMUP = 20


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return {"fds": len(os.listdir(f"/proc/{pid}/fd")), "threads": int(status["Threads"]),
            "anon_kib": int(status["RssAnon"].split()[0])}


def show(what, s):
    print(f"{what:>8}: descriptors {s['fds']:4}  threads {s['threads']:4}  "
          f"anonymous resident {s['anon_kib'] / 1024:7.1f} MiB", flush=True)


class Client:
    def __init__(self, port, token, root, data, seed):
        self.port, self.token, self.root, self.data = port, token, root, data
        self.r = random.Random(seed)
        self.host = f"127.0.0.1:{port}"
        self.counts = {}

    def request(self, method, target, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            h = {"Host": self.host, "Authorization": "Bearer " + self.token}
            if isinstance(body, dict):
                body = json.dumps(body)
                h["Content-Type"] = "application/json"
            c.request(method, target, body=body, headers=h)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def raw(self, head, send_body, read_bytes):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        try:
            s.sendall(head + send_body)
            got = 0
            while got < read_bytes:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += len(chunk)
        finally:
            s.close()

    def note(self, what, status):
        key = f"{what} {status}"
        self.counts[key] = self.counts.get(key, 0) + 1

    def step(self, me):
        r, root = self.r, self.root
        kind = r.choice(["download", "cancel", "upload", "cut-upload", "list", "move", "bin"])
        if kind == "download":
            status, _ = self.request("GET", f"/v1/file?root={root}&path=big.bin")
            self.note(kind, status)
        elif kind == "cancel":
            head = (f"GET /v1/file?root={root}&path=big.bin HTTP/1.1\r\nHost: {self.host}\r\n"
                    f"Authorization: Bearer {self.token}\r\n\r\n").encode()
            self.raw(head, b"", r.randrange(1 << 20))
            self.note(kind, "cut")
        elif kind == "upload":
            status, _ = self.request("PUT", f"/v1/file?root={root}&path=w{me}&name=up.bin"
                                     "&conflict=replace", body=os.urandom(r.randrange(1 << 18)))
            self.note(kind, status)
        elif kind == "cut-upload":
            head = (f"PUT /v1/file?root={root}&path=w{me}&name=cut.bin HTTP/1.1\r\n"
                    f"Host: {self.host}\r\nAuthorization: Bearer {self.token}\r\n"
                    "Content-Length: 1000000\r\n\r\n").encode()
            self.raw(head, os.urandom(r.randrange(1000, 500000)), 0)
            self.note(kind, "cut")
        elif kind == "list":
            status, _ = self.request("GET", f"/v1/list?root={root}&path=w{me}")
            self.note(kind, status)
        elif kind == "move":
            there = os.path.exists(os.path.join(self.data, f"w{me}", "m", "moved.txt"))
            src, dst = (f"w{me}/m/moved.txt", f"w{me}") if there else (f"w{me}/moved.txt",
                                                                        f"w{me}/m")
            status, _ = self.request("POST", "/v1/move", {"root": root, "path": src,
                                                          "toPath": dst})
            self.note(kind, status)
        else:
            status, _ = self.request("POST", "/v1/delete", {"root": root,
                                                            "path": f"w{me}/del.txt"})
            self.note("delete", status)
            status, body = self.request("GET", f"/v1/recycle?root={root}")
            ids = [e["id"] for e in json.loads(body)["items"] if e["from"] == f"w{me}/del.txt"]
            status, _ = self.request("POST", "/v1/recycle/restore", {"root": root, "ids": ids})
            self.note("restore", status)


def main():
    port, token, root, pid, data, seconds = sys.argv[1:7]
    port, pid, seconds = int(port), int(pid), float(seconds)
    workers = int(os.environ.get("WORKERS", "8"))
    for me in range(workers):
        os.makedirs(os.path.join(data, f"w{me}", "m"), exist_ok=True)
        for name in ("moved.txt", "del.txt"):
            p = os.path.join(data, f"w{me}", name)
            if not os.path.exists(p) and not os.path.exists(os.path.join(data, f"w{me}", "m", name)):
                with open(p, "w") as f:
                    f.write(name)
    stop = time.monotonic() + seconds
    clients = [Client(port, token, root, data, me) for me in range(workers)]
    errors = []

    def work(me):
        while time.monotonic() < stop:
            try:
                clients[me].step(me)
            except Exception as e:  # noqa: BLE001 - counted and shown
                errors.append(repr(e))

    show("idle", sample(pid))
    threads = [threading.Thread(target=work, args=(me,)) for me in range(workers)]
    for t in threads:
        t.start()
    time.sleep(min(WARMUP, seconds / 4))
    first = sample(pid)
    show("warm", first)
    peak = dict(first)
    next_at = time.monotonic() + 60
    last = first
    while time.monotonic() < stop - 1:
        time.sleep(1)
        last = sample(pid)
        peak = {k: max(peak[k], last[k]) for k in last}
        if time.monotonic() >= next_at:
            show(f"{int(seconds - (stop - time.monotonic()))} s", last)
            next_at += 60
    show("last", last)
    for t in threads:
        t.join()
    time.sleep(2)  # connections the helper closes after the load
    show("idle", sample(pid))
    show("peak", peak)
    totals = {}
    for c in clients:
        for k, v in c.counts.items():
            totals[k] = totals.get(k, 0) + v
    print("requests: " + ", ".join(f"{k}: {v}" for k, v in sorted(totals.items())))
    print(f"client errors: {len(errors)}" + (f" (first: {errors[0]})" if errors else ""))


if __name__ == "__main__":
    main()
