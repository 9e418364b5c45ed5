# Idle TCP connections for tests, opened by another user: a local account that connects
# to a loopback port again and again and sends nothing. Usage:
# foreign_connections.py <port> <count>. Once every connection was tried and the server
# had a moment to turn some away (it closes them), prints "held <open> <uid>", then keeps
# the open ones until its standard input closes (or two minutes pass).
# The tests pass this text to `python3 -c`: the other user need not read their folders.
import os, resource, select, socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
open_ones = {}
for _ in range(count):
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        break
    open_ones[s.fileno()] = s
poller = select.poll()
for fd in open_ones:
    poller.register(fd, select.POLLIN)
# A connection the server closed reads as its end (after any greeting it sent first).
quiet_since = time.time()
while time.time() - quiet_since < 1.5:
    events = poller.poll(200)
    if events:
        quiet_since = time.time()
    for fd, _ in events:
        s = open_ones.get(fd)
        if s is None:
            continue
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:
            poller.unregister(fd)
            del open_ones[fd]
            s.close()
out = sys.stdout.buffer
out.write(b"held %d %d\n" % (len(open_ones), os.geteuid()))
out.flush()
select.select([0], [], [], 120)
