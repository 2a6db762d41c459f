#!/usr/bin/env python3
# Faults of the machine under the real helper: the process killed at random points while it saves
# its settings and while it deletes into and restores from the recycle bin; a disk that is full
# during an upload, a copy, a move across roots, a delete and a restore; a backend that is down,
# then slow, then back. Nothing may be lost, nothing left unreadable, no temporary file left.
#
#   faults.py [TestClass ...]
#   ORVANE_KILL_UPDATES (default 200; 1000 by hand) settings updates in the kill loop,
#   ORVANE_KILL_ROUNDS (default 12) kills of the helper among deletes and restores.
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (DEVBACKEND, HELPER, RECYCLE, Helper, eventually, free_port, main, rng,
                     tree)

TEMP_MARKS = (".orvane-upload-", ".orvane-replace-", ".orvane-restore-", ".orvane-rename-",
              ".orvane-copy-", ".orvane-move-", ".tmp-")


def read_json(test, path, what):
    """The JSON document in `path`; a file that does not read as one fails the test."""
    with open(path) as f:
        text = f.read()
    try:
        return json.loads(text)
    except ValueError:
        test.fail(f"unreadable {what}:\n{text[:300]}")


def temporaries(path):
    return sorted(rel for rel in tree(path) if any(m in os.path.basename(rel) for m in TEMP_MARKS))


class SettingsKilledMidUpdate(unittest.TestCase):
    def test_a_kill_at_any_point_of_an_update_loses_nothing_saved(self):
        count = int(os.environ.get("ORVANE_KILL_UPDATES", "200"))
        r = rng()
        base = tempfile.mkdtemp(prefix="orvane-kill-")
        self.addCleanup(shutil.rmtree, base, True)
        config = os.path.join(base, "config.json")
        folders = os.path.join(base, "folders")
        os.makedirs(folders)
        # A first start makes the file; a few hundred shares make each save take a while.
        subprocess.run([HELPER, "-config", config, "-roots"], check=True, capture_output=True)
        settings = json.load(open(config))
        settings["links"] = [{"id": "l_1", "ownerId": "u1", "linkedAt": "2026-01-01T00:00:00Z"}]
        settings["roots"] = [{"id": f"r_{i:012x}", "name": f"n{i}", "path": f"/nowhere/{i}",
                              "linkId": "l_1"} for i in range(300)]
        with open(config, "w") as f:
            json.dump(settings, f)

        def add(i):
            p = os.path.join(folders, str(i))
            os.makedirs(p, exist_ok=True)
            return subprocess.Popen([HELPER, "-config", config, "-add-root", p],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        # How long one update takes, so that the kills fall all over it.
        t0 = time.monotonic()
        for i in range(5):
            self.assertEqual(add(i).wait(), 0)
        span = (time.monotonic() - t0) / 5
        saved = {os.path.join(folders, str(i)) for i in range(5)}
        killed = inside = 0
        for i in range(5, count):
            left = set(temporaries(base))
            p = add(i)
            time.sleep(r.uniform(0, span * 1.2))
            p.kill()
            code = p.wait()
            if code == 0:
                saved.add(os.path.join(folders, str(i)))
            else:
                killed += 1
                # Killed inside the save itself: its temporary file is still there.
                inside += bool(set(temporaries(base)) - left)
            now = read_json(self, config, f"settings after update {i}")
            have = {root["path"] for root in now["roots"]}
            self.assertEqual(saved - have, set(), f"update {i}")
            self.assertEqual(len(now["roots"]), len({root["id"] for root in now["roots"]}))
        print(f"{count} updates, {killed} killed before they ended ({inside} inside the save), one "
              f"update took {span * 1000:.1f} ms", flush=True)
        # The program itself reads what is left, and a save after the kills clears what they left
        # behind.
        self.assertEqual(add(count).wait(), 0)
        listed = subprocess.run([HELPER, "-config", config, "-roots"], capture_output=True,
                                text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(temporaries(base), [])


class KillLoop:
    """Kills of the helper among deletes into the bin and restores from it."""

    @staticmethod
    def place(share, items, folder_of):
        for name, content in items.items():
            p = os.path.join(share, folder_of(name), name)
            if name.startswith("d"):
                os.makedirs(p)
                p = os.path.join(p, "inner")
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(content)

    def kill_among_changes(self, base, share, items, folders, pause):
        """Kills the helper ORVANE_KILL_ROUNDS times while four clients delete the items of
        `folders` into the bin and restore them; after each kill every item is whole in exactly
        one place. Gives the helper, started again."""
        rounds = int(os.environ.get("ORVANE_KILL_ROUNDS", "12"))
        r = rng()
        h = Helper({"share": share}, dir=os.path.join(base, "helper"))
        self.addCleanup(lambda: h.proc.poll() is None and h.kill())
        rid = h.root()
        stale_total = 0

        for round_ in range(rounds):
            stop = threading.Event()

            def client(seed):
                cr = random.Random(seed)
                while not stop.is_set():
                    try:
                        if cr.random() < 0.55:
                            listed = [e for folder in folders for e in
                                      h.get(f"/v1/list?root={rid}&path={folder}",
                                            timeout=5).json()["items"]]
                            names = [e["id"] for e in listed if e["name"] in items]
                            if names:
                                h.post("/v1/delete", {"root": rid,
                                                      "paths": cr.sample(names,
                                                                         min(3, len(names)))},
                                       timeout=5)
                        else:
                            held = h.get(f"/v1/recycle?root={rid}", timeout=5).json()["items"]
                            if held:
                                ids = [e["id"] for e in cr.sample(held, min(3, len(held)))]
                                h.post("/v1/recycle/restore", {"root": rid, "ids": ids},
                                       timeout=5)
                    except (OSError, ValueError, KeyError):
                        if stop.is_set() or h.proc.poll() is not None:
                            return

            threads = [threading.Thread(target=client, args=(r.randrange(1 << 30),))
                       for _ in range(4)]
            for t in threads:
                t.start()
            time.sleep(r.uniform(*pause))
            h.kill()
            stop.set()
            for t in threads:
                t.join()
            stale_total += self.check_every_item_once(share, items, round_)
            h.start()
        print(f"{rounds} kills, {stale_total} records left of items already back in place",
              flush=True)
        return h

    # Across volumes a move copies, then removes the source: a kill between the two leaves the item
    # whole both in place and in the bin (or its folder there partly emptied), which loses nothing;
    # a delete after the restart may then hold a second copy in the bin.
    twice_ok = False

    def check_every_item_once(self, share, items, round_):
        bin_ = os.path.join(share, RECYCLE)
        records = []
        manifest = os.path.join(bin_, "manifest.json")
        if os.path.exists(manifest):
            records = read_json(self, manifest, f"round {round_}: manifest")
        recorded = {(rec["id"], rec["name"]) for rec in records}
        places = {name: [] for name in items}
        for dirpath, dirnames, filenames in os.walk(share):
            for name in dirnames + filenames:
                if name not in items:
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), share)
                parts = rel.split(os.sep)
                if parts[0] == RECYCLE:
                    self.assertEqual(len(parts), 3, rel)
                    self.assertIn((parts[1], name), recorded,
                                  f"round {round_}: {rel} is held without a record")
                p = os.path.join(share, rel)
                inner = os.path.join(p, "inner") if os.path.isdir(p) else p
                if self.twice_ok and not os.path.lexists(inner):
                    continue  # a folder that the end of such a move had emptied already
                content = open(inner, "rb").read()
                self.assertEqual(content, items[name], rel)
                places[name].append(rel)
        lost = [n for n, where in places.items() if not where or (len(where) > 1 and not self.twice_ok)]
        self.assertEqual(lost, [], f"round {round_}: items in no place or in two: "
                                   f"{ {n: places[n] for n in lost} }")
        # Records whose item went back before the manifest said so: harmless, counted.
        return sum(1 for rec in records
                   if not os.path.lexists(os.path.join(bin_, rec["id"], rec["name"])))


def mount_tmpfs(test, where, options):
    """Mounts a tmpfs at `where` until the test's end, or skips the test where that is
    impossible."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting a tmpfs needs root")
    os.makedirs(where)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "orvane-test", where],
                      capture_output=True).returncode != 0:
        raise unittest.SkipTest("this machine cannot mount a tmpfs")
    test.addCleanup(subprocess.run, ["umount", "-l", where], capture_output=True)


class BinKilledMidChange(KillLoop, unittest.TestCase):
    def test_a_kill_among_deletes_and_restores_leaves_every_item_in_one_place(self):
        base = tempfile.mkdtemp(prefix="orvane-kill-")
        self.addCleanup(shutil.rmtree, base, True)
        share = os.path.join(base, "share")
        items = {}
        for i in range(60):
            items[f"f{i:03}"] = f"file {i}".encode()
        for i in range(12):
            items[f"d{i:02}"] = f"folder {i}".encode()
        self.place(share, items, lambda name: "Sub" if int(name[1:]) % 3 == 0 else "")
        h = self.kill_among_changes(base, share, items, ["", "Sub"], (0.2, 1.5))
        # The next change of the bin clears what the kills left of its saves.
        self.assertEqual(h.post("/v1/recycle/purge", {"root": h.root(), "ids": ["none"]}).status,
                         200)
        self.assertEqual(h.stop(), 0)
        self.assertEqual(temporaries(share), [])



class BinKilledMidMoveAcrossVolumes(KillLoop, unittest.TestCase):
    """Items on another volume than the share's bin: every delete and restore copies."""
    twice_ok = True

    def test_a_kill_mid_copy_leaves_no_half_item_where_an_item_belongs(self):
        base = tempfile.mkdtemp(prefix="orvane-kill-")
        self.addCleanup(shutil.rmtree, base, True)
        share = os.path.join(base, "share")
        mount_tmpfs(self, os.path.join(share, "Other"), "size=128m")
        r = rng()
        # Large enough that a kill mostly lands in the middle of a copy.
        items = {f"f{i:02}": r.randbytes(2 << 20) for i in range(16)}
        items.update({f"d{i}": r.randbytes(2 << 20) for i in range(4)})
        self.place(share, items, lambda name: "Other")
        h = self.kill_among_changes(base, share, items, ["Other"], (0.05, 0.6))
        # Restoring what the bin lists, one record at a time, drops the records of items that
        # never left and what their cut copies left in the bin; an item held whole both in the
        # bin and in place takes its own place again.
        rid = h.root()
        for e in h.get(f"/v1/recycle?root={rid}").json()["items"]:
            h.post("/v1/recycle/restore", {"root": rid, "ids": [e["id"]], "conflict": "replace"})
        self.assertEqual(h.get(f"/v1/recycle?root={rid}").json()["items"], [])
        self.twice_ok = False
        self.check_every_item_once(share, items, "after the restores")
        self.assertEqual(h.stop(), 0)
        self.assertEqual([t for t in temporaries(share) if t.startswith(RECYCLE)], [])
        # A restore cut mid-copy leaves its partial copy beside, under a temporary name.
        left = [t for t in temporaries(share) if not t.startswith(RECYCLE)]
        self.assertTrue(all(".orvane-move-" in t for t in left), left)
        print(f"{len(left)} partial copies left beside by cut restores", flush=True)


class ActivityKilledMidAppends(unittest.TestCase):
    def test_a_kill_among_uploads_keeps_the_record_whole_and_all_but_its_last_second(self):
        r = rng()
        base = tempfile.mkdtemp(prefix="orvane-activity-")
        self.addCleanup(shutil.rmtree, base, True)
        share = os.path.join(base, "share")
        os.makedirs(share)
        h = Helper({"share": share}, dir=os.path.join(base, "helper"))
        activity = os.path.join(h.dir, "activity.json")
        for round in range(4):
            done = []
            stop = threading.Event()

            def upload():
                i = 0
                while not stop.is_set():
                    try:
                        a = h.request("PUT", f"/v1/file?root={h.root()}&path=&name=f{round}-{i}"
                                      "&conflict=replace", body=b"x", timeout=5)
                    except OSError:
                        return
                    if a.status == 200:
                        done.append(time.monotonic())
                    i += 1

            t = threading.Thread(target=upload)
            t.start()
            time.sleep(r.uniform(1.5, 3.0))
            killed_at = time.monotonic()
            h.kill()
            stop.set()
            t.join()
            entries = read_json(self, activity, f"the record after kill {round}").get("l_1", [])
            mine = [e for e in entries if e.get("name", "").startswith(f"f{round}-")]
            # Written about every second: what ended well before the kill is there.
            settled = sum(1 for d in done if d < killed_at - 1.5)
            self.assertGreaterEqual(len(mine), min(settled, 1000), f"round {round}")
            h.start()
        self.assertEqual(h.close(), 0)


class FullDisk(unittest.TestCase):
    """A small tmpfs as one shared folder, filled to the last byte."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a tmpfs needs root")
        cls.base = tempfile.mkdtemp(prefix="orvane-full-")
        cls.small = os.path.join(cls.base, "small")
        os.makedirs(cls.small)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,nr_inodes=400", "orvane-full", cls.small],
                          capture_output=True).returncode != 0:
            shutil.rmtree(cls.base)
            raise unittest.SkipTest("this machine cannot mount a tmpfs")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", "-l", cls.small], capture_output=True)
        shutil.rmtree(cls.base, ignore_errors=True)

    def fill(self, leave):
        """Fills the tmpfs up to `leave` bytes; gives a function that frees it again."""
        p = os.path.join(self.small, "filler")
        fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            for size in (1 << 16, 1 << 10, 1):
                try:
                    while True:
                        os.write(fd, b"\0" * size)
                except OSError:
                    pass
            os.ftruncate(fd, max(0, os.fstat(fd).st_size - leave))
        finally:
            os.close(fd)
        return lambda: os.path.exists(p) and os.remove(p)

    def test_a_full_disk_keeps_every_old_item_and_leaves_no_temporary_file(self):
        share = os.path.join(self.small, "share")
        big = os.path.join(self.base, "big")
        for d in (os.path.join(share, "Docs"), big):
            os.makedirs(d)
        old = {"keep.txt": b"old", "Docs/old.bin": os.urandom(300 << 10), "Docs/twin.txt": b"twin",
               "del-a.txt": b"to delete", "del-b.txt": b"to delete too",
               "Docs/bin-a.txt": b"binned", "Docs/bin-b.txt": b"binned too"}
        for rel, data in old.items():
            with open(os.path.join(share, rel), "wb") as f:
                f.write(data)
        with open(os.path.join(big, "large.bin"), "wb") as f:
            f.write(os.urandom(3 << 20))
        os.makedirs(os.path.join(big, "tree"))
        for i in range(8):
            with open(os.path.join(big, "tree", f"{i}.bin"), "wb") as f:
                f.write(os.urandom(400 << 10))
        big_before = tree(big)
        h = Helper({"small": share, "big": big}, dir=os.path.join(self.base, "helper"))
        self.addCleanup(h.close)
        small, large = h.root("small"), h.root("big")
        self.assertEqual(h.post("/v1/delete", {"root": small, "paths": ["Docs/bin-a.txt",
                                                                       "Docs/bin-b.txt"]}).status,
                         200)
        held = {e["name"][4]: e["id"] for e in h.get(f"/v1/recycle?root={small}").json()["items"]}
        before = tree(share)

        def attempts(tag): return [
            ("upload replacing a file", lambda: h.request(
                "PUT", f"/v1/file?root={small}&path=&name=keep.txt&conflict=replace",
                body=os.urandom(1 << 20))),
            ("upload of a new file", lambda: h.request(
                "PUT", f"/v1/file?root={small}&path=Docs&name=new.bin", body=os.urandom(1 << 20))),
            ("copy of a file", lambda: h.post("/v1/copy", {
                "root": small, "path": "Docs/old.bin", "toPath": "", "conflict": "keep_both"})),
            ("copy replacing a file", lambda: h.post("/v1/copy", {
                "root": small, "path": "Docs/old.bin", "toPath": "", "name": "keep.txt",
                "conflict": "replace"})),
            ("move of a file across roots", lambda: h.post("/v1/move", {
                "root": large, "path": "large.bin", "toRoot": small, "toPath": "Docs"})),
            ("move of a folder across roots", lambda: h.post("/v1/move", {
                "root": large, "path": "tree", "toRoot": small, "toPath": ""})),
            ("move across roots replacing a file", lambda: h.post("/v1/move", {
                "root": large, "path": "large.bin", "toRoot": small, "toPath": "Docs",
                "name": "twin.txt", "conflict": "replace"})),
            ("delete into the bin", lambda: h.post("/v1/delete", {
                "root": small, "path": f"del-{tag}.txt"})),
            ("restore", lambda: h.post("/v1/recycle/restore", {
                "root": small, "ids": [held[tag]]})),
        ]
        config = os.path.join(self.small, "config.json")
        subprocess.run([HELPER, "-config", config, "-roots"], check=True, capture_output=True)
        settings = open(config, "rb").read()
        # First with a little room left, so that writes begin and fail part-way; then with none.
        for leave, tag in ((64 << 10, "a"), (0, "b")):
            free = self.fill(leave)
            for what, attempt in attempts(tag):
                with self.subTest(what, leave=leave):
                    a = attempt()
                    print(f"{what}, {leave} bytes free: {a}", flush=True)
                    self.assertTrue(h.answers(), what)
                    self.assertEqual(temporaries(share), [], what)
                    self.assertEqual(tree(big), big_before, what)
                    now = tree(share)
                    if a.status >= 300:
                        # What was there is there as it was, in place or held in the bin.
                        self.assertEqual(self.where(share, now), self.where(share, before),
                                         (what, a))
                    before = now
            if leave == 0:
                # A settings file on the full disk: the save fails whole, the file stays.
                added = subprocess.run([HELPER, "-config", config, "-add-root", big],
                                       capture_output=True, text=True)
                self.assertNotEqual(added.returncode, 0, added.stdout)
                self.assertEqual(open(config, "rb").read(), settings)
                self.assertEqual(temporaries(self.small), [])
            free()

    @staticmethod
    def where(share, t):
        """The share's items by name with their content, in place or held in the bin."""
        out = {}
        records = {}
        m = t.get(f"{RECYCLE}/manifest.json")
        if isinstance(m, bytes):
            records = {rec["id"]: rec for rec in json.loads(m)}
        for rel, content in t.items():
            parts = rel.split("/")
            if parts[0] == RECYCLE:
                if len(parts) >= 3 and parts[1] in records and parts[2] == records[parts[1]]["name"]:
                    out["/".join([records[parts[1]]["from"]] + parts[3:])] = content
            else:
                out[rel] = content
        return out


class BackendDownSlowBack(unittest.TestCase):
    def test_no_notice_is_lost(self):
        base = tempfile.mkdtemp(prefix="orvane-notices-")
        self.addCleanup(shutil.rmtree, base, True)
        port = free_port()
        key = os.path.join(base, "key.json")
        folders = [os.path.join(base, f"f{i}") for i in range(4)]
        for f in folders:
            os.makedirs(f)
        h = Helper({f"f{i}": f for i, f in enumerate(folders)},
                   api=f"http://127.0.0.1:{port}/api", dir=os.path.join(base, "helper"))
        self.addCleanup(h.close)
        # The backend signs with the helper's key so that it could as well serve it.
        shutil.copy(h.key, key)
        backend = []

        def serve(*extra):
            log = open(os.path.join(base, "backend.log"), "ab")
            p = subprocess.Popen([DEVBACKEND, "serve", "--port", str(port), "--key", key] +
                                 list(extra), stdout=log, stderr=log)
            backend.append(p)
            self.assertTrue(eventually(lambda: "development backend on" in self.log(base)))
            return p

        def remove(i):
            a = h.admin("/admin/roots/remove", {"id": h.root(f"f{i}")})
            self.assertEqual(a.status, 200, a)

        # Down: nothing listens.
        remove(0)
        time.sleep(1)
        # Slow: each answer comes after 20 s, past the helper's 15 s time-out.
        slow = serve("--notice-delay", "20000")
        remove(1)
        self.assertTrue(eventually(lambda: self.log(base).count("\nnotice ") >= 1 or
                                   self.log(base).startswith("notice "), timeout=40))
        slow.terminate()
        slow.wait()
        # Back.
        fast = serve()
        self.addCleanup(lambda: (fast.terminate(), fast.wait()))
        remove(2)
        want = {h.root(f"f{i}") for i in range(3)}
        # A notice that failed waits for the sender's next round, at most a minute away.
        self.assertTrue(eventually(lambda: want <= self.delivered(base), timeout=75),
                        self.log(base))
        # The settings drop each notice once its answer came; a busy machine may take a while.
        self.assertTrue(eventually(lambda: not json.load(open(h.config)).get("pending"),
                                   timeout=30), json.load(open(h.config)).get("pending"))
        # The notice the slow backend answered after the helper gave up went again.
        first = [line for line in self.log(base).splitlines()
                 if line.startswith("notice ") and h.root("f0") in line]
        print("\n".join(first))
        self.assertGreaterEqual(len(first), 2)

    @staticmethod
    def log(base):
        try:
            with open(os.path.join(base, "backend.log")) as f:
                return f.read()
        except OSError:
            return ""

    @classmethod
    def delivered(cls, base):
        out = set()
        for line in cls.log(base).splitlines():
            if line.startswith("notice share-removed ") and line.endswith("-> 200"):
                out.add(json.loads(line.split(" ", 2)[2].rsplit(" -> ", 1)[0])["rootId"])
        return out


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
