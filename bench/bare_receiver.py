# The least a program can do to take an upload over loopback into a file: one connection, its
# header skipped, the body moved from the socket into the file inside the kernel (splice through
# a pipe, as the helper does), an empty answer. Nothing is checked. It shows what receiving over
# TCP costs by itself, against dd's copy from the page cache.
#   bare_receiver.py FILE   prints the port it listens on, then serves one upload into FILE
import os
import socket
import sys

CHUNK = 1 << 20

with socket.socket() as lsock:
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    print(lsock.getsockname()[1], flush=True)
    conn, _ = lsock.accept()
    with conn, open(sys.argv[1], "wb") as out:
        head = b""
        while b"\r\n\r\n" not in head:
            got = conn.recv(65536)
            if not got:
                sys.exit("the connection ended in the header")
            head += got
        head, _, first = head.partition(b"\r\n\r\n")
        length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        out.write(first)
        out.flush()
        left = length - len(first)
        r, w = os.pipe()
        try:
            import fcntl
            fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, CHUNK)
        except OSError:
            pass
        while left > 0:
            n = os.splice(conn.fileno(), w, min(left, CHUNK))
            if n == 0:
                sys.exit("the connection ended in the body")
            left -= n
            while n > 0:
                n -= os.splice(r, out.fileno(), n)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
