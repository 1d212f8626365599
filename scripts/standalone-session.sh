#!/usr/bin/env bash
# Plays one short session with the built standalone program, as a user would:
# on a virtual X display, with JACK's dummy backend as its sound card, it
# switches SYNC off, clicks RECORD, waits, clicks STOP, grabs the tape, and
# takes a screenshot of the window at each step. Then it checks a few pixels
# of each screenshot, so it can run as a test. Where to click and which
# colours to expect it asks the editor itself, through the test build's
# wendlow_editor_geometry program.
#
#   scripts/standalone-session.sh <output-folder> [path-to-Wendlow] [path-to-wendlow_editor_geometry]
#
# The output folder receives the screenshots (empty.png, sync-off.png,
# recording.png, playing.png, playing-later.png, held.png), the program's and
# JACK's logs and the settings file the program wrote. Nothing is written
# outside it and /tmp; the user's own settings are not touched. Runs for about
# 20 seconds and stops everything it started.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ $# -lt 1 ]; then
    sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
fi

out=$(mkdir -p "$1" && cd "$1" && pwd)
program=${2:-$root/build/release/Wendlow_artefacts/Release/Standalone/Wendlow}
geometry_program=${3:-$root/build/release/tests/standalone/wendlow_editor_geometry}

for tool in Xvfb jackd xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
[ -x "$geometry_program" ] || { echo "no program at $geometry_program" >&2; exit 2; }

work=$(mktemp -d /tmp/wendlow-session.XXXXXX)
pids=()

cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tries=$1; shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

#------------------------------------------------------------------------------
# A display of our own.
# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
start_xvfb "$out/xvfb.log" || fail "Xvfb did not start"
pids+=("$xvfb_pid")

# The editor's layout at the size the window opens with, and its colours:
# rectangles as "x y width height" in the editor's pixels, colours as RRGGBB.
declare -A geometry
while read -r name value; do
    geometry[$name]=$value
done < <("$geometry_program")

for name in background text accent track record sync seconds_box tape progress hint; do
    [ -n "${geometry[$name]:-}" ] || fail "the editor's geometry has no $name"
done

# A JACK server of our own, named so it cannot meet anyone else's.
export JACK_DEFAULT_SERVER="wendlow-session-$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$out/jackd.log" 2>&1 &
pids+=($!)
wait_for 50 jack_lsp || fail "jackd did not start (see jackd.log)"

# A home of our own, with the settings the program reads at start: JACK as
# its audio device and a fixed window position. The input stays muted, as on
# a first start; the session records what the muted input gives, silence.
export HOME="$work/home"
mkdir -p "$HOME/.config"
cat > "$HOME/.config/Wendlow.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="windowX" val="40"/>
  <VALUE name="windowY" val="40"/>
</PROPERTIES>
EOF

"$program" > "$out/wendlow.log" 2>&1 &
app=$!
pids+=("$app")

wait_for 100 xdotool search --name '^Wendlow$' || fail "no Wendlow window"
wait_for 100 sh -c 'jack_lsp -c | grep -q "Wendlow:out_1"' || fail "the program opened no JACK device"
sleep 1

#------------------------------------------------------------------------------
shot() { import -window root "$out/$1.png"; }

# The colour of one pixel of a screenshot, as RRGGBB.
pixel() { convert "$out/$1.png" -format '%[hex:p{'"$2,$3"'}]' info: | cut -c1-6; }

# The editor's top-left corner on screen: the first pixel of its background
# colour inside the window (below the window's title bar and the notification).
read -r wx wy ww wh < <(xdotool search --name '^Wendlow$' getwindowgeometry --shell |
                        awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')
shot empty
origin=$(convert "$out/empty.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage txt:- |
         grep -m1 -i "#${geometry[background]}" | cut -d: -f1) || true
[ -n "$origin" ] || fail "the editor's background is not in the window"
ex=$((wx + ${origin%,*}))
ey=$((wy + ${origin#*,}))
echo "window at $wx,$wy (${ww}x${wh}); editor at $ex,$ey"

# Clicks and pixels are in editor coordinates.
# No --sync: xdotool would wait for a move that never comes when the pointer
# already rests there, as it does for the second click on RECORD.
click() { xdotool mousemove $((ex + $1)) $((ey + $2)) sleep 0.1 click 1; }
at() { pixel "$1" $((ex + $2)) $((ey + $3)); }

# A click in the middle of one of the editor's rectangles.
click_on() {
    local x y w h
    read -r x y w h <<< "${geometry[$1]}"
    click $((x + w / 2)) $((y + h / 2))
}

# The progress track's middle row, and a pixel just inside its rounded left end.
read -r track_x track_y track_w track_h <<< "${geometry[progress]}"
bar_y=$((track_y + track_h / 2))
bar_x=$((track_x + 2))

expect_pixel() {
    local name=$1 x=$2 y=$3 want=$4 what=$5 got
    got=$(at "$name" "$x" "$y")
    [ "${got^^}" = "${want^^}" ] || fail "$name: $what at ($x, $y) is #$got, expected #$want"
}

track=${geometry[track]}; accent=${geometry[accent]}; text=${geometry[text]}

expect_pixel empty "$bar_x" "$bar_y" "$track" "the empty progress track"

# Takes screenshots under the given name until the pixel shows the colour,
# at most $5 of them: the window follows the audio thread on its next timer
# tick, and a loaded machine may take a while to get there.
wait_pixel() {
    local name=$1 x=$2 y=$3 want=$4 tries=$5
    for _ in $(seq "$tries"); do
        shot "$name"
        local got
        got=$(at "$name" "$x" "$y")
        [ "${got^^}" = "${want^^}" ] && return 0
        sleep 0.1
    done
    return 1
}

click_on sync      # SYNC off: a take then starts at once
# The longest free take, 10 seconds, typed into the SECONDS knob's box, gives
# the clicks below plenty of time on a slow machine.
click_on seconds_box
xdotool key --delay 50 ctrl+a
xdotool type --delay 50 10
xdotool key Return
sleep 0.5
shot sync-off

click_on record    # RECORD
sleep 1.0
wait_pixel recording "$bar_x" "$bar_y" "$accent" 50 || fail "recording: the progress bar is not in the accent colour"

click_on record    # STOP
wait_pixel playing "$bar_x" "$bar_y" "$text" 50 || fail "playing: the progress bar is not in the text colour"
sleep 0.5
shot playing-later

# The loop plays: its progress differs between two moments.
bar_length() {
    convert "$out/$1.png" -crop "${track_w}x1+$((ex + track_x))+$((ey + bar_y))" +repage txt:- | grep -ic "#$text"
}
[ "$(bar_length playing)" != "$(bar_length playing-later)" ] || fail "the progress bar did not move while playing"

# Hold the tape and drag it a little: the hint turns to the accent colour.
read -r tape_x tape_y tape_w tape_h <<< "${geometry[tape]}"
grab_x=$((ex + tape_x + tape_w / 2))
grab_y=$((ey + tape_y + tape_h / 2))
xdotool mousemove "$grab_x" "$grab_y" sleep 0.1 mousedown 1
sleep 0.1
xdotool mousemove $((grab_x + 100)) "$grab_y"
sleep 0.5
shot held
xdotool mouseup 1

read -r hint_x hint_y hint_w hint_h <<< "${geometry[hint]}"
reddest=$(convert "$out/held.png" -crop "${hint_w}x${hint_h}+$((ex + hint_x))+$((ey + hint_y))" +repage txt:- |
          grep -io '#[0-9A-F]\{6\}' | sort -u |
          awk 'function hex(s,  i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1; return v }
               { r = hex(substr($1, 2, 2)); g = hex(substr($1, 4, 2)); if (r - g > m) m = r - g } END { print m + 0 }')
[ "$reddest" -gt 80 ] || fail "held: the hint is not drawn in the accent colour"

# Quit through the window's close button, so the program saves its settings.
xdotool mousemove $((wx + ww - 20)) $((wy + 13)) sleep 0.1 click 1
wait_for 50 sh -c "! kill -0 $app" || echo "note: the program did not quit by its close button"
cp "$HOME/.config/Wendlow.settings" "$out/" 2>/dev/null || true

echo "PASS: screenshots in $out"
