#!/usr/bin/env bash
# Builds Wendlow's Windows deliverables with their test programs and checks
# them here, under Wine:
#
#   scripts/windows-test.sh [outdir]      (default: build/windows-test)
#
#   1. the PE files: machine, version resource, manifest, exports (pefile)
#   2. the VST3 module's factory, read as a bare VST3 host reads it
#   3. the VST3 module hosted by JUCE's VST3 host code
#   4. the engine's unit tests, cross-built, run on Windows
#   5. the standalone application under Xvfb: its window opens with the
#      muted-input notice (screenshot kept as <outdir>/standalone.png), and
#      closing it writes the settings file
#
# Logs, the screenshot and the settings file end up in <outdir>. Ends with
# "N passed, N failed" and exits non-zero if a check failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/build/windows-test}")
deliverables="$out/deliverables"
tests_bin="$root/build/windows/tests/windows"

export WINEPREFIX="$root/build/windows-wine/prefix"
# No Mono or Gecko installers, and no debugger: a crash ends the program at once.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

passed=0
failed=0
failures=()

log() { printf '== %s\n' "$*"; }

record() {
    local name=$1 status=$2
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        log "PASS $name"
    else
        failed=$((failed + 1))
        failures+=("$name")
        log "FAIL $name (status $status)"
    fi
}

# run_step <name> <seconds> <command...>: runs with a time limit, output into
# <outdir>/<name>.log, then shown. (Not through a pipe: Wine's own background
# processes inherit the output and would hold a pipe open.)
run_step() {
    local name=$1 seconds=$2 status=0
    shift 2
    log "$name"
    timeout --kill-after=10 "$seconds" "$@" >"$out/$name.log" 2>&1 || status=$?
    cat "$out/$name.log"
    record "$name" "$status"
}

#------------------------------------------------------------------------------
mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.png

log "building (Release, with the Windows test programs)"
if ! WENDLOW_WINDOWS_TESTS=1 "$root/scripts/windows-build.sh" "$deliverables" >"$out/build.log" 2>&1; then
    tail -60 "$out/build.log"
    echo "0 passed, 1 failed"
    exit 1
fi
exe="$deliverables/Wendlow.exe"
module="$deliverables/Wendlow.vst3"

run_step pe-files 60 /usr/bin/python3 "$root/tests/windows/inspect_pe.py" "$exe" "$module"

#------------------------------------------------------------------------------
# One X server and one Wine prefix for everything that runs under Wine.
# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"

cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    stop_xvfb
}
trap cleanup EXIT

if ! start_xvfb; then
    record xvfb 1
    echo "$passed passed, $failed failed"
    exit 1
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout 300 "$wine" wineboot --init >"$out/wineboot.log" 2>&1
fi
"$wineserver" -p 60 >/dev/null 2>&1   # one server for all the programs below

# The host tests take the DLL itself, as it sits in a bundle or on its own.
export WENDLOW_VST3_MODULE="$module"
export WINEDEBUG=-all
run_step vst3-factory-scan 120 "$wine" "$tests_bin/vst3_factory_scan.exe"
run_step vst3-host 300 "$wine" "$tests_bin/vst3_host_tests.exe"

for test_exe in "$tests_bin"/engine/*.exe; do
    name=$(basename "$test_exe" .exe)
    run_step "$name" 600 "$wine" "$test_exe" --gtest_brief=1
done

#------------------------------------------------------------------------------
# The standalone application, as a user meets it on the first run.
standalone_check() {
    local appdata settings window_id pid found_notice=1
    appdata=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path "*/AppData/Roaming" | head -n 1)
    settings="$appdata/Wendlow/Wendlow.settings"
    rm -rf "${appdata:?}/Wendlow"

    "$wine" "$exe" >"$out/standalone-output.log" 2>&1 &
    pid=$!

    # Polled: a search fails outright when a window vanishes while it runs.
    window_id=
    for _ in $(seq 180); do
        window_id=$(xdotool search --onlyvisible --name '^Wendlow$' 2>/dev/null | head -n 1)
        [ -n "$window_id" ] && break
        sleep 0.5
    done
    if [ -z "$window_id" ]; then
        echo "no window titled Wendlow appeared"
        kill "$pid" 2>/dev/null
        return 1
    fi
    echo "window $window_id: $(xdotool getwindowgeometry "$window_id" | tr '\n' ' ')"

    # Wait until the window has painted its notice, reading it off the screen.
    for _ in $(seq 30); do
        sleep 1
        import -window root "$out/standalone.png"
        convert "$out/standalone.png" -resize 200% -colorspace Gray "$out/standalone-ocr.png"
        if tesseract "$out/standalone-ocr.png" - 2>/dev/null | tee "$out/standalone-ocr.txt" \
                | grep -q "muted to avoid feedback"; then
            found_notice=0
            break
        fi
    done
    rm -f "$out/standalone-ocr.png"
    if [ "$found_notice" -ne 0 ]; then
        echo "the muted-input notice was not found on screen (see standalone.png)"
    else
        echo "notice on screen: $(grep -m1 "muted" "$out/standalone-ocr.txt")"
    fi

    # Close it as a user does: Alt+F4 on the focused window.
    xdotool windowfocus --sync "$window_id" 2>/dev/null || true
    xdotool key --clearmodifiers alt+F4
    for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the application did not quit when its window was closed"
        kill "$pid" 2>/dev/null
        return 1
    fi

    if [ ! -f "$settings" ]; then
        echo "no settings file at $settings"
        return 1
    fi
    echo "settings file: ${settings#"$WINEPREFIX/"}"
    cp "$settings" "$out/Wendlow.settings"
    /usr/bin/python3 "$root/tests/windows/check_settings.py" "$settings" || return 1
    return "$found_notice"
}

export root out exe wine
run_step standalone 240 bash -c "$(declare -f standalone_check); standalone_check"

#------------------------------------------------------------------------------
if [ ${#failures[@]} -gt 0 ]; then
    log "failed: ${failures[*]}"
fi
log "output in $out"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
