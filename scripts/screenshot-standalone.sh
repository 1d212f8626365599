#!/usr/bin/env bash
# Runs the standalone Wendlow once as a user would and photographs it:
# start it, wait for its window, take a screenshot, close it with the window's
# own close button and wait for the program to quit.
#
#   scripts/screenshot-standalone.sh [PROGRAM] [OUT_DIR]
#
# PROGRAM  the built program (default: build/release/Wendlow_artefacts/Release/Standalone/Wendlow)
# OUT_DIR  where the pictures and logs go (default: build/screenshots/standalone)
#
# The program runs with HOME set to $WENDLOW_STANDALONE_HOME, or to a fresh
# OUT_DIR/home, so that a first run is a first run and no user settings are
# touched. It runs on an Xvfb display of its own, whatever DISPLAY says.
#
# Leaves in OUT_DIR: screen.png (the whole screen), window.png (the window
# alone), window.txt (X, Y, WIDTH and HEIGHT of the window, one a line),
# program.log and status (the program's exit status); when the program does
# not quit, also after-close.png and windows.txt (every window on the display).
# Exits non-zero when the window does not appear, the close button does not
# end the program in time, or the program exits with an error.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:-$root/build/release/Wendlow_artefacts/Release/Standalone/Wendlow}
out_dir=${2:-$root/build/screenshots/standalone}
window_timeout=${WENDLOW_WINDOW_TIMEOUT:-30}   # seconds for the window to appear
exit_timeout=${WENDLOW_EXIT_TIMEOUT:-20}       # seconds for the program to quit

fail() {
    echo "screenshot-standalone: $*" >&2
    exit 1
}

# shellcheck source=scripts/program-window.sh
source "$root/scripts/program-window.sh"
prepare_run "$program" "$out_dir"
rm -f "$out_dir"/screen.png "$out_dir"/window.png "$out_dir"/window.txt "$out_dir"/status \
      "$out_dir"/after-close.png "$out_dir"/windows.txt

app_home=${WENDLOW_STANDALONE_HOME:-$out_dir/home}
if [ -z "${WENDLOW_STANDALONE_HOME:-}" ]; then
    rm -rf "$app_home"
fi
mkdir -p "$app_home"

trap stop_program EXIT

start_program "$program" "$app_home" "$out_dir/program.log"
find_window "$window_timeout"
wait_until_still "$window_timeout"
printf '%s\n' "$X" "$Y" "$WIDTH" "$HEIGHT" > "$out_dir/window.txt"

photograph "$out_dir/screen.png" "$out_dir/window.png"

close_window "$exit_timeout" "$out_dir"

echo "screenshot: $out_dir/screen.png (window at $X,$Y, ${WIDTH}x${HEIGHT})"
