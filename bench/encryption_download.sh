#!/bin/sh
# CPU of encrypted downloads on loopback: one single-file torrent (256 MiB by
# default, in the page cache) from a python3-libtorrent seed, by our engine
# requiring encryption and by python3-libtorrent forcing RC4, and the same
# two over plain links (from a second seed that refuses encryption), in
# interleaved rounds. Prints each downloader's CPU seconds (user + system)
# per GiB, the median over the rounds, and the wall time.
#
# Usage: unshare -n sh -c 'ip link set lo up; bench/encryption_download.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]'
# CPUS (default 4-5) pins the downloaders, SEED_CPUS (default 6-7) the seeds.
# Every peer has its own 127.0.0.x address; nothing leaves loopback.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-256}
rounds=${3:-3}
cpus=${CPUS:-4-5}
seed_cpus=${SEED_CPUS:-6-7}
engine=$build/bench/bench_peer_engine
peer=$root/tests/peer/lt_peer.py
py=/usr/bin/python3
[ -x "$engine" ] || { echo "build bench_peer_engine first ($engine)"; exit 1; }

. "$root/bench/lib.sh"
bench_work enc_bench
bench_seed_torrent "$size_mib"
cat "$work/seed/data.bin" >/dev/null

# start_seed NAME ADDRESS:PORT FD ENCRYPTION
start_seed() {
    mkfifo "$work/$1.in"
    taskset -c "$seed_cpus" $py "$peer" --torrent "$work/t.torrent" --listen "$2" \
        --save "$work/seed" --seed-mode --encryption "$4" --timeout 3600 \
        <"$work/$1.in" >"$work/$1.log" 2>&1 &
    pids="$pids $!"
    eval "exec $3>\"$work/$1.in\""
    i=0
    until grep -q '^ready' "$work/$1.log"; do
        i=$((i + 1)); [ $i -lt 600 ] || { echo "$1 did not start"; exit 1; }
        sleep 0.1
    done
}
start_seed forced 127.0.0.81:6981 7 forced
start_seed plain 127.0.0.82:6982 8 plain

# run KEY COMMAND...: appends "KEY wall cpu_per_gib" to results.
run() {
    key=$1; shift
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" taskset -c "$cpus" "$@" \
        >"$work/out.txt" 2>&1 || { echo "$key failed:"; tail -5 "$work/out.txt"; exit 1; }
    cmp -s "$work/seed/data.bin" "$work/dl/data.bin" || { echo "$key: DATA DIFFERS"; exit 1; }
    read -r wall user sys <"$work/time.txt"
    awk -v k="$key" -v w="$wall" -v u="$user" -v s="$sys" -v m="$size_mib" \
        'BEGIN { printf "%s %.2f %.3f\n", k, w, (u + s) * 1024 / m }' >>"$work/results"
    tail -1 "$work/results"
    rm -rf "$work/dl"
}
ours() { # ours KEY SEED ENCRYPTION
    mkdir -p "$work/dl"
    run "$1" "$engine" --dir "$work/dl" --bind 127.0.0.83 --port 6983 --torrent "$work/t.torrent" \
        --data "$work/dl/data.bin" --peer "$2" --encryption "$3" --exit-when-complete --timeout 600
}
theirs() { # theirs KEY SEED ENCRYPTION
    mkdir -p "$work/dl"
    run "$1" $py "$peer" --torrent "$work/t.torrent" --save "$work/dl" --listen 127.0.0.84:6984 \
        --connect "$2" --encryption "$3" --exit-on-finish --timeout 600
}
: >"$work/results"
r=0
while [ $r -lt "$rounds" ]; do
    r=$((r + 1))
    echo "== round $r"
    ours ours_rc4 127.0.0.81:6981 require
    theirs lt_rc4 127.0.0.81:6981 forced
    ours ours_plain 127.0.0.82:6982 plain
    theirs lt_plain 127.0.0.82:6982 plain
done

echo
echo "${size_mib} MiB from one python3-libtorrent seed, loopback, $rounds rounds, downloaders on CPUs $cpus"
echo "| downloader                                | CPU s/GiB (median) | rounds                | wall s (median) |"
echo "|-------------------------------------------|--------------------|-----------------------|-----------------|"
for key in ours_rc4 lt_rc4 ours_plain lt_plain; do
    case $key in
    ours_rc4) label="our engine, encryption required (RC4)" ;;
    lt_rc4) label="python3-libtorrent, RC4 forced" ;;
    ours_plain) label="our engine, plain" ;;
    lt_plain) label="python3-libtorrent, plain" ;;
    esac
    grep "^$key " "$work/results" | awk -v l="$label" '
        { c[NR] = $3; w[NR] = $2; all = all sprintf("%s%.2f", NR > 1 ? " " : "", $3) }
        END {
            n = NR
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) {
                if (c[j] < c[i]) { t = c[i]; c[i] = c[j]; c[j] = t }
                if (w[j] < w[i]) { t = w[i]; w[i] = w[j]; w[j] = t }
            }
            m = n % 2 ? c[(n + 1) / 2] : (c[n / 2] + c[n / 2 + 1]) / 2
            mw = n % 2 ? w[(n + 1) / 2] : (w[n / 2] + w[n / 2 + 1]) / 2
            printf "| %-41s | %18.2f | %-21s | %15.2f |\n", l, m, all, mw
        }'
done
