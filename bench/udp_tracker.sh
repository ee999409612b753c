#!/bin/sh
# UDP tracker load and memory, in one run, on 127.0.0.1: the engine's built-in
# tracker (bench_udp_tracker_load --serve) and opentracker in interleaved
# rounds. Announce rate with 1 and 4 generator threads; bytes per stored peer
# (anonymous resident memory, RssAnon, after every peer announced once less
# before; VmRSS would also count library code paged in) with 10 000 and
# 100 000 peers, each peer its own address and port (16 loopback addresses,
# many ports each). Then the engine (zev_client_back_end) holding the load.
# Usage: bench/udp_tracker.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# Run it as root (opentracker changes root into its folder) inside
# `unshare -n sh -c 'ip link set lo up; ...'` so that nothing else shares lo.
set -eu
build=${1:-build}
seconds=${2:-5}
rounds=${3:-3}
load="$build/bench/bench_udp_tracker_load"
[ -x "$load" ] || { echo "build $load first (cmake --build $build)"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work" # opentracker reads its whitelist as nobody
tracker_pid=
engine_pid=
cleanup() {
    [ -n "$tracker_pid" ] && kill "$tracker_pid" 2>/dev/null || true
    [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

hashes=1000
peers=100000
args="--hashes $hashes --peers $peers --seconds $seconds --window 512 --want 50"
have_ot=
if [ -x /usr/bin/opentracker ] && [ "$(id -u)" = 0 ]; then
    have_ot=1
    "$load" --print-hashes "$hashes" > "$work/whitelist"
    chmod 644 "$work/whitelist"
else
    echo "== opentracker skipped (needs /usr/bin/opentracker and root for its chroot)"
fi

# start ours|opentracker: serves on a fresh port; sets port and tracker_pid.
start() {
    port=$(free_port)
    if [ "$1" = ours ]; then
        "$load" --serve "$port" > "$work/ours.log" &
        tracker_pid=$!
        sleep 0.3
    else
        cat > "$work/opentracker.conf" <<CONF
listen.udp 127.0.0.1:$port
listen.tcp 127.0.0.1:$port
access.whitelist /whitelist
tracker.rootdir $work
CONF
        /usr/bin/opentracker -f "$work/opentracker.conf" > "$work/opentracker.log" 2>&1 &
        tracker_pid=$!
        sleep 0.5
    fi
}
stop() {
    kill -TERM "$tracker_pid" 2>/dev/null || true
    wait "$tracker_pid" 2>/dev/null || true
    tracker_pid=
}
trackers="ours"
[ -n "$have_ot" ] && trackers="ours opentracker"

echo "== announce rate ($peers peers in $hashes swarms, ${seconds} s a run, $rounds rounds)"
: > "$work/rates"
for round in $(seq "$rounds"); do
    for t in $trackers; do
        start "$t"
        for threads in 1 4; do
            line=$("$load" --target "127.0.0.1:$port" --threads "$threads" $args)
            echo "$t round $round: $line"
            echo "$t $threads $(echo "$line" | sed 's/.*replies\/s=\([0-9]*\).*/\1/')" >> "$work/rates"
        done
        stop
    done
done

echo "== memory per stored peer (RssAnon after the announces less before, $rounds rounds)"
: > "$work/memory"
for shape in "10000 10" "100000 10" "100000 1" "100000 1000"; do
    set -- $shape
    for round in $(seq "$rounds"); do
        for t in $trackers; do
            start "$t"
            line=$("$load" --fill "127.0.0.1:$port" --peers "$1" --hashes "$2" --want 50 \
                --pid "$tracker_pid" || true)
            stop
            echo "$t round $round: $line"
            echo "$t $1 $2 $(echo "$line" | sed -n 's/.*bytes\/peer=\([0-9.]*\).*/\1/p')" \
                >> "$work/memory"
        done
    done
done

echo
echo "announces per second (median of $rounds rounds)"
printf '%-12s %12s %12s\n' tracker "1 thread" "4 threads"
for t in $trackers; do
    m1=$(awk -v t="$t" '$1 == t && $2 == 1 {print $3}' "$work/rates" | sort -n |
        awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
    m4=$(awk -v t="$t" '$1 == t && $2 == 4 {print $3}' "$work/rates" | sort -n |
        awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
    printf '%-12s %12s %12s\n' "$t" "$m1" "$m4"
done
echo
echo "bytes per stored peer (each round)"
printf '%-8s %-7s %-24s %-24s\n' peers swarms ours opentracker
for shape in "10000 10" "100000 10" "100000 1" "100000 1000"; do
    set -- $shape
    ours=$(awk -v p="$1" -v h="$2" '$1 == "ours" && $2 == p && $3 == h {printf "%s ", $4}' \
        "$work/memory")
    ot=$(awk -v p="$1" -v h="$2" '$1 == "opentracker" && $2 == p && $3 == h {printf "%s ", $4}' \
        "$work/memory")
    printf '%-8s %-7s %-24s %-24s\n' "$1" "$2" "$ours" "${ot:--}"
done

engine="$build/tools/zev_client_back_end"
if [ -x "$engine" ]; then
    echo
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
