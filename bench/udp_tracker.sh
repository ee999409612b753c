#!/bin/sh
# UDP tracker load, in one run: the engine's built-in tracker, then
# opentracker, both on 127.0.0.1, each with 1 and 4 generator threads, and the
# memory of the built-in tracker holding 100 000 announced peers.
# Usage: bench/udp_tracker.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
seconds=${2:-5}
load="$build/bench/bench_udp_tracker_load"
[ -x "$load" ] || { echo "build $load first (cmake --build $build)"; exit 1; }
work=$(mktemp -d)
ours_pid=
ot_pid=
engine_pid=
cleanup() {
    [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
    [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null || true
    [ -n "$ot_pid" ] && kill "$ot_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

hashes=1000
peers=100000
args="--hashes $hashes --peers $peers --seconds $seconds --window 512 --want 50"

echo "== built-in tracker (Cudp_tracker, one thread, recvmmsg/sendmmsg)"
port=$(free_port)
"$load" --serve "$port" > "$work/ours.log" &
ours_pid=$!
sleep 0.5
for threads in 1 4; do
    "$load" --target "127.0.0.1:$port" --threads "$threads" $args
done
kill -TERM "$ours_pid"
wait "$ours_pid" || true
ours_pid=
cat "$work/ours.log"

engine="$build/tools/zev_client_back_end"
if [ -x "$engine" ]; then
    echo "== the engine (zev_client_back_end), its built-in tracker in its main loop"
    port=$(free_port)
    mkdir -p "$work/engine"
    "$engine" --dir "$work/engine" --tracker-port "$port" --admin-port "$(free_port)" \
        --peer-port "$(free_port)" > "$work/engine.log" 2>&1 &
    engine_pid=$!
    sleep 1
    rss() { awk '/^VmRSS/ {print $2}' "/proc/$engine_pid/status"; }
    before=$(rss)
    for threads in 1 4; do
        "$load" --target "127.0.0.1:$port" --threads "$threads" $args
    done
    echo "engine VmRSS: $before KiB at start, $(rss) KiB holding $peers announced peers"
    kill -TERM "$engine_pid"
    wait "$engine_pid" || true
    engine_pid=
fi

if [ -x /usr/bin/opentracker ] && [ "$(id -u)" = 0 ]; then
    echo "== opentracker (default single event loop)"
    port=$(free_port)
    "$load" --print-hashes "$hashes" > "$work/whitelist"
    cat > "$work/opentracker.conf" <<CONF
listen.udp 127.0.0.1:$port
listen.tcp 127.0.0.1:$port
access.whitelist /whitelist
tracker.rootdir $work
CONF
    /usr/bin/opentracker -f "$work/opentracker.conf" > "$work/opentracker.log" 2>&1 &
    ot_pid=$!
    sleep 1
    for threads in 1 4; do
        "$load" --target "127.0.0.1:$port" --threads "$threads" $args
    done
    kill -TERM "$ot_pid"
    wait "$ot_pid" || true
    ot_pid=
else
    echo "== opentracker skipped (needs /usr/bin/opentracker and root for its chroot)"
fi
