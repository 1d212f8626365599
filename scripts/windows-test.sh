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
#   5. a bare JUCE window: its timer, a callAsync and its repaints
#   6. the standalone application under Xvfb, its first session: the status
#      line and length caption within a second, SYNC off by a click, RECORD,
#      the Options menu opened and closed, the close button, the settings file
#      (tests/windows/window_test.py; screenshots in <outdir>/standalone/)
#
# Logs, screenshots and the settings file end up in <outdir>. Ends with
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
rm -rf "$out"/*.log "$out"/*.png "$out"/window-probe "$out"/standalone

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

# No window manager runs here. Windows that Wine leaves to one wait 2 s each
# for it when they are hidden (a menu and its four shadow windows: 10 s of a
# frozen program); Wine manages its windows itself with this setting.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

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
# Windows under Wine. Each program runs through repaint_pump.exe: JUCE's
# Windows windows repaint only when the display's vertical blank wakes them,
# and Wine's DXGI never does (IDXGIOutput::WaitForVBlank is a stub in Wine 8),
# so without it a window shows only its first picture. window-probe shows this
# with a bare JUCE window and that the pump mends it; standalone then plays a
# short first session with Wendlow.exe. Screenshots stay in <outdir>/<step>/.
window_test=(/usr/bin/python3 "$root/tests/windows/window_test.py" --wine "$wine" --pump "$tests_bin/repaint_pump.exe")
run_step window-probe 180 "${window_test[@]}" probe --program "$tests_bin/window_probe.exe" --out "$out/window-probe"
run_step standalone 300 "${window_test[@]}" standalone --program "$exe" --out "$out/standalone"

#------------------------------------------------------------------------------
if [ ${#failures[@]} -gt 0 ]; then
    log "failed: ${failures[*]}"
fi
log "output in $out"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
