#!/bin/sh
# The check pass against openssl dgst -sha1 over the same 2 GiB kept in the
# page cache. Prints each one's wall time, throughput and peak memory.
# Usage: bench/check_pass.sh [BUILD_DIR] [SIZE_MIB] [PIECE_LENGTH_LOG2]
set -eu
build=${1:-build}
mib=${2:-2048}
piece_log=${3:-20}
zev="$build/tools/zev"
[ -x "$zev" ] || { echo "bench/check_pass.sh: $zev is not built" >&2; exit 2; }
for tool in mktorrent openssl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench/check_pass.sh: $tool is missing" >&2; exit 2; }
done
dir=$(mktemp -d "${TMPDIR:-/var/tmp}/harvane-check-pass-XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM

# Incompressible data, fast: AES-CTR of zeros.
head -c $((mib * 1048576)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -pass pass:harvane -pbkdf2 -out "$dir/data.bin"
mktorrent -l "$piece_log" -a http://127.0.0.1:1/announce -o "$dir/data.torrent" "$dir/data.bin" >/dev/null
cat "$dir/data.bin" >/dev/null # into the page cache

measure() { # label, command...
    label=$1
    shift
    /usr/bin/time -v -o "$dir/time.txt" "$@" >"$dir/out.txt" 2>&1 || true
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
    seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    rate=$(awk -v s="$seconds" -v m="$mib" 'BEGIN { r = 0; if (s > 0) r = m / 1024 / s; printf "%.2f", r }')
    printf '%-22s %8ss %8s GiB/s %8s MiB peak\n' "$label" "$seconds" "$rate" $((rss / 1024))
}

echo "== check pass over $mib MiB, pieces of $((1 << piece_log)) bytes"
for round in 1 2 3; do
    measure "zev verify" "$zev" verify "$dir/data.torrent" "$dir/data.bin"
    grep -q "pieces: \([0-9]*\)/\1" "$dir/out.txt" || { echo "zev verify did not find the data whole:" >&2; cat "$dir/out.txt" >&2; exit 1; }
    measure "openssl dgst -sha1" openssl dgst -sha1 "$dir/data.bin"
done
