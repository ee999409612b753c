#!/bin/sh
# From opening a magnet link to the first payload byte, with one
# python3-libtorrent seed on loopback: our back end (zev open, its status
# polled through zev every 10 ms) and a python3-libtorrent downloader (polled
# every 5 ms) in alternating rounds. Prints seconds to the info dictionary,
# to the first payload byte and to the end of the download.
#
# Usage (root): bench/magnet_start.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# It runs in a network namespace of its own (unshare -n): the seed on
# 127.0.0.21, our engine on 127.0.0.22, libtorrent's downloader on 127.0.0.23.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${HARVANE_MAGNET_BENCH_NS:-}" != 1 ]; then
    HARVANE_MAGNET_BENCH_NS=1 exec unshare -n "$0" "$@"
fi
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-64}
rounds=${3:-3}
back_end=$build/tools/zev_client_back_end
zev=$build/tools/zev
py=/usr/bin/python3
for f in "$back_end" "$zev"; do
    [ -x "$f" ] || { echo "build the tools first ($f)"; exit 1; }
done
ip link set lo up
export HARVANE_LOCAL_ONLY=1

work=$(mktemp -d /tmp/harvane_magnet.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    sleep 0.3
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Making ${size_mib} MiB of data and its torrent in $work ..."
mkdir -p "$work/seed"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/seed/data.bin"
hash=$($py - "$work" <<'EOF'
import sys, libtorrent as lt
w = sys.argv[1]
fs = lt.file_storage(); lt.add_files(fs, w + '/seed/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(t, w + '/seed')
open(w + '/t.torrent', 'wb').write(lt.bencode(t.generate()))
print(lt.torrent_info(w + '/t.torrent').info_hash())
EOF
)
mkfifo "$work/seed.in"
$py "$root/tests/peer/lt_peer.py" --torrent "$work/t.torrent" --save "$work/seed" \
    --listen 127.0.0.21:0 --timeout 3600 <"$work/seed.in" >"$work/seed.log" 2>&1 &
pids="$pids $!"
exec 7>"$work/seed.in"
i=0
until grep -q '^ready' "$work/seed.log"; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "the seed did not start"; exit 1; }
    sleep 0.1
done
port=$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$work/seed.log" | head -1)
magnet="magnet:?xt=urn:btih:$hash&dn=data.bin&x.pe=127.0.0.21:$port"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# ours ROUND: prints "metadata first done" in seconds after the open.
ours() {
    d=$work/ours$1
    mkdir -p "$d"
    (cd "$d" && exec "$back_end" --dir "$d" --admin-port 17879 --peer-port 17881 \
        --tracker-port 17882 --bind 127.0.0.22) >"$d.log" 2>&1 &
    bp=$!
    pids="$pids $bp"
    i=0
    until "$zev" --admin 127.0.0.1:17879 status >/dev/null 2>&1; do
        i=$((i + 1)); [ $i -lt 300 ] || { echo "the back end did not start" >&2; exit 1; }
        sleep 0.05
    done
    t0=$(now)
    "$zev" --admin 127.0.0.1:17879 open "$magnet" >/dev/null
    meta="" first="" done_at=""
    i=0
    while [ -z "$done_at" ] && [ $i -lt 12000 ]; do
        s=$("$zev" --admin 127.0.0.1:17879 --json status 2>/dev/null || true)
        t=$(now)
        case $s in *'"getting-metadata": false'*) [ -n "$meta" ] || meta=$t ;; esac
        case $s in *'"total-downloaded": 0,'* | '') ;; *) [ -n "$first" ] || first=$t ;; esac
        case $s in *'"left": 0,'*) done_at=$t ;; esac
        i=$((i + 1))
        sleep 0.01
    done
    kill "$bp" 2>/dev/null || true
    wait "$bp" 2>/dev/null || true
    cmp -s "$work/seed/data.bin" "$d/Incompletes/data.bin" || echo "DATA DIFFERS ($d)" >&2
    echo "$(since "$t0" "$meta") $(since "$t0" "$first") $(since "$t0" "$done_at")"
}

# theirs ROUND: the same for a python3-libtorrent downloader.
theirs() {
    d=$work/theirs$1
    mkdir -p "$d"
    $py - "$magnet" "$d" <<'EOF'
import sys, time, libtorrent as lt
ses = lt.session({'listen_interfaces': '127.0.0.23:0', 'outgoing_interfaces': '127.0.0.23',
                  'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False,
                  'enable_natpmp': False, 'out_enc_policy': 2, 'in_enc_policy': 1,
                  'enable_outgoing_utp': False, 'enable_incoming_utp': False,
                  'alert_mask': 0})
t0 = time.monotonic()
p = lt.parse_magnet_uri(sys.argv[1])
p.save_path = sys.argv[2]
h = ses.add_torrent(p)
meta = first = done = None
while done is None and time.monotonic() - t0 < 120:
    s = h.status()
    t = time.monotonic() - t0
    if meta is None and s.has_metadata:
        meta = t
    if first is None and s.total_payload_download > 0:
        first = t
    if s.is_seeding or s.state == lt.torrent_status.seeding:
        done = t
    time.sleep(0.005)
print('%.3f %.3f %.3f' % (meta or -1, first or -1, done or -1))
EOF
    cmp -s "$work/seed/data.bin" "$d/data.bin" || echo "DATA DIFFERS ($d)" >&2
}

rows=""
row() {
    line=$(echo "$2" | awk -v l="$1" -v r="$3" \
        '{ printf "| %-28s | %5s | %10s | %12s | %8s |", l, r, $1, $2, $3 }')
    rows="$rows
$line"
    echo "$line"
}
r=1
while [ "$r" -le "$rounds" ]; do
    row "our engine (back end)" "$(ours "$r")" "$r"
    row "python3-libtorrent" "$(theirs "$r")" "$r"
    r=$((r + 1))
done

echo
echo "magnet link with x.pe naming one python3-libtorrent seed, ${size_mib} MiB, 1 MiB pieces"
echo "seconds after the link was opened:"
echo "| downloader                   | round | info dict  | first byte   | done     |"
echo "|------------------------------|-------|------------|--------------|----------|$rows"
