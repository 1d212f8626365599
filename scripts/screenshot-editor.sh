#!/usr/bin/env bash
# Photographs Wendlow's window in the standalone program, at its first size and
# at its smallest and largest, for a person to look at.
#
#   scripts/screenshot-editor.sh OUT_DIR [PROGRAM]
#
# OUT_DIR  where the pictures go (created; keep it outside the source tree)
# PROGRAM  the built program (default: build/release/Wendlow_artefacts/Release/Standalone/Wendlow)
#
# Runs on an Xvfb display of its own, so no other window covers the program's.
# The program runs with a fresh HOME in OUT_DIR/home, so it starts with
# default settings and touches no user's files.
#
# Leaves in OUT_DIR: initial.png (the whole screen), initial-window.png,
# smallest-window.png, largest-window.png and program.log.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 OUT_DIR [PROGRAM]" >&2; exit 2; }
out_dir=$1
program=${2:-$root/build/release/Wendlow_artefacts/Release/Standalone/Wendlow}

fail() {
    echo "screenshot-editor: $*" >&2
    exit 1
}

# shellcheck source=scripts/program-window.sh
source "$root/scripts/program-window.sh"
prepare_run "$program" "$out_dir"
case "$out_dir/" in
    "$root"/build/*) ;;
    "$root"/*) fail "OUT_DIR lies in the source tree; give a folder outside it (or under build/)" ;;
esac

app_home=$out_dir/home
rm -rf "$app_home"
mkdir -p "$app_home"

trap stop_program EXIT

start_program "$program" "$app_home" "$out_dir/program.log"
find_window 30

# The whole screen as NAME.png and the window alone as NAME-window.png.
shoot() {
    local name=$1
    wait_until_still 10
    photograph "$out_dir/$name.png" "$out_dir/$name-window.png"
    echo "$name: ${WIDTH}x${HEIGHT} at $X,$Y"
}

shoot initial

# The window's frame adds JUCE's title bar and the muted-input notice to the
# editor; asking for a size far beyond either limit lets the editor's own
# constrainer pick its smallest and largest.
xdotool windowsize "$window" 200 200
shoot smallest

# The largest window fits the 1280 x 1024 screen only from its top-left corner.
xdotool windowmove "$window" 0 0
xdotool windowsize "$window" 1270 1000
shoot largest
