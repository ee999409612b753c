#!/bin/sh
# Starts the client from the build folder given (default build); further
# arguments go to it (harvane takes a .torrent file). With a display this is
# the desktop program harvane; without one, the engine without a window.
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
if [ -x "$build/front_end/harvane" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec "$build/front_end/harvane" "$@"
fi
if [ -x "$build/tools/zev_client_back_end" ]; then
    [ -x "$build/front_end/harvane" ] &&
        echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting the engine without a window (zev_client_back_end); Ctrl+C stops it."
    # The same engine folder as the desktop program's default files location,
    # so both see one list of torrents.
    documents=$(xdg-user-dir DOCUMENTS 2>/dev/null || true)
    [ -n "$documents" ] && [ "$documents" != "$HOME" ] || documents="$HOME/Documents"
    dir=${HARVANE_DIR:-$documents/Harvane}
    mkdir -p "$dir"
    echo "Engine folder: $dir"
    exec "$build/tools/zev_client_back_end" --dir "$dir"
fi
echo "Harvane is built in $build. There is no client to start yet; built so far:"
for f in "$build"/tools/* "$build"/tests/*_tests "$build"/bench/bench_*; do
    [ -f "$f" ] && [ -x "$f" ] && echo "  $f"
done
exit 0
