# shellcheck shell=bash
# Sourced by the scripts that start the standalone program and photograph its
# window: the program runs on an Xvfb display of its own with a HOME of its
# own, so no other window covers it and no user's settings are touched.
# The caller defines fail MESSAGE and calls stop_program from its EXIT trap.
#
#   check_tools                      fails unless every tool used here is installed
#   prepare_run PROGRAM OUT_DIR      fails unless PROGRAM can run and the tools are
#                                    there; makes OUT_DIR and sets out_dir to its
#                                    absolute path
#   start_program PROGRAM HOME LOG   starts it on a new display; sets app_pid
#   find_window SECONDS              waits for its window "Wendlow"; sets window
#   window_titled TITLE SECONDS      waits for another of its windows (a dialog)
#                                    and prints its id
#   wait_until_still SECONDS         waits until the window stops moving and lets
#                                    the first frames paint; sets X Y WIDTH HEIGHT
#   photograph SCREEN WINDOW [ID]    the whole screen into SCREEN and the window
#                                    (or the one with that id) alone into WINDOW
#                                    (PNG files)
#   close_window SECONDS OUT_DIR     clicks the window's close button and waits
#                                    for the program to quit; leaves its exit
#                                    status in OUT_DIR/status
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

prepare_run() {
    [ -x "$1" ] || fail "no program at $1"
    check_tools
    mkdir -p "$2"
    out_dir=$(cd "$2" && pwd)
}

start_program() {
    local program=$1 home=$2
    app_log=$3
    start_xvfb || fail "Xvfb did not start"
    HOME="$home" "$program" >"$app_log" 2>&1 &
    app_pid=$!
}

# By the program's process id, so that only its own windows count. Returns 1
# when no such window shows in time and 2 when the program quits first.
window_titled() {
    local title=$1 deadline=$((SECONDS + $2)) id
    while [ $SECONDS -lt $deadline ]; do
        kill -0 "$app_pid" 2>/dev/null || return 2
        id=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^${title}\$" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

find_window() {
    local found=0
    window=$(window_titled Wendlow "$1") || found=$?
    [ $found -ne 2 ] || fail "the program quit before showing a window (see $app_log)"
    [ $found -eq 0 ] || fail "no window titled \"Wendlow\" within $1 s"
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
    local screen=$1 window_only=$2 id=${3:-$window}
    # shellcheck disable=SC2034  # all set by the eval below, two of them unused
    local WINDOW X Y WIDTH HEIGHT SCREEN
    xdotool windowraise "$id"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$id")"
    import -window root "$screen"
    convert "$screen" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$window_only"
}

# JUCE draws the title bar itself, 26 pixels high inside a border of 1 to 4
# pixels, with the close button rightmost, 31 pixels wide. This point lies
# inside that button whatever the border.
close_window() {
    local timeout=$1 out_dir=$2 status=0 deadline w
    xdotool mousemove --sync $((X + WIDTH - 16)) $((Y + 17))
    sleep 0.2
    xdotool mousedown 1
    sleep 0.1
    xdotool mouseup 1

    deadline=$((SECONDS + timeout))
    while kill -0 "$app_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.1
    done

    if kill -0 "$app_pid" 2>/dev/null; then
        import -window root "$out_dir/after-close.png" || true
        for w in $(xdotool search --name '' 2>/dev/null); do
            echo "$w pid=$(xdotool getwindowpid "$w" 2>/dev/null) name=$(xdotool getwindowname "$w" 2>/dev/null) $(xdotool getwindowgeometry "$w" 2>/dev/null | tr '\n' ' ')"
        done > "$out_dir/windows.txt" 2>&1 || true
        fail "the program did not quit within ${timeout} s of its close button"
    fi

    wait "$app_pid" || status=$?
    app_pid=""
    echo "$status" > "$out_dir/status"
    [ "$status" -eq 0 ] || fail "the program exited with status $status (see $app_log)"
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
