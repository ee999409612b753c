#!/bin/sh
# Starts the client from the build folder given (default build). Until the
# desktop program exists this says what was built.
set -eu
build=${1:-build}
if [ -x "$build/front_end/harvane" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec "$build/front_end/harvane" "$@"
fi
if [ -x "$build/tools/zev_client_back_end" ]; then
    [ -x "$build/front_end/harvane" ] && echo "No display: starting the engine without a window."
    mkdir -p "${HARVANE_DIR:-$HOME/.local/share/harvane}"
    exec "$build/tools/zev_client_back_end" --dir "${HARVANE_DIR:-$HOME/.local/share/harvane}"
fi
echo "Harvane is built in $build. There is no client to start yet; built so far:"
for f in "$build"/tools/* "$build"/tests/*_tests "$build"/bench/bench_*; do
    [ -f "$f" ] && [ -x "$f" ] && echo "  $f"
done
exit 0
