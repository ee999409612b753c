#!/bin/sh
# Times making a torrent of 2 GiB of data held in the page cache with
# `zev make`, mktorrent (one thread per core), transmission-create and
# python3-libtorrent, all with 512 KiB pieces (what `zev make` chooses for
# 2 GiB), and prints a table of the best of RUNS runs of each. A row for a
# Merkle torrent (a root per file over 1 KiB segments) is added for scale.
#
#   bench/make_torrent.sh [BUILD]      (default build; RUNS=3, DATA=folder)
set -eu

build=${1:-build}
zev=$build/tools/zev
runs=${RUNS:-3}
data=${DATA:-${TMPDIR:-/tmp}/harvane-bench-make/data}
out=$(dirname "$data")/out
[ -x "$zev" ] || { echo "no $zev: build first" >&2; exit 1; }
for tool in mktorrent transmission-create /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

# 2 GiB in 8 files of 256 MiB, made once and kept for later runs.
mkdir -p "$data" "$out"
for i in 0 1 2 3 4 5 6 7; do
    f=$data/part$i.bin
    if [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" != 268435456 ]; then
        head -c 268435456 /dev/urandom >"$f" &
    fi
done
wait
cat "$data"/part*.bin >/dev/null # into the page cache

# The best wall time of `runs` runs of a command that writes the torrent
# OUT, in seconds: best OUT COMMAND...
best() {
    target=$1
    shift
    b=""
    n=0
    while [ "$n" -lt "$runs" ]; do
        rm -f "$target"
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        t1=$(date +%s.%N)
        b=$(awk -v a="$t0" -v c="$t1" -v b="${b:-0}" \
            'BEGIN { t = c - a; if (b > 0 && b < t) t = b; printf "%.3f", t }')
        n=$((n + 1))
    done
    echo "$b"
}

libtorrent_make() {
    /usr/bin/python3 -c '
import sys, os
import libtorrent as lt
fs = lt.file_storage()
lt.add_files(fs, sys.argv[1])
ct = lt.create_torrent(fs, 524288)
lt.set_piece_hashes(ct, os.path.dirname(sys.argv[1]))
open(sys.argv[2], "wb").write(lt.bencode(ct.generate()))
' "$data" "$out/libtorrent.torrent"
}

bytes=$(cat "$data"/part*.bin | wc -c)
t_zev=$(best "$out/zev.torrent" "$zev" make -o "$out/zev.torrent" "$data")
t_zm=$(best "$out/zev-merkle.torrent" "$zev" make --merkle -o "$out/zev-merkle.torrent" "$data")
t_mk=$(best "$out/mktorrent.torrent" mktorrent -l 19 -t "$(nproc)" -o "$out/mktorrent.torrent" "$data")
t_tr=$(best "$out/transmission.torrent" transmission-create -s 512 -o "$out/transmission.torrent" "$data")
t_lt=$(best "$out/libtorrent.torrent" libtorrent_make)

# The last run of each left its torrent: the piece hashes must agree.
same=$(/usr/bin/python3 -c '
import sys
import libtorrent as lt
p = {lt.bdecode(open(f, "rb").read())[b"info"][b"pieces"] for f in sys.argv[1:]}
print("yes" if len(p) == 1 else "NO")
' "$out"/zev.torrent "$out"/mktorrent.torrent "$out"/transmission.torrent "$out"/libtorrent.torrent)

echo "Making a torrent of $bytes bytes in the page cache ($(nproc) cores), best of $runs:"
printf '%-28s %8s %8s\n' tool seconds GiB/s
for row in "zev make:$t_zev" "zev make --merkle:$t_zm" "mktorrent -t $(nproc):$t_mk" \
    "transmission-create:$t_tr" "python3-libtorrent:$t_lt"; do
    name=${row%:*}
    t=${row##*:}
    printf '%-28s %8s %8s\n' "$name" "$t" "$(echo "$bytes $t" | awk '{printf "%.2f", $1 / $2 / 1073741824}')"
done
echo "same piece hashes from every tool: $same"
