# Shared pieces of the benchmark scripts, sourced after `root` is set.

# bench_work NAME: a fresh temporary folder in $work; at exit the processes
# whose ids the script adds to $pids are ended and the folder removed.
bench_work() {
    work=$(mktemp -d "/tmp/harvane_$1.XXXXXX")
    pids=""
    trap bench_cleanup EXIT INT TERM
}

bench_cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}

# bench_seed_torrent SIZE_MIB: $work/seed/data.bin of random bytes and
# $work/t.torrent for it, made by python3-libtorrent (1 MiB pieces, v1 only).
bench_seed_torrent() {
    echo "Making $1 MiB of data and its torrent in $work ..."
    mkdir -p "$work/seed"
    head -c $(($1 * 1048576)) /dev/urandom >"$work/seed/data.bin"
    /usr/bin/python3 -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/seed/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(t, sys.argv[1] + '/seed')
open(sys.argv[1] + '/t.torrent', 'wb').write(lt.bencode(t.generate()))" "$work"
}
