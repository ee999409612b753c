#!/bin/sh
# Web seed benchmark on loopback: one single-file torrent (1 GiB by default)
# whose url-list names a loopback nginx serving the file (in the page cache).
# In interleaved rounds: curl fetching the file, aria2c downloading the
# torrent from the web seed alone, and our engine (bench_peer_engine, the
# real Cserver) doing the same. Each writes a fresh file; MiB/s of the whole
# process for curl and aria2c, and for ours both the whole process and from
# the end of its (empty) check to completion. Prints one row per round and
# the medians.
#
# Usage (own network namespace):
#   unshare -n sh -c 'ip link set lo up; bench/web_seed.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]'
# CPUS=list pins every downloader and nginx with taskset (default: none).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-1024}
rounds=${3:-3}
engine=$build/bench/bench_peer_engine
py=/usr/bin/python3
pin=""
[ -n "${CPUS:-}" ] && pin="taskset -c $CPUS"
[ -x "$engine" ] || { echo "build bench_peer_engine first ($engine)"; exit 1; }
for tool in /usr/sbin/nginx curl aria2c; do
    command -v $tool >/dev/null || { echo "$tool is not installed"; exit 1; }
done

work=$(mktemp -d /tmp/harvane_web_seed_bench.XXXXXX)
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$($py -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])")
echo "Making ${size_mib} MiB of data and its torrent in $work ..."
mkdir -p "$work/www" "$work/tmp"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/www/data.bin"
$py -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/www/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
t.add_url_seed('http://127.0.0.1:' + sys.argv[2] + '/')
lt.set_piece_hashes(t, sys.argv[1] + '/www')
open(sys.argv[1] + '/t.torrent', 'wb').write(lt.bencode(t.generate()))" "$work" "$port"

cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
$pin /usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
i=0
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
    i=$((i + 1))
    [ $i -lt 200 ] || { echo "nginx did not start"; cat "$work/error.log"; exit 1; }
    sleep 0.05
done
cat "$work/www/data.bin" >/dev/null # into the page cache

now() { date +%s.%N; }
rate() { echo "$size_mib $1" | awk '{ printf "%.0f", $1 / $2 }'; }

results="$work/results"
: >"$results"
round=1
while [ $round -le $rounds ]; do
    # curl
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    t0=$(now)
    $pin curl -s -o "$work/out/data.bin" "http://127.0.0.1:$port/data.bin"
    t1=$(now)
    cmp -s "$work/out/data.bin" "$work/www/data.bin" || { echo "curl: wrong data"; exit 1; }
    s=$(echo "$t0 $t1" | awk '{ print $2 - $1 }')
    echo "curl $round $s" >>"$results"

    # aria2c, the web seed alone
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    t0=$(now)
    $pin aria2c -q -d "$work/out" --seed-time=0 --enable-dht=false --enable-dht6=false \
        --bt-enable-lpd=false --enable-peer-exchange=false --listen-port=7881 \
        --file-allocation=none --bt-stop-timeout=600 "$work/t.torrent"
    t1=$(now)
    cmp -s "$work/out/data.bin" "$work/www/data.bin" || { echo "aria2c: wrong data"; exit 1; }
    s=$(echo "$t0 $t1" | awk '{ print $2 - $1 }')
    echo "aria2c $round $s" >>"$results"

    # ours
    rm -rf "$work/out" "$work/state"; mkdir -p "$work/out" "$work/state"; sync
    t0=$(now)
    line=$($pin "$engine" --dir "$work/state" --bind 127.0.0.3 --port 7900 \
        --torrent "$work/t.torrent" --data "$work/out/data.bin" --exit-when-complete \
        --timeout 600 | grep '^complete')
    t1=$(now)
    cmp -s "$work/out/data.bin" "$work/www/data.bin" || { echo "ours: wrong data"; exit 1; }
    s=$(echo "$t0 $t1" | awk '{ print $2 - $1 }')
    echo "ours $round $s" >>"$results"
    echo "ours-from-ready $round ${line#complete }" >>"$results"
    round=$((round + 1))
done

echo
printf '%-26s' "MiB/s (${size_mib} MiB)"
r=1; while [ $r -le $rounds ]; do printf '%9s' "round $r"; r=$((r + 1)); done
printf '%9s\n' median
for row in curl aria2c ours ours-from-ready; do
    case $row in
    curl) label="curl (the file)" ;;
    aria2c) label="aria2c (web seed)" ;;
    ours) label="ours (web seed)" ;;
    ours-from-ready) label="ours, check to complete" ;;
    esac
    printf '%-26s' "$label"
    for s in $(awk -v r=$row '$1 == r { print $3 }' "$results"); do
        printf '%9s' "$(rate "$s")"
    done
    med=$(awk -v r=$row '$1 == r { print $3 }' "$results" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    printf '%9s\n' "$(rate "$med")"
done
