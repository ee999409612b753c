#!/bin/sh
# Engine start with 1000 torrents: time from start until the admin port
# answers "get status", peak resident memory, and the "get status" round trip.
# Usage: bench/engine_start.sh [BUILD_DIR] [TORRENTS]
set -eu
build=${1:-build}
count=${2:-1000}
back_end="$(cd "$build" && pwd)/tools/zev_client_back_end"
[ -x "$back_end" ] || { echo "no $back_end: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec /usr/bin/python3 - "$back_end" "$work" "$count" <<'PY'
import hashlib, os, signal, socket, struct, subprocess, sys, time

back_end, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])

def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, dict):
        return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"
    raise TypeError(v)

def frame(request):
    p = b"@" + bencode(request)
    return struct.pack(">I", len(p)) + p

def free_port(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def read_frame(s):
    def exactly(n):
        b = b""
        while len(b) < n:
            chunk = s.recv(n - len(b))
            if not chunk:
                raise EOFError
            b += chunk
        return b
    return exactly(struct.unpack(">I", exactly(4))[0])

admin = free_port()
args = [back_end, "--dir", work + "/engine", "--admin-port", str(admin),
        "--peer-port", str(free_port()), "--tracker-port", str(free_port(socket.SOCK_DGRAM)),
        "--bind", "127.0.0.1"]
env = dict(os.environ, HARVANE_ACCOUNTS_KEY=work + "/accounts.key")

def start():
    t0 = time.perf_counter()
    p = subprocess.Popen(args, cwd=work, env=env, stdout=subprocess.DEVNULL)
    deadline = t0 + 120
    while time.perf_counter() < deadline:
        try:
            s = socket.create_connection(("127.0.0.1", admin), timeout=60)
            s.sendall(frame({"action": "get status"}))
            reply = read_frame(s)
            return p, s, time.perf_counter() - t0, reply
        except (ConnectionRefusedError, EOFError, ConnectionResetError):
            time.sleep(0.001)
    p.kill()
    sys.exit("the engine did not answer")

def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(60)

# Fill the engine folder: count small torrents opened through the admin port.
p, s, _, _ = start()
opens = b""
for i in range(count):
    name = "bench%04d.bin" % i
    info = {"name": name, "length": 100000 + i, "piece length": 32768,
            "pieces": b"".join(hashlib.sha1(b"%s%d" % (name.encode(), k)).digest() for k in range(4))}
    opens += frame({"action": "open torrent", "torrent": {"announce": "http://127.0.0.1:1/a", "info": info}})
s.sendall(opens)
for i in range(count):
    read_frame(s)
s.close()
stop(p)
state = os.path.getsize(work + "/engine/state.bin")

p, s, ready, reply = start()
trips = []
for i in range(20):
    t = time.perf_counter()
    s.sendall(frame({"action": "get status"}))
    reply = read_frame(s)
    trips.append(time.perf_counter() - t)
trips.sort()
with open("/proc/%d/status" % p.pid) as f:
    rss = [l.split()[1] for l in f if l.startswith("VmHWM")][0]
s.close()
stop(p)
print("torrents                          %d (state.bin %d bytes)" % (count, state))
print("start until 'get status' answers  %.1f ms" % (ready * 1000))
print("peak resident memory              %.1f MiB" % (int(rss) / 1024))
print("'get status' round trip           median %.2f ms, max %.2f ms (reply %d bytes)"
      % (trips[len(trips) // 2] * 1000, trips[-1] * 1000, len(reply) + 4))
PY
