#!/bin/sh
# Times making a torrent of data held in the page cache, like for like:
# python3-libtorrent's create_torrent with the v1-only flag is the reference
# row (its default, a v1+v2 hybrid that also hashes SHA-256, is a row of its
# own), against `zev make`, mktorrent with one thread and with one per CPU,
# and transmission-create. Two data sets: 2 GiB in one file (512 KiB pieces)
# and 20 000 small files in one folder (256 KiB pieces), the piece lengths
# `zev make` chooses for them. Rounds are interleaved (every tool once per
# round, so a load change hits all alike), all pinned to CPUS. The table gives
# the best and the median wall time, the median against the reference, and
# the largest peak RSS (as /usr/bin/time -v reports it) of each row.
#
#   bench/make_torrent.sh [BUILD]   (default build; RUNS=3, CPUS=8-14, DATA=folder)
set -eu

build=${1:-build}
zev=$(cd "$build" && pwd)/tools/zev
runs=${RUNS:-3}
cpus=${CPUS:-8-14}
data=${DATA:-${TMPDIR:-/tmp}/harvane-bench-make}
[ -x "$zev" ] || { echo "no $zev: build first" >&2; exit 1; }
for tool in mktorrent transmission-create /usr/bin/python3 /usr/bin/time taskset; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
threads=$(taskset -c "$cpus" nproc)

mkdir -p "$data/big" "$data/small/Photos"
work=$(mktemp -d "${TMPDIR:-/tmp}/harvane-make-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The data, made once and kept for later runs: 2 GiB of random bytes in one
# file, and 20 000 files of 1 B to 16 KiB (160 MiB) in one flat folder, where
# every tool lists the files in the same order.
big=$data/big/data.bin
if [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" != 2147483648 ]; then
    head -c 2147483648 /dev/urandom >"$big"
fi
small=$data/small/Photos
if [ "$(find "$small" -type f | wc -l)" != 20000 ]; then
    /usr/bin/python3 -c '
import os, sys
pool = os.urandom(1 << 20)
for i in range(20000):
    n = (i * 7919) % 16384 + 1
    at = (i * 131) % (len(pool) - n)
    with open(os.path.join(sys.argv[1], "IMG_%05d.jpg" % i), "wb") as f:
        f.write(pool[at:at + n])
' "$small"
fi

cat >"$work/lt_make.py" <<'EOF'
import os, sys
import libtorrent as lt
source, out, piece, kind = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
fs = lt.file_storage()
lt.add_files(fs, source)
flags = lt.create_torrent.v1_only if kind == "v1" else 0
ct = lt.create_torrent(fs, piece, flags=flags)
lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(source)))
with open(out, "wb") as f:
    f.write(lt.bencode(ct.generate()))
EOF

# One timed run: run SET ROW OUT COMMAND... appends "SET|ROW|seconds|KiB".
run() {
    set_name=$1 row=$2 out=$3
    shift 3
    rm -f "$out"
    t0=$(date +%s.%N)
    if ! timeout 600 /usr/bin/time -f %M -o "$work/rss" taskset -c "$cpus" "$@" \
        >"$work/log" 2>&1; then
        echo "failed: $*" >&2
        cat "$work/log" >&2
        exit 1
    fi
    t1=$(date +%s.%N)
    awk -v s="$set_name" -v r="$row" -v a="$t0" -v b="$t1" -v m="$(tail -1 "$work/rss")" \
        'BEGIN { printf "%s|%s|%.3f|%d\n", s, r, b - a, m }' >>"$work/results"
}

# Every row of one data set: rows SET SOURCE PIECE_KIB.
rows() {
    s=$1 src=$2 kib=$3
    o=$work/$s
    mkdir -p "$o"
    exp=$(awk -v k="$kib" 'BEGIN { e = 10; while (2 ^ e < k * 1024) e++; print e }')
    cat "$src" >/dev/null 2>&1 || find "$src" -type f -exec cat {} + >/dev/null
    run "$s" "python3-libtorrent v1 (reference)" "$o/lt.torrent" \
        /usr/bin/python3 "$work/lt_make.py" "$src" "$o/lt.torrent" $((kib * 1024)) v1
    run "$s" "python3-libtorrent v1+v2 hybrid" "$o/lth.torrent" \
        /usr/bin/python3 "$work/lt_make.py" "$src" "$o/lth.torrent" $((kib * 1024)) hybrid
    run "$s" "zev make" "$o/zev.torrent" "$zev" make -o "$o/zev.torrent" "$src"
    run "$s" "zev make --merkle" "$o/zevm.torrent" "$zev" make --merkle -o "$o/zevm.torrent" "$src"
    run "$s" "mktorrent -t 1" "$o/mk1.torrent" mktorrent -l "$exp" -t 1 -o "$o/mk1.torrent" "$src"
    run "$s" "mktorrent -t $threads" "$o/mk.torrent" \
        mktorrent -l "$exp" -t "$threads" -o "$o/mk.torrent" "$src"
    run "$s" "transmission-create" "$o/tr.torrent" \
        transmission-create -s "$kib" -o "$o/tr.torrent" "$src"
}

round=0
while [ "$round" -lt "$runs" ]; do
    rows "2 GiB in one file" "$big" 512
    rows "20000 small files" "$small" 256
    round=$((round + 1))
done

# The torrents of the last round: the same info dictionary from zev make and
# mktorrent, and the same piece hashes from every v1 maker that lists the
# files in name order (libtorrent takes a folder in the order it reads it).
check() {
    /usr/bin/python3 -c '
import sys
import libtorrent as lt
def info(f):
    return lt.bdecode(open(f, "rb").read())[b"info"]
same_info = info(sys.argv[1]) == info(sys.argv[2])
same_pieces = len({info(f)[b"pieces"] for f in sys.argv[1:]}) == 1
print("yes" if same_info and same_pieces else "NO")
' "$@"
}
same_big=$(check "$work/2 GiB in one file/zev.torrent" "$work/2 GiB in one file/mk.torrent" \
    "$work/2 GiB in one file/mk1.torrent" "$work/2 GiB in one file/tr.torrent" \
    "$work/2 GiB in one file/lt.torrent")
same_small=$(check "$work/20000 small files/zev.torrent" "$work/20000 small files/mk.torrent" \
    "$work/20000 small files/mk1.torrent" "$work/20000 small files/tr.torrent")

echo "Making torrents from the page cache on CPUs $cpus ($threads threads), $runs interleaved rounds:"
awk -F'|' '
{
    key = $1 "|" $2
    if (!(key in n)) { order[++rows] = key }
    t[key, ++n[key]] = $3
    if ($4 > rss[key]) rss[key] = $4
}
function median(k,    i, j, c, v, a) {
    c = n[k]
    for (i = 1; i <= c; i++) a[i] = t[k, i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (a[j] < a[i]) { v = a[i]; a[i] = a[j]; a[j] = v }
    return c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2
}
function best(k,    i, b) {
    b = t[k, 1]
    for (i = 2; i <= n[k]; i++) if (t[k, i] < b) b = t[k, i]
    return b
}
END {
    for (r = 1; r <= rows; r++) {
        k = order[r]
        split(k, part, "|")
        if (part[1] != last) {
            printf "\n%s\n%-36s %8s %8s %9s %9s\n", part[1], "tool", "best s", "median s", "vs ref", "peak MiB"
            last = part[1]
            ref = median(k)
        }
        printf "%-36s %8.3f %8.3f %8.2fx %9.1f\n", part[2], best(k), median(k), median(k) / ref, rss[k] / 1024
    }
}' "$work/results"
echo
echo "same info dictionary and piece hashes, 2 GiB: $same_big; 20000 files: $same_small"
