# The two sides of bench/flood.sh, on 127.0.0.1 only.
#
#   flood.py hostile PORT COUNT SECONDS
#     keeps COUNT hostile connections open for SECONDS, a quarter of each kind: kept alive and idle
#     after one request, silent, a header sent a byte a second, and a small body to POST /v1/link
#     sent a byte a second. A connection the helper closes is opened again after a short pause.
#     Prints how many connections it opened and how many the helper closed.
#
#   flood.py measure PORT TOKEN ROOT SECONDS
#     asks /v1/status and the token-checked /v1/list in turn, each on a new connection, for
#     SECONDS; prints p50, p99 and max of each and how many requests got no answer. With TOKEN
#     "plain" (a reference server) it asks for /file-1.txt and /file-2.txt instead.
#
#   flood.py busy PORT TOKEN ROOT COUNT SECONDS
#     keeps COUNT legitimate clients at work for SECONDS, each on one kept-alive connection:
#     listings, item descriptions, small downloads and status requests in turn (with TOKEN
#     "plain", the reference server's files). Prints how many requests were answered and failed.
import asyncio
import socket
import sys
import time

KINDS = ("idle", "silent", "slow-header", "slow-body")
PAUSE = 0.02  # before opening a closed connection again
TRICKLE = 1.0  # seconds between the bytes of a slow header or body


async def read_answer(reader):
    """Reads one answer with a Content-Length body; returns its head."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    return head


async def hostile_one(port, kind, stop, stats):
    host = f"127.0.0.1:{port}"
    while time.monotonic() < stop:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            stats["failed"] += 1
            await asyncio.sleep(PAUSE)
            continue
        stats["opened"] += 1
        try:
            if kind == "idle":
                writer.write(f"GET /v1/status HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
                head = await read_answer(reader)
                trickle = b""
            elif kind == "silent":
                trickle = b""
            elif kind == "slow-header":
                trickle = f"GET /v1/status HTTP/1.1\r\nHost: {host}\r\nX-Slow: ".encode() + b"a" * 1000
            else:
                writer.write(f"POST /v1/link HTTP/1.1\r\nHost: {host}\r\nContent-Type: "
                             "application/json\r\nContent-Length: 64\r\n\r\n".encode())
                trickle = b"{" + b" " * 63
            # Held until the helper closes it or the run ends; a trickle keeps it making
            # "progress" one byte at a time.
            for i in range(len(trickle) if trickle else 1 << 30):
                if time.monotonic() >= stop:
                    break
                if trickle:
                    writer.write(trickle[i:i + 1])
                    await writer.drain()
                try:
                    if await asyncio.wait_for(reader.read(4096), TRICKLE) == b"":
                        break
                except asyncio.TimeoutError:
                    pass
            else:
                await reader.read()
            if time.monotonic() < stop:
                stats["closed"] += 1
        except (OSError, asyncio.IncompleteReadError, ValueError):
            stats["closed"] += 1
        finally:
            writer.close()
        await asyncio.sleep(PAUSE)


async def hostile(port, count, seconds):
    stop = time.monotonic() + seconds
    stats = {"opened": 0, "closed": 0, "failed": 0}
    tasks = [asyncio.create_task(hostile_one(port, KINDS[i % len(KINDS)], stop, stats))
             for i in range(count)]
    await asyncio.gather(*tasks, return_exceptions=True)
    print(f"hostile: {count} held, {stats['opened']} connections opened, {stats['closed']} closed "
          f"by the helper, {stats['failed']} could not connect")


def ask(port, target, token, timeout=5.0):
    """The latency of one answered request in seconds, or None when it got no 200 answer."""
    req = (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
           "Connection: close\r\n\r\n").encode()
    t0 = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(max(0.001, timeout - (time.perf_counter() - t0)))
            s.sendall(req)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    if not data.startswith(b"HTTP/1.1 200 "):
        return None
    return time.perf_counter() - t0


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def legit_targets(token, root):
    if token == "plain":
        return ["/file-1.txt", "/file-2.txt", "/file-3.txt"]
    return ["/v1/status", f"/v1/list?root={root}&path=", f"/v1/stat?root={root}&path=file-1.txt",
            f"/v1/file?root={root}&path=file-2.txt"]


async def busy_one(port, token, targets, stop, stats, offset):
    """One client on a kept-alive connection. A connection the server closes while it is idle is
    opened again and the request sent again, as browsers do; only a request that gets no answer
    on a fresh connection, or an answer other than 200, counts as failed."""
    host = f"127.0.0.1:{port}"
    i = offset
    conn = None
    while time.monotonic() < stop:
        target = targets[i % len(targets)]
        i += 1
        req = (f"GET {target} HTTP/1.1\r\nHost: {host}\r\nAuthorization: Bearer "
               f"{token}\r\n\r\n").encode()
        for fresh in (conn is None, True):
            try:
                if conn is None:
                    conn = await asyncio.open_connection("127.0.0.1", port)
                reader, writer = conn
                writer.write(req)
                head = await read_answer(reader)
                stats["answered" if head.startswith(b"HTTP/1.1 200 ") else "failed"] += 1
                break
            except (OSError, asyncio.IncompleteReadError, ValueError):
                if conn is not None:
                    conn[1].close()
                    conn = None
                if fresh:
                    stats["failed"] += 1
                    break
                stats["reopened"] += 1
        # A person's pace, not a benchmark's: about ten requests a second each.
        await asyncio.sleep(0.1)
    if conn is not None:
        conn[1].close()


async def busy(port, token, root, count, seconds):
    stop = time.monotonic() + seconds
    stats = {"answered": 0, "failed": 0, "reopened": 0}
    targets = legit_targets(token, root)
    await asyncio.gather(*[busy_one(port, token, targets, stop, stats, i) for i in range(count)],
                         return_exceptions=True)
    print(f"busy: {count} legitimate clients, {stats['answered']} answered, "
          f"{stats['failed']} failed, {stats['reopened']} idle connections closed by the server "
          "and opened again")


def measure(port, token, root, seconds):
    if token == "plain":
        targets = {"/file-1.txt": "/file-1.txt", "/file-2.txt": "/file-2.txt"}
    else:
        targets = {"/v1/status": "/v1/status", "/v1/list": f"/v1/list?root={root}&path="}
    times = {k: [] for k in targets}
    refused = {k: 0 for k in targets}
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        for name, target in targets.items():
            t = ask(port, target, token)
            if t is None:
                refused[name] += 1
            else:
                times[name].append(t)
    for name in targets:
        ok = times[name]
        print(f"{name:11} {len(ok):5} answered  p50 {percentile(ok, 50) * 1000:8.2f} ms  "
              f"p99 {percentile(ok, 99) * 1000:8.2f} ms  max {max(ok, default=float('nan')) * 1000:8.2f} ms"
              f"  refused {refused[name]}")


if __name__ == "__main__":
    if sys.argv[1] == "hostile":
        asyncio.run(hostile(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])))
    elif sys.argv[1] == "busy":
        asyncio.run(busy(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]),
                         float(sys.argv[6])))
    else:
        measure(int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5]))
