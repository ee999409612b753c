#!/bin/sh
# Download rate limits on loopback, ours against python3-libtorrent's own
# limiter, in interleaved rounds:
#  1. one torrent from a libtorrent seed under an engine-wide download limit
#     of 10 MiB/s;
#  2. two torrents at once, each with a limit of its own (4 and 2 MiB/s), no
#     engine-wide limit.
# Each run is measured over SECONDS one-second windows once every torrent
# has its first MiB; prints every window's rate and, per run and torrent,
# the average, the lowest and highest window and the average's distance
# from the limit.
#
# Usage: bench/rate_limit.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# Every peer has its own 127.0.0.x address; nothing leaves loopback.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-20}
rounds=${3:-2}
engine=$build/bench/bench_rate_limit_engine
peer=$root/tests/peer/lt_peer.py
py=/usr/bin/python3
[ -x "$engine" ] || { echo "build bench_rate_limit_engine first ($engine)"; exit 1; }
mib=1048576
limit=$((10 * mib))
limit1=$((4 * mib))
limit2=$((2 * mib))

work=$(mktemp -d /tmp/harvane_rate_bench.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# make_data NAME MIB: data of that size and its torrent (1 MiB pieces).
make_data() {
    mkdir -p "$work/seed"
    head -c $(($2 * mib)) /dev/urandom >"$work/seed/$1"
    $py -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/seed/' + sys.argv[2])
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(t, sys.argv[1] + '/seed')
open(sys.argv[1] + '/' + sys.argv[2] + '.torrent', 'wb').write(lt.bencode(t.generate()))" \
        "$work" "$1"
}
# Enough for the windows and the start, at the limit.
echo "Making the data in $work ..."
make_data big.bin $((10 * (seconds + 6)))
make_data one.bin $((4 * (seconds + 6)))
make_data two.bin $((2 * (seconds + 6)))

# start_seed NAME TORRENT ADDRESS:PORT FD: a libtorrent seed in the background
# (its standard input a fifo held open on FD).
start_seed() {
    mkfifo "$work/$1.in"
    $py "$peer" --torrent "$work/$2.torrent" --listen "$3" --save "$work/seed" --seed-mode \
        --timeout 3600 <"$work/$1.in" >"$work/$1.log" 2>&1 &
    pids="$pids $!"
    eval "exec $4>\"$work/$1.in\""
    i=0
    until grep -q '^ready' "$work/$1.log"; do
        i=$((i + 1)); [ $i -lt 600 ] || { echo "$1 did not start"; exit 1; }
        sleep 0.1
    done
}
start_seed seed_big big.bin 127.0.0.81:6941 7
start_seed seed_one one.bin 127.0.0.82:6942 8
start_seed seed_two two.bin 127.0.0.83:6943 9

# The reference: python3-libtorrent downloading with its own limits, printing
# the same lines as bench_rate_limit_engine.
cat >"$work/lt_limited.py" <<'PY'
import sys, time
import libtorrent as lt
out, listen, engine_limit, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
ses = lt.session({
    'listen_interfaces': listen, 'outgoing_interfaces': listen.rsplit(':', 1)[0],
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'out_enc_policy': 2, 'in_enc_policy': 1, 'allow_multiple_connections_per_ip': True,
    'enable_outgoing_utp': False, 'enable_incoming_utp': False, 'alert_mask': 0,
    'download_rate_limit': engine_limit})
# Loopback peers are in libtorrent's unlimited local class by default: here
# every address is in the global (limited) and TCP classes.
every = lt.ip_filter()
every.add_rule('0.0.0.0', '255.255.255.255',
               (1 << lt.session.global_peer_class_id) | (1 << lt.session.tcp_peer_class_id))
ses.set_peer_class_filter(every)
handles = []
for entry in sys.argv[5:]:
    torrent, seed, limit = entry.split(',')
    h = ses.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': out})
    h.set_download_limit(int(limit))
    host, port = seed.rsplit(':', 1)
    h.connect_peer((host, int(port)))
    handles.append(h)
got = lambda: [h.status().total_payload_download for h in handles]
begun = time.time()
while min(got()) < 1 << 20:
    if time.time() - begun > 60:
        sys.exit('the download did not start')
    time.sleep(0.005)
first = last = got()
start = time.time()
for w in range(1, seconds + 1):
    time.sleep(max(0, start + w - time.time()))
    now = got()
    print('window', w, *[n - l for n, l in zip(now, last)], flush=True)
    last = now
print('average', *['%.0f' % ((l - f) / seconds) for l, f in zip(last, first)], flush=True)
PY

results="$work/results.txt"
: >"$results"
# run LABEL LIMITS COMMAND...: one run; its windows are printed and kept.
run() {
    label=$1; limits=$2; shift 2
    rm -rf "$work/down"; mkdir -p "$work/down"
    "$@" >"$work/run.txt" 2>&1 || { echo "$label failed:"; tail -5 "$work/run.txt"; exit 1; }
    awk -v l="$label" -v lim="$limits" -v m=$mib '
        BEGIN { n = split(lim, L, ",") }
        /^window/ { for (i = 1; i <= n; i++) { r = $(i + 2) / m; w[i] = w[i] sprintf(" %5.2f", r);
                    if (!(i in lo) || r < lo[i]) lo[i] = r; if (!(i in hi) || r > hi[i]) hi[i] = r } }
        /^average/ { for (i = 1; i <= n; i++) a[i] = $(i + 1) / m }
        END { for (i = 1; i <= n; i++) {
                printf "%s, torrent %d (limit %g MiB/s), MiB/s per window:%s\n", l, i, L[i] / m, w[i]
                printf "ROW|%s|%d|%.2f|%.2f|%.2f|%.2f|%+.1f\n", l, i, L[i] / m, a[i], lo[i], hi[i],
                       (a[i] * m - L[i]) * 100 / L[i] } }' "$work/run.txt" | tee -a "$results" |
        grep -v '^ROW'
    rm -rf "$work/down"
}

r=1
while [ $r -le "$rounds" ]; do
    echo "== round $r"
    run "ours, engine limit" "$limit" "$engine" --dir "$work/down" --bind 127.0.0.84 \
        --port 6951 --download-rate $limit --seconds "$seconds" \
        --torrent "$work/big.bin.torrent" --data "$work/down/big.bin" --peer 127.0.0.81:6941
    run "libtorrent, session limit" "$limit" $py "$work/lt_limited.py" "$work/down" \
        127.0.0.85:6961 $limit "$seconds" "$work/big.bin.torrent,127.0.0.81:6941,0"
    run "ours, two torrent limits" "$limit1,$limit2" "$engine" --dir "$work/down" \
        --bind 127.0.0.84 --port 6951 --seconds "$seconds" \
        --torrent "$work/one.bin.torrent" --data "$work/down/one.bin" --limit $limit1 \
        --peer 127.0.0.82:6942 \
        --torrent "$work/two.bin.torrent" --data "$work/down/two.bin" --limit $limit2 \
        --peer 127.0.0.83:6943
    run "libtorrent, two torrent limits" "$limit1,$limit2" $py "$work/lt_limited.py" \
        "$work/down" 127.0.0.85:6961 0 "$seconds" \
        "$work/one.bin.torrent,127.0.0.82:6942,$limit1" \
        "$work/two.bin.torrent,127.0.0.83:6943,$limit2"
    r=$((r + 1))
done

echo
echo "Over $seconds one-second windows, $rounds rounds (MiB/s):"
echo "| run                            | torrent | limit | average | lowest window | highest window | average vs limit |"
echo "|--------------------------------|---------|-------|---------|---------------|----------------|------------------|"
grep '^ROW' "$results" | awk -F'|' '{ printf "| %-30s | %7s | %5s | %7s | %13s | %14s | %15s%% |\n", $2, $3, $4, $5, $6, $7, $8 }'
