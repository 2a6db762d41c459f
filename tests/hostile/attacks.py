#!/usr/bin/env python3
# Attacking clients against the running helper: cancelled downloads, link swaps during requests,
# moves while clients create items, floods of connections that make no progress or run the helper
# out of descriptors, concurrent settings writers, every route aimed at the recycle folder, the
# owner's cookie replayed from another local port, and malformed HTTP. After each attack the
# helper must still be running and answer /v1/status.
# Bounded in count and time; loopback only.
#
#   attacks.py [TestClass ...]      (ORVANE_HELPER and ORVANE_DEVBACKEND name the programs)
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from harness import (HELPER, RECYCLE, HelperCase, eventually, main, parallel, raw_exchange, rng,
                     tree)

q = urllib.parse.quote


class CancelledDownloads(HelperCase):
    SIZE = 8 << 20

    def test_downloads_cut_at_any_byte_leave_nothing_held(self):
        data = os.urandom(self.SIZE)
        self.write("big.bin", data)
        h = self.helper
        # Warm up the threads and caches so that the count below is the helper's resting one.
        self.assertEqual(h.get(f"/v1/file?root={self.rid()}&path=big.bin").body, data)
        before = h.descriptors()
        r = rng()
        cuts = [0, 1, 100, 4095, 4096, 65536, 1 << 20, self.SIZE - 1] + [
            r.randrange(self.SIZE) for _ in range(24)]

        def cut(n, ranged, abrupt):
            req = (f"GET /v1/file?root={self.rid()}&path=big.bin&download=1 HTTP/1.1\r\n"
                   f"Host: {h.host}\r\nAuthorization: Bearer {h.token}\r\n")
            if ranged:
                req += "Range: bytes=100-,0-10\r\n"
            s = socket.create_connection(("127.0.0.1", h.port), timeout=10)
            if abrupt:  # a reset instead of an orderly close
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
            s.sendall((req + "\r\n").encode())
            got = 0
            while got < n:
                chunk = s.recv(min(65536, n - got))
                if not chunk:
                    break
                got += len(chunk)
            s.close()

        parallel([lambda n=n, i=i: cut(n, i % 3 == 0, i % 2 == 0) for i, n in enumerate(cuts)])
        # A download that is still whole afterwards, and every descriptor of the cut ones let go.
        self.assertEqual(h.get(f"/v1/file?root={self.rid()}&path=big.bin").body, data)
        self.assertTrue(eventually(lambda: h.descriptors() <= before, timeout=10),
                        f"descriptors: {before} before, {h.descriptors()} after")

    def test_a_file_cut_short_while_it_is_sent_ends_the_answer(self):
        # The file shrinks under a download in progress: the answer ends, the helper stays.
        self.write("shrinks.bin", os.urandom(self.SIZE))
        h = self.helper
        s = socket.create_connection(("127.0.0.1", h.port), timeout=10)
        s.sendall((f"GET /v1/file?root={self.rid()}&path=shrinks.bin HTTP/1.1\r\nHost: {h.host}"
                   f"\r\nAuthorization: Bearer {h.token}\r\n\r\n").encode())
        first = s.recv(1024)
        self.assertTrue(first.startswith(b"HTTP/1.1 200 "), first)
        os.truncate(self.path("shrinks.bin"), 1000)
        total = len(first)
        s.settimeout(10)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            total += len(chunk)
        s.close()
        self.assertLess(total, self.SIZE)


class LinkSwaps(HelperCase):
    """A folder swapped for a link to the outside while clients work inside it."""
    shares = ("share", "outside")
    SECRET = b"OUTSIDE-SECRET-7f3a"

    def test_no_byte_from_outside_and_nothing_outside_changes(self):
        h = self.helper
        outside = self.paths["outside"] + "-real"
        os.makedirs(os.path.join(outside, "sub"))
        for rel in ("secret.txt", "sub/secret.txt", "sub/deep.txt", "sub/outside-only.txt"):
            with open(os.path.join(outside, rel), "wb") as f:
                f.write(self.SECRET)
        before = tree(outside)
        for rel in ("swap/secret.txt", "swap/sub/secret.txt", "swap/sub/deep.txt"):
            self.write(rel, b"inside")
        swap, real = self.path("swap"), self.path("swap.real")
        stop = time.monotonic() + 6
        seen = []

        def swapper():
            while time.monotonic() < stop:
                os.rename(swap, real)
                os.symlink(outside, swap)
                time.sleep(0.0005)
                os.unlink(swap)
                os.rename(real, swap)

        rid = self.rid()
        reqs = [
            lambda: h.get(f"/v1/file?root={rid}&path=swap/secret.txt"),
            lambda: h.get(f"/v1/file?root={rid}&path=swap/sub/deep.txt",
                          headers={"Range": "bytes=0-5"}),
            lambda: h.get(f"/v1/list?root={rid}&path=swap/sub"),
            lambda: h.get(f"/v1/stat?root={rid}&path=swap/secret.txt"),
            lambda: h.get(f"/v1/search?root={rid}&q=secret"),
            lambda: h.get(f"/v1/usage?root={rid}"),
            lambda: h.request("PUT", f"/v1/file?root={rid}&path=swap/sub&name=new.txt"
                              "&conflict=keep_both", body=b"uploaded"),
            lambda: h.post("/v1/folder", {"root": rid, "path": "swap", "name": "made",
                                          "conflict": "keep_both"}),
            lambda: h.post("/v1/copy", {"root": rid, "path": "swap/sub/deep.txt", "toPath": "",
                                        "conflict": "keep_both"}),
            lambda: h.post("/v1/copy", {"root": rid, "path": "swap/sub", "toPath": "",
                                        "name": "copied", "conflict": "keep_both"}),
            lambda: h.post("/v1/rename", {"root": rid, "path": "swap/sub/deep.txt",
                                          "name": "renamed.txt"}),
            lambda: h.post("/v1/rename", {"root": rid, "path": "swap/sub/renamed.txt",
                                          "name": "deep.txt"}),
            lambda: h.post("/v1/move", {"root": rid, "path": "swap/secret.txt",
                                        "toPath": "swap/sub", "conflict": "keep_both"}),
            lambda: h.post("/v1/move", {"root": rid, "path": "swap/sub/secret.txt",
                                        "toPath": "swap", "conflict": "keep_both"}),
            lambda: h.post("/v1/delete", {"root": rid, "path": "swap/sub/secret.txt"}),
            lambda: h.post("/v1/delete", {"root": rid, "path": "swap/sub/new.txt",
                                          "permanent": True}),
        ]

        def client(i):
            while time.monotonic() < stop:
                a = reqs[i % len(reqs)]()
                seen.append(a)
                i += 1

        t = threading.Thread(target=swapper)
        t.start()
        parallel([lambda i=i: client(i) for i in range(8)])
        t.join()
        self.assertGreater(len(seen), 100)
        counts = {}
        for a in seen:
            counts[a.status] = counts.get(a.status, 0) + 1
        print(f"answers by status: {dict(sorted(counts.items()))}")
        leaked = [a for a in seen if self.SECRET in a.body or b"outside-only" in a.body]
        self.assertEqual(leaked, [])
        self.assertEqual(tree(outside), before)
        # Nothing of the outside came in, not even a link to it.
        for rel, content in tree(self.paths["share"]).items():
            self.assertNotEqual(content, self.SECRET, rel)
            self.assertFalse(isinstance(content, str) and content.startswith("-> "), rel)


class MovesWhileCreating(HelperCase):
    def test_every_item_made_is_found_afterwards(self):
        h = self.helper
        rid = self.rid()
        for d in ("A/box", "B"):
            os.makedirs(self.path(d), exist_ok=True)
        stop = time.monotonic() + 6
        made, errors = [], []
        lock = threading.Lock()

        def mover():
            where = "A"
            while time.monotonic() < stop:
                to = "B" if where == "A" else "A"
                a = h.post("/v1/move", {"root": rid, "path": f"{where}/box", "toPath": to})
                if a.status == 200:
                    where = to
                elif a.status != 404:
                    errors.append(("move", a))

        def creator(n):
            i = 0
            while time.monotonic() < stop:
                name = f"c{n}-{i}"
                i += 1
                for where in ("A", "B"):
                    if i % 2:
                        a = h.request("PUT", f"/v1/file?root={rid}&path={where}/box&name={name}",
                                      body=name.encode() * 1000)
                    else:
                        a = h.post("/v1/folder", {"root": rid, "path": f"{where}/box",
                                                  "name": name})
                    if a.status == 201:
                        with lock:
                            made.append((name, i % 2))
                        break
                    if a.status != 404:
                        errors.append(("create", a))

        parallel([mover] + [lambda n=n: creator(n) for n in range(6)], workers=7)
        self.assertEqual(errors, [])
        self.assertGreater(len(made), 50)
        print(f"{len(made)} items made while the folder moved")
        box = self.path("A/box") if os.path.isdir(self.path("A/box")) else self.path("B/box")
        there = set(os.listdir(box))
        for name, is_file in made:
            self.assertIn(name, there)
            p = os.path.join(box, name)
            if is_file:
                with open(p, "rb") as f:
                    self.assertEqual(f.read(), name.encode() * 1000)
            else:
                self.assertTrue(os.path.isdir(p))
        self.assertEqual([n for n in there if n.startswith(".orvane-")], [])
        self.assertEqual(set(tree(self.paths["share"])) - {"A", "B", "A/box", "B/box"} -
                         {os.path.relpath(os.path.join(box, n), self.paths["share"])
                          for n in there}, set())


class Floods(HelperCase):
    COUNT = 1000

    def test_idle_silent_and_slow_clients_do_not_shut_out_others(self):
        h = self.helper
        rid = self.rid()
        self.write("a.txt", "a")
        socks = []
        stop = threading.Event()
        reopened = [0] * 4

        def opened(kind):
            s = socket.socket()
            s.settimeout(5)
            s.connect(("127.0.0.1", h.port))
            if kind == 0:  # kept alive and idle after one request
                s.sendall(f"GET /v1/status HTTP/1.1\r\nHost: {h.host}\r\n\r\n".encode())
            elif kind == 2:  # a header that never ends
                s.sendall(f"GET /v1/status HTTP/1.1\r\nHost: {h.host}\r\nX-Slow: a".encode())
            elif kind == 3:  # a body that never comes whole
                s.sendall((f"PUT /v1/file?root={rid}&path=&name=slow.bin HTTP/1.1\r\n"
                           f"Host: {h.host}\r\nAuthorization: Bearer {h.token}\r\n"
                           "Content-Length: 100000000\r\n\r\nx").encode())
            s.setblocking(False)
            return s

        def press():
            # A byte a second on the slow ones, so that they seem to make progress; whatever the
            # helper closes comes back at once.
            while not stop.wait(1.0):
                for i, s in enumerate(socks):
                    try:
                        if i % 4 in (2, 3):
                            s.send(b"a")
                        if s.recv(65536) == b"":
                            raise OSError
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        try:
                            socks[i] = opened(i % 4)
                            reopened[i % 4] += 1
                        except OSError:
                            pass

        for i in range(self.COUNT):
            socks.append(opened(i % 4))
        t = threading.Thread(target=press)
        t.start()
        try:
            # Long enough for the header time-out of the silent and slow ones to come round.
            end = time.monotonic() + 14
            slowest, asked = 0.0, 0
            while time.monotonic() < end:
                for target in ("/v1/status", f"/v1/list?root={rid}&path="):
                    t0 = time.monotonic()
                    a = h.get(target, timeout=10)
                    slowest = max(slowest, time.monotonic() - t0)
                    asked += 1
                    self.assertEqual(a.status, 200, target)
                time.sleep(0.05)
            print(f"{asked} answered beside {self.COUNT} hostile connections, slowest "
                  f"{slowest * 1000:.0f} ms; closed by the helper and opened again: idle "
                  f"{reopened[0]}, silent {reopened[1]}, slow headers {reopened[2]}, slow bodies "
                  f"{reopened[3]}")
            self.assertLess(slowest, 5.0)
            # A thousand clients fit: none of them was pushed out for another, so a kept-alive
            # one that waits for its next request keeps its connection.
            self.assertEqual(reopened[0], 0)
            self.assertGreater(reopened[1] + reopened[2] + reopened[3], 0)
        finally:
            stop.set()
            t.join()
            for s in socks:
                s.close()
        self.assertFalse(os.path.exists(self.path("slow.bin")))
        # The uploads that never came whole leave nothing once their clients are gone.
        left = lambda: [n for n in os.listdir(self.paths["share"]) if n.startswith(".orvane")]
        self.assertTrue(eventually(lambda: not left(), timeout=15), left())


class DescriptorsRunOut(HelperCase):
    def test_connections_past_the_descriptor_limit_wait_and_the_helper_lives_on(self):
        import resource
        h = self.helper
        self.write("a.txt", "a")
        # The limit falls after the helper has sized its connection cap by the old one, so the
        # connections below run it out of descriptors for real.
        resource.prlimit(h.proc.pid, resource.RLIMIT_NOFILE, (128, 128))
        socks = []
        try:
            for _ in range(300):
                s = socket.socket()
                s.settimeout(5)
                s.connect(("127.0.0.1", h.port))
                s.sendall(f"GET /v1/status HTTP/1.1\r\nHost: {h.host}\r\n\r\n".encode())
                socks.append(s)
            time.sleep(1)
            self.assertTrue(h.alive(), "the helper ended:\n" + h.logs())
        finally:
            for s in socks:
                s.close()
        # The waiting clients come in as the others leave.
        self.assertTrue(eventually(h.answers, timeout=15), "no answer after the flood")
        self.assertEqual(h.get(f"/v1/list?root={self.rid()}&path=").status, 200)


class SettingsWriters(HelperCase):
    def test_one_shot_commands_beside_the_running_helper_lose_nothing(self):
        h = self.helper
        folders = [os.path.join(self.base, f"f{i}") for i in range(24)]
        for f in folders:
            os.makedirs(f)
        # Shares to be removed meanwhile, added first.
        for f in folders[:6]:
            subprocess.run([HELPER, "-config", h.config, "-add-root", f], check=True,
                           capture_output=True)
        settings = json.load(open(h.config))
        removed = [r["id"] for r in settings["roots"] if r["path"] in folders[:6]]
        self.assertEqual(len(removed), 6)

        def one(args):
            return subprocess.run([HELPER, "-config", h.config] + args, capture_output=True,
                                  text=True)

        jobs = [lambda f=f: one(["-add-root", f, "-name", os.path.basename(f)])
                for f in folders[6:18]] + [lambda r=r: one(["-remove-root", r]) for r in removed]
        # The running helper saves the same file from its owner's page meanwhile.
        jobs += [lambda f=f: h.admin("/admin/roots", {"path": f, "linkId": "l_1"})
                 for f in folders[18:]]
        jobs += [lambda: h.admin("/admin/lang", {"lang": "de-DE"}) for _ in range(4)]
        results = parallel(jobs, workers=6)
        for r in results:
            if hasattr(r, "returncode"):
                self.assertEqual(r.returncode, 0, r.stderr)
            else:
                self.assertLess(r.status, 300, r)
        settings = json.load(open(h.config))
        paths = sorted(r["path"] for r in settings["roots"])
        self.assertEqual(paths, sorted([self.paths["share"]] + folders[6:]))
        self.assertEqual(len({r["id"] for r in settings["roots"]}), len(paths))
        self.assertEqual(sorted(n["rootId"] for n in settings.get("pending", [])
                                if n["kind"] == "share-removed"), sorted(removed))
        self.assertEqual(settings["lang"], "de-DE")
        self.assertEqual([n for n in os.listdir(h.dir) if ".tmp" in n], [])
        # The helper serves what the others added once it saved its own settings again.
        self.assertEqual(h.admin("/admin/lang", {"lang": "de-DE"}).status, 204)
        listed = sorted(r["path"] for r in h.get("/v1/roots").json()["roots"])
        self.assertEqual(listed, paths)


class RecycleFolderRoutes(HelperCase):
    def test_every_route_aimed_at_the_bin_is_refused_and_changes_nothing(self):
        h = self.helper
        rid = self.rid()
        self.write("Docs/a.txt", "kept in the bin")
        self.write("b.txt", "b")
        self.assertEqual(h.post("/v1/delete", {"root": rid, "path": "Docs/a.txt"}).status, 200)
        bin_ = self.path(RECYCLE)
        ident = json.load(open(os.path.join(bin_, "manifest.json")))[0]["id"]
        os.symlink(bin_, self.path("binlink"))
        before = tree(bin_)
        held = f"{RECYCLE}/{ident}/a.txt"
        spellings = [RECYCLE, RECYCLE + "/", RECYCLE + ".", RECYCLE + " ", RECYCLE.upper(),
                     "Docs/../" + RECYCLE, held, f"{RECYCLE}/manifest.json", "binlink",
                     f"binlink/{ident}/a.txt", "binlink/manifest.json"]
        attempts = []
        for p in spellings:
            e = q(p)
            attempts += [
                ("GET", f"/v1/list?root={rid}&path={e}", None),
                ("GET", f"/v1/stat?root={rid}&path={e}", None),
                ("GET", f"/v1/file?root={rid}&path={e}", None),
                ("HEAD", f"/v1/file?root={rid}&path={e}", None),
                ("PUT", f"/v1/file?root={rid}&path={e}&name=x.txt", b"x"),
                ("PUT", f"/v1/file?root={rid}&path={e}&name=manifest.json&conflict=replace",
                 b"[]"),
                ("POST", "/v1/folder", {"root": rid, "path": p, "name": "x"}),
                ("POST", "/v1/rename", {"root": rid, "path": p, "name": "x"}),
                ("POST", "/v1/move", {"root": rid, "path": p, "toPath": "Docs"}),
                ("POST", "/v1/move", {"root": rid, "path": "b.txt", "toPath": p}),
                ("POST", "/v1/copy", {"root": rid, "path": p, "toPath": "Docs"}),
                ("POST", "/v1/copy", {"root": rid, "path": "b.txt", "toPath": p}),
                ("POST", "/v1/delete", {"root": rid, "path": p}),
                ("POST", "/v1/delete", {"root": rid, "path": p, "permanent": True}),
            ]
        for name in (RECYCLE, RECYCLE + " ", RECYCLE.upper(), RECYCLE + "."):
            attempts += [
                ("PUT", f"/v1/file?root={rid}&path=&name={q(name)}&conflict=replace", b"x"),
                ("POST", "/v1/folder", {"root": rid, "path": "", "name": name,
                                        "conflict": "replace"}),
                ("POST", "/v1/rename", {"root": rid, "path": "b.txt", "name": name}),
                ("POST", "/v1/move", {"root": rid, "path": "b.txt", "toPath": "", "name": name,
                                      "conflict": "replace"}),
                ("POST", "/v1/copy", {"root": rid, "path": "b.txt", "toPath": "", "name": name,
                                      "conflict": "replace"}),
            ]
        # Ids name records, never paths: one that names no record is passed over.
        for ids in (["../b.txt"], [f"{ident}/../.."], ["manifest.json"], [".."], [f"{ident}/"]):
            self.assertEqual(h.post("/v1/recycle/restore", {"root": rid, "ids": ids}).body,
                             b'{"items":[]}\n')
            self.assertEqual(h.post("/v1/recycle/purge", {"root": rid, "ids": ids}).body,
                             b'{"purged":0}\n')
        for method, target, body in attempts:
            a = h.request(method, target, body=body)
            with self.subTest(method=method, target=target, body=body):
                self.assertGreaterEqual(a.status, 400, a)
                self.assertNotIn(b"kept in the bin", a.body)
                self.assertNotIn(ident.encode(), a.body)
        # Listings, searches and counts never show it either.
        for target in (f"/v1/list?root={rid}&path=", f"/v1/search?root={rid}&q=a",
                       f"/v1/search?root={rid}&q=manifest"):
            a = h.get(target)
            self.assertEqual(a.status, 200, a)
            self.assertNotIn(RECYCLE.encode(), a.body)
            self.assertNotIn(b"manifest", a.body)
        self.assertEqual(tree(bin_), before)
        self.assertEqual(open(self.path("b.txt")).read(), "b")


class OwnerCookieReplayed(HelperCase):
    def test_a_leaked_cookie_acts_for_nobody_and_a_planted_one_locks_nobody_out(self):
        h = self.helper
        cookie, key = h.session()
        own = f"http://127.0.0.1:{h.port}"
        roots_before = json.load(open(h.config))["roots"]
        # What a program on another local port receives from the owner's browser, replayed with a
        # forged Origin: a new link code, a share of "/", the state.
        leaked = {"Cookie": f"ovc_admin={cookie}", "Origin": own}
        for route, body in (("/admin/code", None), ("/admin/roots", {"path": "/", "linkId": "l_1"}),
                            ("/admin/lang", {"lang": "de-DE"})):
            self.assertEqual(h.post(route, body, token=False, headers=leaked).status, 403, route)
        self.assertEqual(h.get("/admin/state", token=False, headers=leaked).status, 403)
        self.assertEqual(json.load(open(h.config))["roots"], roots_before)
        # A cookie planted for a longer path comes first; the owner's page still loads, and the
        # key still works beside it.
        planted = {"Cookie": f"ovc_admin=x; ovc_admin={cookie}"}
        page = h.get("/", token=False, headers=planted)
        self.assertIn(b'id="accounts"', page.body)
        self.assertEqual(h.get("/admin/state", token=False,
                               headers={**planted, "X-Orvane-Session": key}).status, 200)
        # The stored secret and spent codes open nothing.
        for k in (h.secret(), key, cookie):
            self.assertEqual(h.get(f"/admin/enter?k={k}", token=False).status, 403)


class MalformedHTTP(HelperCase):
    def test_malformed_requests_are_refused_and_never_smuggle_a_second(self):
        h = self.helper
        host = h.host.encode()
        status = b"GET /v1/status HTTP/1.1\r\nHost: " + host + b"\r\n\r\n"

        def req(head, body=b""):
            return head.replace(b"{host}", host) + body

        cases = {
            "empty line only": b"\r\n\r\n",
            "no version": b"GET /v1/status\r\n\r\n",
            "bad version": req(b"GET /v1/status HTTP/9.9\r\nHost: {host}\r\n\r\n"),
            "bad method": req(b"G@T /v1/status HTTP/1.1\r\nHost: {host}\r\n\r\n"),
            "spaces in target": req(b"GET /v1/st atus HTTP/1.1\r\nHost: {host}\r\n\r\n"),
            "NUL in target": req(b"GET /v1/\0status HTTP/1.1\r\nHost: {host}\r\n\r\n"),
            "huge target": req(b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: {host}\r\n\r\n"),
            "no colon": req(b"GET /v1/status HTTP/1.1\r\nHost: {host}\r\nNoColon\r\n\r\n"),
            "space before colon": req(b"GET /v1/status HTTP/1.1\r\nHost : {host}\r\n\r\n"),
            "folded header": req(b"GET /v1/status HTTP/1.1\r\nHost: {host}\r\nX: a\r\n b\r\n\r\n"),
            "two hosts": req(b"GET /v1/status HTTP/1.1\r\nHost: {host}\r\nHost: evil.example\r\n"
                             b"\r\n"),
            "oversized header": req(b"GET /v1/status HTTP/1.1\r\nHost: {host}\r\nX: " +
                                    b"a" * 70000 + b"\r\n\r\n"),
            "many headers": req(b"GET /v1/status HTTP/1.1\r\nHost: {host}\r\n" +
                                b"X: a\r\n" * 20000 + b"\r\n"),
            "two lengths": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n"
                               b"Content-Length: 50\r\n\r\n", b"{}" + status),
            "negative length": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                   b"Content-Length: -5\r\n\r\n", status),
            "letters for length": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                      b"Content-Length: 1e3\r\n\r\n", status),
            "huge length": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                               b"Content-Length: 99999999999999999999999\r\n\r\n", status),
            "plus length": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                               b"Content-Length: +2\r\n\r\n", b"{}" + status),
            "length and chunked": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                      b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n",
                                      b"0\r\n\r\n" + status),
            "chunked twice": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                 b"Transfer-Encoding: chunked, chunked\r\n\r\n",
                                 b"0\r\n\r\n" + status),
            "unknown coding": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                  b"Transfer-Encoding: gzip\r\n\r\n", b"{}" + status),
            "bad chunk size": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                  b"Transfer-Encoding: chunked\r\n\r\n", b"zz\r\n{}\r\n0\r\n\r\n"
                                  + status),
            "negative chunk": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                  b"Transfer-Encoding: chunked\r\n\r\n", b"-2\r\n{}\r\n0\r\n\r\n"
                                  + status),
            "overflowing chunk": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                     b"Transfer-Encoding: chunked\r\n\r\n",
                                     b"10000000000000002\r\n{}\r\n0\r\n\r\n" + status),
            "chunk without end": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                     b"Transfer-Encoding: chunked\r\n\r\n", b"2\r\n{}XX0\r\n\r\n"
                                     + status),
            "chunk longer than said": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                          b"Transfer-Encoding: chunked\r\n\r\n",
                                          b"2\r\n{}}}}\r\n0\r\n\r\n" + status),
            "huge chunk extension": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                        b"Transfer-Encoding: chunked\r\n\r\n",
                                        b"2;" + b"e" * (10 << 20) + b"\r\n{}\r\n0\r\n\r\n"),
            "endless trailers": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                    b"Transfer-Encoding: chunked\r\n\r\n",
                                    b"0\r\n" + b"X-Trailer: a\r\n" * 100000 + b"\r\n" + status),
            "bare LF chunk": req(b"POST /v1/link HTTP/1.1\r\nHost: {host}\r\n"
                                 b"Transfer-Encoding: chunked\r\n\r\n", b"2\n{}\n0\n\n" + status),
            "upload with bad chunks": req(
                b"PUT /v1/file?root=" + self.rid().encode() + b"&path=&name=c.bin HTTP/1.1\r\n"
                b"Host: {host}\r\nAuthorization: Bearer " + h.token.encode() +
                b"\r\nTransfer-Encoding: chunked\r\n\r\n", b"4\r\nabcd\r\nzz\r\n"),
            "upload shorter than said": req(
                b"PUT /v1/file?root=" + self.rid().encode() + b"&path=&name=s.bin HTTP/1.1\r\n"
                b"Host: {host}\r\nAuthorization: Bearer " + h.token.encode() +
                b"\r\nContent-Length: 1000\r\n\r\n", b"abcd"),
            "binary garbage": bytes(range(256)) * 8,
            "TLS hello": bytes.fromhex("160301010001000100030312") + b"\0" * 200,
        }
        # Folding is an old form that a server may still join with a space.
        accepted = {"folded header"}
        for name, data in cases.items():
            with self.subTest(name):
                out = raw_exchange(h.port, data, timeout=3)
                answers = out.count(b"HTTP/1.1 ")
                self.assertLessEqual(answers, 1, out[:600])
                if answers and name not in accepted:
                    self.assertRegex(out[:12], rb"^HTTP/1\.1 4\d\d", out[:600])
                first = out.split(b"\r\n", 1)[0].decode(errors="replace")
                print(f"{name}: {first!r}")
        self.assertEqual([n for n in os.listdir(self.paths["share"])], [])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
