#!/bin/sh
# Runs harvane under Xvfb with a few torrents and saves a picture of its
# window (default docs/screenshot.png). Everything it writes, settings and
# engine folder included, lives in a temporary folder that is removed after.
#   scripts/screenshot.sh [BUILD_FOLDER] [OUT.png]
set -eu
build=${1:-build}
out=${2:-docs/screenshot.png}
harvane=$build/front_end/harvane
zev=$build/tools/zev
for tool in "$harvane" "$zev"; do
    [ -x "$tool" ] || { echo "$tool is not built (make build)"; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb xauth)"; exit 1; }
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No public DHT routers, router mapping or local discovery from a picture run.
export HARVANE_LOCAL_ONLY=1
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/Harvane" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
files=$work/files
data=$files/Incompletes
mkdir -p "$data" "$work/torrents"

# Three torrents: one whose data is all there, one with half of it, one with
# none yet. Made from their data, so the check pass finds what is on disk.
head -c 6000000 /dev/urandom >"$data/debian-12.8.0-amd64-netinst.iso"
mkdir -p "$data/Creative Commons Music"
for n in 1 2 3 4; do
    head -c 2500000 /dev/urandom >"$data/Creative Commons Music/Track $n.flac"
done
head -c 9000000 /dev/urandom >"$data/big-buck-bunny-1080p.mkv"
# The torrents announce to harvane's own UDP tracker, where the seeding peer
# below finds it.
tracker=udp://127.0.0.1:42710/announce
"$zev" make --tracker "$tracker" -o "$work/torrents/debian.torrent" "$data/debian-12.8.0-amd64-netinst.iso" >/dev/null
"$zev" make --tracker "$tracker" -o "$work/torrents/music.torrent" "$data/Creative Commons Music" >/dev/null
"$zev" make --tracker "$tracker" -o "$work/torrents/bunny.torrent" "$data/big-buck-bunny-1080p.mkv" >/dev/null
mkdir -p "$work/seed"
cp -r "$data/Creative Commons Music" "$data/big-buck-bunny-1080p.mkv" "$work/seed/"
rm "$data/Creative Commons Music/Track 3.flac" "$data/Creative Commons Music/Track 4.flac"
rm "$data/big-buck-bunny-1080p.mkv"

# Ports away from the defaults, so that a running client is not disturbed.
cat >"$XDG_CONFIG_HOME/Harvane/harvane.conf" <<CONF
[Options]
files_location=$files
admin_port=46879
peer_port=46881
tracker_port=42710
lower_process_priority=0
show_add_dialog=0
CONF

HARVANE_SCREENSHOT="$out" HARVANE_SCREENSHOT_DELAY_MS=${SCREENSHOT_DELAY_MS:-12000} \
    HARVANE_SCREENSHOT_PAGES=$(dirname "$out") LANG=C.UTF-8 LANGUAGE=en \
    xvfb-run -a -s "-screen 0 1024x700x24" "$harvane" "$work/torrents/debian.torrent" &
first=$!
# The later torrents reach the running window the way a second start hands
# them over (these later starts need no display).
socket="$XDG_RUNTIME_DIR/harvane-9a6bfda6-7733-4b7d-92b0-3046c9191830-$(id -un)"
i=0
while [ ! -S "$socket" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
for t in music bunny; do
    QT_QPA_PLATFORM=offscreen "$harvane" "$work/torrents/$t.torrent" 2>/dev/null
done
# A peer that seeds the two unfinished torrents at 400 KiB/s, when
# python3-libtorrent is there. It starts once harvane has announced them.
sleep 2
peer=
if /usr/bin/python3 -c "import libtorrent" 2>/dev/null; then
    /usr/bin/python3 "$(dirname "$0")/screenshot_peer.py" 30 409600 \
        "$work/torrents/music.torrent:$work/seed" "$work/torrents/bunny.torrent:$work/seed" &
    peer=$!
fi
wait $first
[ -n "$peer" ] && kill $peer 2>/dev/null
[ -n "$peer" ] && wait $peer 2>/dev/null || true
echo "Saved $out and the options pages (options_*.png) beside it"

# The Tracker accounts and Make torrent windows, over the real engine (a
# folder made into a torrent and seeded), saved beside the main window as
# docs/trackers.png and make_torrent.png.
dialogs=$build/tests/front_end/front_end_dlg_screens_test
if [ -x "$dialogs" ]; then
    HARVANE_SCREENSHOT_DIR=$(dirname "$out") \
        xvfb-run -a -s "-screen 0 1024x700x24" "$dialogs" >/dev/null
    echo "Saved the dialogs in $(dirname "$out")"
fi
