# The real helper on a loopback port in a throw-away folder, with tokens from the development
# backend's key, and the raw clients the attacks need. Everything here talks to 127.0.0.1 only.
import http.client
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

HELPER = os.environ.get("ORVANE_HELPER", "build/native/orvane-helper")
DEVBACKEND = os.environ.get("ORVANE_DEVBACKEND", "build/native/orvane-devbackend")
RECYCLE = ".orvane-helper-recycle"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def more_descriptors(n):
    """Raises this process's descriptor limit to at least n where the hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < n:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(n, hard), hard))


def eventually(check, timeout=10.0, interval=0.05):
    """Polls check() until it is truthy; returns its last value (falsy on time-out)."""
    end = time.monotonic() + timeout
    while True:
        v = check()
        if v or time.monotonic() > end:
            return v
        time.sleep(interval)


def tree(path):
    """Every entry under path, relative, with a file's content or a link's target."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(path):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, path)
            if os.path.islink(p):
                out[rel] = "-> " + os.readlink(p)
            elif os.path.isdir(p):
                out[rel] = "/"
            else:
                with open(p, "rb") as f:
                    out[rel] = f.read()
    return out


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"{self.status} {self.body[:200]!r}"


class Helper:
    """One helper process with a linked account "u1" (link l_1) and the given shares."""

    def __init__(self, shares, api="http://127.0.0.1:9/api", extra=None, dir=None):
        self.dir = dir or tempfile.mkdtemp(prefix="orvane-hostile-")
        os.makedirs(self.dir, exist_ok=True)
        self.key = os.path.join(self.dir, "key.json")
        self.config = os.path.join(self.dir, "config.json")
        self.port = free_port()
        self.host = f"127.0.0.1:{self.port}"
        pub = run([DEVBACKEND, "pubkey", "--key", self.key]).strip()
        self.roots = {}
        roots = []
        for i, (name, path) in enumerate(shares.items()):
            rid = f"r_{i + 1:012d}"
            self.roots[name] = rid
            roots.append({"id": rid, "name": name, "path": path, "linkId": "l_1"})
        settings = {"port": self.port, "apiBase": api, "publicKeys": [pub],
                    "links": [{"id": "l_1", "ownerId": "u1", "secret": "s1",
                               "linkedAt": "2026-01-01T00:00:00Z"}],
                    "roots": roots}
        settings.update(extra or {})
        with open(self.config, "w") as f:
            json.dump(settings, f)
        self.token = run([DEVBACKEND, "token", "--kind", "access", "--sub", "u1", "--ttl", "900",
                          "--key", self.key]).strip()
        self.proc = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.dir, "helper.log"), "ab")
        self.proc = subprocess.Popen([HELPER, "-config", self.config, "-background"],
                                     stdout=self.log, stderr=self.log)
        if not eventually(self.answers, timeout=15):
            raise RuntimeError("the helper did not start:\n" + self.logs())

    def logs(self):
        with open(os.path.join(self.dir, "helper.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def answers(self):
        try:
            return self.request("GET", "/v1/status", timeout=5).status == 200
        except OSError:
            return False

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()

    def stop(self):
        """An orderly stop; gives the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                return "hung"
        self.log.close()
        return self.proc.returncode

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def threads(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/task"))

    def request(self, method, target, body=None, headers=None, timeout=30, token=True):
        h = {"Host": self.host}
        if token:
            h["Authorization"] = "Bearer " + self.token
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, target, body=body, headers=h)
            r = c.getresponse()
            return Answer(r.status, dict(r.getheaders()), r.read())
        finally:
            c.close()

    def get(self, target, **kw):
        return self.request("GET", target, **kw)

    def post(self, route, body, **kw):
        return self.request("POST", route, body=body, **kw)

    def secret(self):
        with open(self.config) as f:
            return json.load(f)["adminSecret"]

    def session(self):
        """A fresh owner's session (cookie value, key), entered through the one-time address a
        second copy of the program asks for."""
        entry = self.post("/admin/entry", None, token=False,
                          headers={"X-Admin-Key": self.secret()})
        url = urllib.parse.urlsplit(json.loads(entry.body)["url"])
        entered = self.get(f"{url.path}?{url.query}", token=False)
        cookie = entered.headers["Set-Cookie"].split(";")[0].split("=", 1)[1]
        return cookie, entered.headers["Location"].removeprefix("/#s=")

    def admin(self, route, body):
        """A change through the owner's admin API, as the settings page makes it."""
        if not getattr(self, "_session_key", None):
            self._session_key = self.session()[1]
        return self.post(route, body, token=False,
                         headers={"X-Orvane-Session": self._session_key,
                                  "Origin": f"http://127.0.0.1:{self.port}"})

    def root(self, name=None):
        return self.roots[name] if name else next(iter(self.roots.values()))

    def raw(self, data, timeout=5.0):
        """Sends raw bytes and reads until the helper closes or the time runs out."""
        return raw_exchange(self.port, data, timeout)

    def close(self):
        code = self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        return code


def raw_exchange(port, data, timeout=5.0):
    out = b""
    end = time.monotonic() + timeout
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        while time.monotonic() < end:
            s.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    return out


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def parallel(jobs, workers=8):
    """Runs the callables on `workers` threads; gives their results in order, raising the first
    exception any of them raised."""
    results = [None] * len(jobs)
    errors = []
    lock = threading.Lock()
    it = iter(enumerate(jobs))

    def work():
        while True:
            with lock:
                try:
                    i, job = next(it)
                except StopIteration:
                    return
            try:
                results[i] = job()
            except Exception as e:  # noqa: BLE001 - handed to the test
                errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


class HelperCase(unittest.TestCase):
    """A helper per test class; after every test it must still answer and be alive."""
    shares = ("share",)

    @classmethod
    def setUpClass(cls):
        more_descriptors(4096)
        cls.base = tempfile.mkdtemp(prefix="orvane-hostile-")
        paths = {}
        for name in cls.shares:
            paths[name] = os.path.join(cls.base, name)
            os.makedirs(paths[name])
        cls.paths = paths
        cls.helper = Helper(paths)

    @classmethod
    def tearDownClass(cls):
        code = cls.helper.close()
        shutil.rmtree(cls.base, ignore_errors=True)
        if code != 0:
            raise AssertionError(f"the helper did not stop in order: {code}")

    def tearDown(self):
        self.assertTrue(self.helper.alive(), "the helper ended:\n" + self.helper.logs())
        self.assertTrue(eventually(self.helper.answers, timeout=15),
                        "the helper no longer answers /v1/status")

    def path(self, rel, share=None):
        return os.path.join(self.paths[share or self.shares[0]], rel)

    def write(self, rel, data, share=None):
        p = self.path(rel, share)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def rid(self, share=None):
        return self.helper.roots[share or self.shares[0]]


def rng():
    """A random source whose seed is printed, so a failing run can be replayed (ORVANE_SEED)."""
    seed = int(os.environ.get("ORVANE_SEED", random.randrange(1 << 30)))
    print(f"seed {seed}", flush=True)
    return random.Random(seed)


def main(names):
    """Runs the named test classes of the calling script (all when none are named); the exit code
    is 77 when every test was skipped, as CTest's skip code."""
    more_descriptors(4096)
    import __main__
    loader = unittest.TestLoader()
    suite = (unittest.TestSuite(loader.loadTestsFromName(n, __main__) for n in names) if names
             else loader.loadTestsFromModule(__main__))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped and len(result.skipped) >= result.testsRun:
        return 77
    return 0
