# A burst of small uploads over a few kept-alive connections, as the web application sends a
# folder of small files; prints the seconds the whole burst took.
#   burst.py PORT TOKEN ROOT COUNT CONNECTIONS PREFIX
import http.client
import sys
import threading
import time

port, token, root = int(sys.argv[1]), sys.argv[2], sys.argv[3]
count, conns, prefix = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
failed = []


def send(first):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for i in range(first, count, conns):
        c.request("PUT", f"/v1/file?root={root}&path=&name={prefix}{i}.txt&conflict=replace",
                  body=b"x" * 100, headers={"Host": f"127.0.0.1:{port}",
                                            "Authorization": f"Bearer {token}"})
        r = c.getresponse()
        r.read()
        if r.status not in (200, 201):
            failed.append(r.status)
    c.close()


threads = [threading.Thread(target=send, args=(k,)) for k in range(conns)]
t0 = time.perf_counter()
for t in threads:
    t.start()
for t in threads:
    t.join()
elapsed = time.perf_counter() - t0
if failed:
    sys.exit(f"{len(failed)} uploads failed, the first with {failed[0]}")
print(f"{elapsed:.3f}")
