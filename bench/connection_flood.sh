#!/bin/sh
# The engine's loop under a connection flood on loopback: COUNT connections
# (10 000 by default) are opened against the peer port of a
# zev_client_back_end seeding one torrent, and held. Meanwhile:
#  - `zev options` is timed again and again (the admin port's answer);
#  - a python3-libtorrent downloader fetches the torrent from the engine.
# Also times 1000 sequential connects before the flood. Prints how many
# connections the system completed and how many the engine
# closed, the zev answer times (median and worst) and the download's time.
#
# With MODE "handshake" every flood connection comes from an address of its
# own (127.1.0.0/16) and sends a handshake for the torrent, then nothing:
# the engine takes them up to its peer limits.
#
# Usage: bench/connection_flood.sh [BUILD_DIR] [COUNT] [SIZE_MIB] [MODE]
# Run it in a network namespace of its own to keep clear of other programs:
#   unshare -n sh -c 'ip link set lo up; bench/connection_flood.sh build'
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-10000}
size_mib=${3:-64}
mode=${4:-silent}
back_end=$build/tools/zev_client_back_end
zev=$build/tools/zev
peer=$root/tests/peer/lt_peer.py
py=/usr/bin/python3
[ -x "$back_end" ] && [ -x "$zev" ] || { echo "build zev and zev_client_back_end first"; exit 1; }

work=$(mktemp -d /tmp/harvane_flood_bench.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

admin=16879 peer_port=16881 tracker=12710
mkdir -p "$work/engine/Incompletes" "$work/down"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/engine/Incompletes/data.bin"
$py -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/engine/Incompletes/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(t, sys.argv[1] + '/engine/Incompletes')
open(sys.argv[1] + '/t.torrent', 'wb').write(lt.bencode(t.generate()))" "$work"

(cd "$work" && exec "$back_end" --dir "$work/engine" --admin-port $admin --peer-port $peer_port \
    --tracker-port $tracker --bind 127.0.0.1 >"$work/engine.log" 2>&1) &
pids="$pids $!"
i=0
until grep -q '^admin port' "$work/engine.log"; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "the engine did not start"; exit 1; }
    sleep 0.1
done
"$zev" --admin 127.0.0.1:$admin open "$work/t.torrent" >/dev/null
i=0
until "$zev" --admin 127.0.0.1:$admin status | grep -q '100'; do
    i=$((i + 1)); [ $i -lt 600 ] || { echo "the torrent did not check"; exit 1; }
    sleep 0.1
done

# 1000 sequential connects (each held): how many waited for a resent SYN.
$py -c "
import socket, sys, time
held, slow, worst = [], 0, 0.0
for i in range(1000):
    t0 = time.time()
    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
    d = time.time() - t0
    worst = max(worst, d)
    slow += d > 0.5
    held.append(s)
print('1000 sequential connects: %d waited over 0.5 s, worst %.0f ms' % (slow, worst * 1000))
" $peer_port

# The flood: opens COUNT connections from 127.0.0.1 (non-blocking), holds
# them, and prints its counts when its standard input closes.
cat >"$work/flood.py" <<'PY'
import resource, select, socket, sys, time, errno, os
count, port, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
handshake = b''
if mode == 'handshake':
    import libtorrent as lt
    h = lt.torrent_info(sys.argv[4]).info_hash().to_bytes()
    handshake = b'\x13BitTorrent protocol' + bytes(8) + h + b'-XX0001-flood-peer!!'
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
socks, failed = [], 0
start = time.time()
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    if handshake:
        s.bind(('127.1.%d.%d' % (i // 250, i % 250 + 1), 0))
    try:
        s.connect(('127.0.0.1', port))
    except BlockingIOError:
        pass
    except OSError:
        failed += 1
        s.close()
        continue
    socks.append(s)
poller = select.poll()
for s in socks:
    poller.register(s, select.POLLOUT)
established, closed = set(), set()
deadline = time.time() + 30
while len(established) + len(closed) < len(socks) and time.time() < deadline:
    for fd, ev in poller.poll(200):
        s = socket.socket(fileno=os.dup(fd)); err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR); s.close()
        (closed if err else established).add(fd)
        poller.unregister(fd)
        if handshake and not err:
            try:
                os.write(fd, handshake)
            except OSError:
                pass
print("opened %d in %.1f s, established %d, failed %d" %
      (len(socks), time.time() - start, len(established), failed + len(closed)), flush=True)
print("ready", flush=True)
sys.stdin.read()
# Closed by the engine: readable with nothing to read.
gone = 0
for s in socks:
    try:
        if s.recv(1, socket.MSG_DONTWAIT) == b'':
            gone += 1
    except OSError as e:
        if e.errno not in (errno.EAGAIN, errno.EWOULDBLOCK):
            gone += 1
print("held %d, closed by the engine %d" % (len(socks) - gone, gone), flush=True)
PY
mkfifo "$work/flood.in"
$py "$work/flood.py" "$count" $peer_port $mode "$work/t.torrent" <"$work/flood.in" >"$work/flood.log" 2>&1 &
pids="$pids $!"
exec 3>"$work/flood.in"
i=0
until grep -q '^ready' "$work/flood.log"; do
    i=$((i + 1)); [ $i -lt 900 ] || { echo "the flood did not finish opening"; cat "$work/flood.log"; exit 1; }
    sleep 0.1
done
head -1 "$work/flood.log"
"$zev" --admin 127.0.0.1:$admin status 2>&1 | tail -1 | sed 's/^/engine during the flood: /' 

# The downloader, while the flood is held.
mkfifo "$work/down.in"
$py "$peer" --torrent "$work/t.torrent" --listen 127.0.0.2:16991 --save "$work/down" \
    --connect 127.0.0.1:$peer_port --timeout 120 --exit-on-finish <"$work/down.in" \
    >"$work/down.log" 2>&1 &
down=$!
pids="$pids $down"
exec 4>"$work/down.in"

# zev answers, timed, while the download runs.
times=""
for n in $(seq 1 40); do
    t0=$(date +%s%N)
    "$zev" --admin 127.0.0.1:$admin options >/dev/null 2>&1 || echo "zev failed"
    t1=$(date +%s%N)
    times="$times $(((t1 - t0) / 1000))"
    sleep 0.1
done
echo "$times" | tr ' ' '\n' | grep . | sort -n | awk '
    { v[NR] = $1 } END { printf "zev options over the flood: %d answers, median %.1f ms, worst %.1f ms\n",
        NR, v[int((NR + 1) / 2)] / 1000, v[NR] / 1000 }'

i=0
while kill -0 $down 2>/dev/null && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.1; done
if grep -q '^finished' "$work/down.log"; then
    echo "libtorrent downloader: $(grep '^finished' "$work/down.log") s for ${size_mib} MiB"
else
    echo "libtorrent downloader: not finished; last: $(tail -1 "$work/down.log")"
fi
exec 3>&-
i=0
until grep -q '^held' "$work/flood.log"; do
    i=$((i + 1)); [ $i -lt 300 ] || break
    sleep 0.1
done
tail -1 "$work/flood.log"
"$zev" --admin 127.0.0.1:$admin status 2>&1 | sed 's/^/engine: /' 
