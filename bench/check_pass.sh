#!/bin/sh
# The check pass over the same data, like with like: zev verify with 1, 2, 4
# and 7 hashing threads (and its one reader), python3-libtorrent's check of a
# torrent added without resume data with as many `hashing_threads`,
# Transmission's verify (transmission-daemon, one thread) and openssl dgst
# -sha1 (one core). Warm rows have the data in the page cache; cold rows drop
# its pages (posix_fadvise DONTNEED) before each run. The rows alternate
# within each round. Prints every run, then each row's median wall time,
# throughput and peak memory. zev and libtorrent count their whole process
# (start, reading the torrent, the check); Transmission counts from adding the
# torrent to the daemon until its verify is over, and the daemon's peak.
# Usage: bench/check_pass.sh [BUILD_DIR] [SIZE_MIB] [PIECE_LENGTH_LOG2] [ROUNDS]
# Environment: CPUS (e.g. 8-14) pins every run with taskset -c.
# Transmission's daemon listens on loopback: run it in a network namespace,
#   unshare -n sh -c 'ip link set lo up; bench/check_pass.sh build'
set -eu
build=${1:-build}
mib=${2:-2048}
piece_log=${3:-20}
rounds=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
zev="$build/tools/zev"
[ -x "$zev" ] || { echo "bench/check_pass.sh: $zev is not built" >&2; exit 2; }
for tool in mktorrent openssl /usr/bin/time /usr/bin/python3 transmission-daemon transmission-remote; do
    command -v "$tool" >/dev/null || { echo "bench/check_pass.sh: $tool is missing" >&2; exit 2; }
done
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null ||
    { echo "bench/check_pass.sh: python3-libtorrent is missing" >&2; exit 2; }
pin=""
[ -n "${CPUS:-}" ] && pin="taskset -c $CPUS"
dir=$(mktemp -d "${TMPDIR:-/var/tmp}/harvane-check-pass-XXXXXX")
daemon=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
rpc=127.0.0.1:39091

# Incompressible data, fast: AES-CTR of zeros. Written back to the disk once,
# so that its pages can be dropped.
mkdir "$dir/data"
head -c $((mib * 1048576)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -pass pass:harvane -pbkdf2 -out "$dir/data/data.bin"
mktorrent -l "$piece_log" -a http://127.0.0.1:1/announce -o "$dir/data.torrent" "$dir/data/data.bin" >/dev/null
data="$dir/data/data.bin"
pages() { # warm | cold
    if [ "$1" = warm ]; then
        cat "$data" >/dev/null
    else
        /usr/bin/python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fsync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$data"
    fi
}
pages cold

seconds_of() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'; }
record() { # label, mode, seconds, peak KiB
    rate=$(awk -v s="$3" -v m="$mib" 'BEGIN { r = 0; if (s > 0) r = m / 1024 / s; printf "%.2f", r }')
    printf '%-24s %-4s %7.2fs %6s GiB/s %6s MiB peak\n' "$1" "$2" "$3" "$rate" $(($4 / 1024))
    echo "$1|$2|$3|$4" >>"$dir/runs.txt"
}
measure() { # label, mode, command...
    label=$1
    mode=$2
    shift 2
    pages "$mode"
    /usr/bin/time -v -o "$dir/time.txt" $pin "$@" >"$dir/out.txt" 2>&1 || true
    case "$label" in
    openssl*) ;;
    *) grep -q "pieces: \([0-9]*\)/\1" "$dir/out.txt" ||
        { echo "$label did not find the data whole:" >&2; cat "$dir/out.txt" >&2; exit 1; } ;;
    esac
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt" | seconds_of)
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
    record "$label" "$mode" "$wall" "$rss"
}
transmission() { # mode: a fresh daemon verifies the torrent as it is added
    mode=$1
    rm -rf "$dir/tr"
    mkdir "$dir/tr"
    $pin transmission-daemon -f -g "$dir/tr" -r 127.0.0.1 -p "${rpc#*:}" -T -P 39092 -i 127.0.0.1 \
        -M -O -Y --no-utp -w "$dir/data" >/dev/null 2>&1 &
    daemon=$!
    up=0
    for _ in $(seq 200); do
        transmission-remote "$rpc" -l >/dev/null 2>&1 && { up=1; break; }
        sleep 0.05
    done
    [ "$up" = 1 ] || { echo "transmission-daemon did not answer" >&2; exit 1; }
    pages "$mode"
    start=$(date +%s.%N)
    transmission-remote "$rpc" --start-paused -a "$dir/data.torrent" -w "$dir/data" >/dev/null
    done=0
    for _ in $(seq 30000); do
        info=$(transmission-remote "$rpc" -t 1 -i 2>/dev/null || true)
        case "$info" in
        *"State: Verifying"* | *"Will Verify"* | *"Queued"* | "") ;;
        *"Percent Done: 100%"*) done=1; break ;;
        esac
        sleep 0.01
    done
    end=$(date +%s.%N)
    rss=$(sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$daemon/status")
    kill "$daemon"
    wait "$daemon" 2>/dev/null || true
    daemon=""
    [ "$done" = 1 ] || { echo "Transmission did not find the data whole" >&2; exit 1; }
    record "transmission verify" "$mode" "$(echo "$end - $start" | bc)" "$rss"
}

echo "== check pass over $mib MiB, pieces of $((1 << piece_log)) bytes, $rounds rounds${CPUS:+, cores $CPUS}"
for round in $(seq "$rounds"); do
    echo "-- round $round"
    for mode in warm cold; do
        for n in 1 2 4 7; do
            measure "zev verify --threads $n" "$mode" "$zev" verify --threads "$n" "$dir/data.torrent" "$data"
            measure "libtorrent hashing $n" "$mode" /usr/bin/python3 "$here/lt_recheck.py" \
                "$dir/data.torrent" "$dir/data" "$n"
        done
        transmission "$mode"
        measure "openssl dgst -sha1" "$mode" openssl dgst -sha1 "$data"
    done
done

echo "== medians of $rounds rounds"
printf '%-24s %-4s %8s %12s %10s\n' row mode wall throughput "peak"
awk -F'|' -v m="$mib" '
    { key = $1 "|" $2; n[key]++; t[key, n[key]] = $3; r[key, n[key]] = $4
      if (!(key in seen)) { seen[key] = 1; order[++k] = key } }
    function median(a, key, c,    i, j, v, x) {
        for (i = 1; i <= c; i++) v[i] = a[key, i]
        for (i = 2; i <= c; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
        return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
    }
    END {
        split("warm cold", modes, " ")
        for (w = 1; w <= 2; w++) for (i = 1; i <= k; i++) {
            key = order[i]; split(key, f, "|")
            if (f[2] != modes[w]) continue
            s = median(t, key, n[key]); p = median(r, key, n[key])
            printf "%-24s %-4s %7.2fs %6.2f GiB/s %6d MiB\n", f[1], f[2], s, (s > 0 ? m / 1024 / s : 0), p / 1024
        }
    }' "$dir/runs.txt"
