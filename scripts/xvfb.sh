# shellcheck shell=bash
# Sourced by the scripts that need an X server: a virtual display of the
# caller's own, so that no other program's window can cover the caller's,
# whatever else runs on this machine.
#
#   start_xvfb [LOG]   starts Xvfb, exports DISPLAY and sets xvfb_pid;
#                      returns non-zero when no display answers in 10 s
#   stop_xvfb          stops it again (safe to call when none was started)

xvfb_pid=""

# shellcheck disable=SC2120  # the log is optional
start_xvfb() {
    local log=${1:-/dev/null}
    local display_file number=""
    display_file=$(mktemp /tmp/wendlow-xvfb.XXXXXX) || return 1

    # Xvfb picks a display number that no other X server uses and writes it
    # to descriptor 3 once it takes connections.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >"$log" 2>&1 &
    xvfb_pid=$!

    for _ in $(seq 100); do
        if [ -s "$display_file" ]; then
            number=$(head -n 1 "$display_file")
            break
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$display_file"
    [ -n "$number" ] || return 1

    export DISPLAY=":$number"
    for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

stop_xvfb() {
    [ -n "$xvfb_pid" ] || return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}
