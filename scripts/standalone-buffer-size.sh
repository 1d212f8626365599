#!/usr/bin/env bash
# Changes the audio buffer size of the running standalone Wendlow as a user
# would, through its settings dialog, and photographs the window before and
# after: start it, wait for its window, open Options > "Audio/MIDI
# Settings...", pick another "Audio buffer size" from the list, close the
# dialog with Escape, then close the window with its close button and wait
# for the program to quit.
#
#   scripts/standalone-buffer-size.sh PROGRAM OUT_DIR
#
# The program runs with HOME set to $WENDLOW_STANDALONE_HOME, whose settings
# choose an ALSA device at 512 samples: the size picked is the one eight
# entries up JUCE's ALSA list, 256 samples. The device is opened anew with it,
# as for any device change.
#
# Leaves in OUT_DIR: before.png, dialog.png and after.png (the window, the
# dialog once the size is picked, and the window once the dialog is closed),
# screen-before.png, screen-dialog.png and screen-after.png (the whole
# screen), window.txt (X, Y, WIDTH and HEIGHT of the window, one a line),
# program.log and status (the program's exit status). Exits non-zero when a
# window does not show or go in time or the program does not quit cleanly.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:?program}
out_dir=${2:?output folder}
window_timeout=30   # seconds for the window to appear
dialog_timeout=10   # seconds for the settings dialog to show or go
exit_timeout=20     # seconds for the program to quit

fail() {
    echo "standalone-buffer-size: $*" >&2
    exit 1
}

[ -x "$program" ] || fail "no program at $program"
[ -n "${WENDLOW_STANDALONE_HOME:-}" ] || fail "WENDLOW_STANDALONE_HOME names no home with settings"

# shellcheck source=scripts/program-window.sh
source "$root/scripts/program-window.sh"
check_tools

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
rm -f "$out_dir"/*.png "$out_dir"/window.txt "$out_dir"/status "$out_dir"/windows.txt

trap stop_program EXIT

start_program "$program" "$WENDLOW_STANDALONE_HOME" "$out_dir/program.log"
find_window "$window_timeout"
wait_until_still "$window_timeout"
printf '%s\n' "$X" "$Y" "$WIDTH" "$HEIGHT" > "$out_dir/window.txt"
photograph "$out_dir/screen-before.png" "$out_dir/before.png"

# The Options button sits at the left of JUCE's title bar (8, 6, 60 x 18
# inside a border of 1 to 4 pixels). Its menu opens at the pointer, and its
# first entry, right under it, opens the dialog.
xdotool mousemove --sync $((X + 36)) $((Y + 15)) sleep 0.2 click 1
sleep 0.5
xdotool mousemove $((X + 96)) $((Y + 25)) sleep 0.3 click 1

found=0
dialog=$(window_titled "Audio/MIDI Settings" "$dialog_timeout") || found=$?
[ $found -eq 0 ] || fail "no window \"Audio/MIDI Settings\" within $dialog_timeout s"
sleep 0.5

# The buffer size list, where JUCE's device selector puts it for one ALSA
# device with the input mute switch above: its popup opens on the current
# size, and the keys move up the list and pick.
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/dialog_/')"
# shellcheck disable=SC2154  # set by the eval above
xdotool mousemove --sync $((dialog_X + 330)) $((dialog_Y + 399)) sleep 0.2 click 1
sleep 0.5
xdotool key --delay 100 Up Up Up Up Up Up Up Up Return
sleep 1
photograph "$out_dir/screen-dialog.png" "$out_dir/dialog.png" "$dialog"

# Escape closes the dialog; its focus is still on the list.
xdotool key Escape
deadline=$((SECONDS + dialog_timeout))
while xdotool search --all --onlyvisible --pid "$app_pid" --name '^Audio/MIDI Settings$' >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || fail "the dialog did not close on Escape"
    sleep 0.2
done

# A few ticks of the editor's timer to follow the engine.
sleep 1
photograph "$out_dir/screen-after.png" "$out_dir/after.png"

close_window "$exit_timeout" "$out_dir"

echo "buffer size changed: pictures in $out_dir"
