#!/bin/sh
# Single-byte damage to state.bin: 30 trials, each one bit flipped at a random
# place of a 3-torrent state.bin (the save before it kept as state.bin.bak
# where the engine keeps one), then a start of the back end. Prints the trials
# that lost torrents, the torrents lost and the starts that said so on stderr.
# Usage: bench/state_damage.sh [BUILD_DIR]
set -eu
build=${1:-build}
back_end="$(cd "$build" && pwd)/tools/zev_client_back_end"
[ -x "$back_end" ] || { echo "no $back_end: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec /usr/bin/python3 - "$back_end" "$work" <<'PY'
import hashlib, os, random, signal, socket, struct, subprocess, sys, time

back_end, work = sys.argv[1], sys.argv[2]
engine = work + "/engine"
os.makedirs(engine)
env = dict(os.environ, HARVANE_ACCOUNTS_KEY=work + "/accounts.key")

def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"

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

# One start: sends `requests`, then counts the torrents of "get status" (each
# is named by its 20-byte info hash) and stops. The count and stderr.
def run(requests):
    admin = free_port()
    args = [back_end, "--dir", engine, "--admin-port", str(admin),
            "--peer-port", str(free_port()), "--tracker-port", str(free_port(socket.SOCK_DGRAM)),
            "--bind", "127.0.0.1"]
    p = subprocess.Popen(args, cwd=work, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    deadline = time.time() + 30
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", admin), timeout=30)
            break
        except ConnectionRefusedError:
            if p.poll() is not None or time.time() > deadline:
                p.kill()
                return 0, p.stderr.read().decode()
            time.sleep(0.005)
    for r in requests:
        s.sendall(frame(r))
        read_frame(s)
    s.sendall(frame({"action": "get status"}))
    count = read_frame(s).count(b"20:")
    s.close()
    p.send_signal(signal.SIGTERM)
    p.wait(30)
    return count, p.stderr.read().decode()

opens = []
for i in range(3):
    info = {"name": "f%d" % i, "length": 30000 + i, "piece length": 16384,
            "pieces": b"".join(hashlib.sha1(b"%d%d" % (i, k)).digest() for k in range(2))}
    opens.append({"action": "open torrent",
                  "torrent": {"announce": "http://127.0.0.1:1/a", "info": info}})
run(opens)
run([])  # a second save, so that a backup holds the three as well
state = engine + "/state.bin"
whole = open(state, "rb").read()
backup = open(state + ".bak", "rb").read() if os.path.exists(state + ".bak") else None
r = random.Random(2026)
losing = lost = told = 0
for trial in range(30):
    b = bytearray(whole)
    at = r.randrange(len(b))
    b[at] ^= 1 << r.randrange(8)
    for name in os.listdir(engine):
        if name.startswith("state.bin.damaged-"):
            os.remove(os.path.join(engine, name))
    open(state, "wb").write(bytes(b))
    if backup is not None:
        open(state + ".bak", "wb").write(backup)
    count, err = run([])
    losing += count < 3
    lost += max(0, 3 - count)
    told += "damaged" in err
print("state.bin of %d bytes, one bit flipped, 30 starts:" % len(whole))
print("  starts that lost torrents    %d of 30" % losing)
print("  torrents lost                %d of 90" % lost)
print("  starts that said so (stderr) %d of 30" % told)
PY
