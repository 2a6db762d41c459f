# Sends a file as the body of a PUT with sendfile, so the client costs next to nothing and the
# figure is the helper's own receiving rate; prints bytes per second.
# With a fifth argument "expect" the request asks for "100 Continue" first, as curl -T does with a
# large file, and the body goes out once that came.
import os
import socket
import sys
import time

port, path, target, token = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
expect = len(sys.argv) > 5 and sys.argv[5] == "expect"
size = os.path.getsize(path)
head = (f"PUT {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
        f"Content-Length: {size}\r\nConnection: close\r\n"
        + ("Expect: 100-continue\r\n" if expect else "") + "\r\n").encode()
with socket.create_connection(("127.0.0.1", port)) as s, open(path, "rb") as f:
    t0 = time.perf_counter()
    s.sendall(head)
    if expect:
        interim = s.recv(65536)
        if not interim.startswith(b"HTTP/1.1 100"):
            sys.exit("no 100 Continue: " + interim.decode(errors="replace").split("\r\n")[0])
    s.sendfile(f)
    reply = s.recv(65536)
    t1 = time.perf_counter()
if not reply.startswith((b"HTTP/1.1 200", b"HTTP/1.1 201")):
    sys.exit("the upload failed: " + reply.decode(errors="replace").split("\r\n")[0])
print(size / (t1 - t0))
