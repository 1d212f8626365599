#!/usr/bin/env bash
# Wendlow's one entry point. Needs nothing but bash and apt on Debian 12; each
# command first installs the Debian packages that are missing.
#
#   ./wendlow.sh run          build both deliverables, install Wendlow.vst3 into
#                             ~/.vst3 and start the program (needs a display)
#   ./wendlow.sh test         build and run every suite, each a CMake workflow
#                             preset (CMakePresets.json): release, fuzz, asan,
#                             tsan, windows; ends with "suites: N passed, N failed"
#   ./wendlow.sh bench [ARGS] build and run the benchmarks
#   ./wendlow.sh windows      cross-build the Windows files into build/windows-out
#   ./wendlow.sh --help       this text
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}

usage() {
    sed -n '5,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

display_works() {
    [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

# Tests that open windows need an X server; CI has none, so start one.
with_display() {
    if display_works; then
        "$@"
        return
    fi

    # shellcheck source=scripts/xvfb.sh
    source "$root/scripts/xvfb.sh"
    trap stop_xvfb EXIT
    if ! start_xvfb; then
        echo "Xvfb did not start" >&2
        return 1
    fi

    local status=0
    "$@" || status=$?
    stop_xvfb
    trap - EXIT
    return "$status"
}

build_release() {
    cmake --preset release
    cmake --build --preset release --target "$@"
}

cmd_run() {
    if ! display_works; then
        echo "No usable X display (DISPLAY='${DISPLAY:-}'): the program opens a window." >&2
        echo "Start it from a desktop session, or give it one: DISPLAY=:0 ./wendlow.sh run" >&2
        exit 1
    fi
    build_release Wendlow_VST3 Wendlow_Standalone

    local artefacts="$root/build/release/Wendlow_artefacts/Release"
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Wendlow.vst3"
    cp -R "$artefacts/VST3/Wendlow.vst3" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Wendlow.vst3"

    exec "$artefacts/Standalone/Wendlow"
}

# Every suite runs even after one failed, so that one run shows them all.
all_suites() {
    local passed=0 failed=0 failures=()
    for suite in release fuzz asan tsan windows; do
        echo
        echo "==== $suite"
        local start=$SECONDS
        if cmake --workflow --preset "$suite"; then
            passed=$((passed + 1))
            echo "==== $suite: passed ($((SECONDS - start)) s)"
        else
            failed=$((failed + 1))
            failures+=("$suite")
            echo "==== $suite: FAILED ($((SECONDS - start)) s)"
        fi
    done

    echo
    for suite in "${failures[@]}"; do
        echo "failed: $suite"
    done
    echo "suites: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

cmd_windows() {
    cmake --preset windows
    cmake --build --preset windows --target Wendlow_VST3 Wendlow_Standalone

    local artefacts="$root/build/windows/Wendlow_artefacts/Release" out="$root/build/windows-out"
    mkdir -p "$out"
    cp "$artefacts/VST3/Wendlow.vst3/Contents/x86_64-win/Wendlow.vst3" "$out/Wendlow.vst3"
    cp "$artefacts/Standalone/Wendlow.exe" "$out/Wendlow.exe"
    ls -l "$out/Wendlow.exe" "$out/Wendlow.vst3"
}

cmd_bench() {
    build_release wendlow_bench
    "$root/build/release/bench/wendlow_bench" "$@"
}

command=${1:-}
case "$command" in
    run|test|bench|windows) shift; "$root/scripts/install-deps.sh" ;;
    -h|--help|help) usage; exit 0 ;;
    "") usage >&2; exit 2 ;;
    *) echo "Unknown command: $command" >&2; usage >&2; exit 2 ;;
esac

case "$command" in
    run)     cmd_run ;;
    test)    with_display all_suites ;;
    bench)   cmd_bench "$@" ;;
    windows) cmd_windows ;;
esac
