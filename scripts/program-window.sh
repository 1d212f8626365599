# shellcheck shell=bash
# Sourced by the scripts that start the standalone program and photograph its
# window: the program runs on an Xvfb display of its own with a HOME of its
# own, so no other window covers it and no user's settings are touched.
# The caller defines fail MESSAGE and calls stop_program from its EXIT trap.
#
#   check_tools                      fails unless every tool used here is installed
#   start_program PROGRAM HOME LOG   starts it on a new display; sets app_pid
#   find_window SECONDS              waits for its window "Wendlow"; sets window
#   wait_until_still SECONDS         waits until the window stops moving and lets
#                                    the first frames paint; sets X Y WIDTH HEIGHT
#   photograph SCREEN WINDOW         the whole screen into SCREEN and the window
#                                    alone into WINDOW (PNG files)
#   stop_program                     ends the program, then the display

# shellcheck source=scripts/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

app_pid=""
app_log=""
window=""

check_tools() {
    local tool
    for tool in Xvfb xdpyinfo xdotool import convert; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
}

start_program() {
    local program=$1 home=$2
    app_log=$3
    start_xvfb || fail "Xvfb did not start"
    HOME="$home" "$program" >"$app_log" 2>&1 &
    app_pid=$!
}

# By the program's process id, so that only its own window counts.
find_window() {
    local deadline=$((SECONDS + $1))
    window=""
    while [ $SECONDS -lt $deadline ]; do
        kill -0 "$app_pid" 2>/dev/null || fail "the program quit before showing a window (see $app_log)"
        window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Wendlow$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && return 0
        sleep 0.2
    done
    fail "no window titled \"Wendlow\" within $1 s"
}

# JUCE places and sizes the window after creating it, and the editor's timer
# sets the status line and the visible length knob on its first ticks.
wait_until_still() {
    local deadline=$((SECONDS + $1)) geometry="" now=""
    while [ $SECONDS -lt $deadline ]; do
        now=$(xdotool getwindowgeometry --shell "$window")
        [ "$now" = "$geometry" ] && break
        geometry=$now
        sleep 0.5
    done
    sleep 1
    eval "$now"
}

# Raised first, as a user's click would.
photograph() {
    local screen=$1 window_only=$2
    xdotool windowraise "$window"
    sleep 0.3
    import -window root "$screen"
    convert "$screen" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$window_only"
}

stop_program() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -TERM "$app_pid" 2>/dev/null || true
        for _ in $(seq 10); do
            kill -0 "$app_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    app_pid=""
    stop_xvfb
}
