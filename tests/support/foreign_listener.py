# A TCP listener for tests, run as another user: it plays whoever grabbed a loopback port
# while Zenk was away. Usage: foreign_listener.py <port> v4|v6 (v6: "::", IPv6 only).
# Prints "listening <uid>" once it listens, then "\n[connection]\n" for each connection
# and the bytes that arrive; ends when its standard input closes (or after two minutes).
# The tests pass this text to `python3 -c`: the other user need not read their folders.
import os, select, socket, sys
port, v6 = int(sys.argv[1]), sys.argv[2] == "v6"
s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if v6:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.bind(("::" if v6 else "127.0.0.1", port))
s.listen(64)
out = sys.stdout.buffer
out.write(b"listening %d\n" % os.geteuid())
out.flush()
open_ones = []
while True:
    ready = select.select([0, s] + open_ones, [], [], 120)[0]
    if not ready or (0 in ready and not os.read(0, 4096)):
        break
    if s in ready:
        open_ones.append(s.accept()[0])
        out.write(b"\n[connection]\n")
    for c in [c for c in ready if c in open_ones]:
        data = c.recv(65536)
        if data:
            out.write(data)
        else:
            open_ones.remove(c)
            c.close()
    out.flush()
