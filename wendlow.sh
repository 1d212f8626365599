#!/usr/bin/env bash
# Wendlow's one entry point. Needs nothing but bash and apt on Debian 12.
#
#   ./wendlow.sh run      install what is missing, build both deliverables,
#                         install Wendlow.vst3 into ~/.vst3 and start the program
#   ./wendlow.sh test     install what is missing, build and run every test:
#                         the test suite, a bounded fuzz run of the saved-state
#                         reader, the sanitizer runs and the Windows build under Wine
#   ./wendlow.sh bench    build and run the benchmarks
#   ./wendlow.sh windows  cross-build the Windows files into build/windows-out
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$root/build/release"
jobs=$(nproc 2>/dev/null || echo 2)

# ccache may serve objects built in another checkout of the project: paths
# below the checkout count as relative, and debug builds do not key on it.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true

usage() {
    sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
}

# Configure arguments beyond the usual; the test suite adds the validator.
extra_configure=()

configure_and_build() {
    "$root/scripts/install-deps.sh"
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "${extra_configure[@]}"
    cmake --build "$build_dir" --parallel "$jobs" "$@"
}

# Tests that open windows need an X server; CI has none, so start one.
with_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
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

cmd_run() {
    configure_and_build --target Wendlow_VST3 Wendlow_Standalone

    local artefacts="$build_dir/Wendlow_artefacts/Release"
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Wendlow.vst3"
    cp -R "$artefacts/VST3/Wendlow.vst3" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Wendlow.vst3"

    exec "$artefacts/Standalone/Wendlow"
}

# Runs one suite, keeping going after a failure so one run shows them all.
passed_suites=()
failed_suites=()

suite() {
    local name=$1
    shift
    echo
    echo "==== $name"
    local start=$SECONDS

    if "$@"; then
        passed_suites+=("$name")
        echo "==== $name: passed ($((SECONDS - start)) s)"
    else
        failed_suites+=("$name")
        echo "==== $name: FAILED ($((SECONDS - start)) s)"
    fi
}

release_tests() {
    # Steinberg's validator runs on the built module as one of the CTest tests.
    local validator
    validator=$("$root/scripts/vst3-validator.sh") || return 1
    extra_configure=("-DWENDLOW_VST3_VALIDATOR=$validator")

    configure_and_build &&
        ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600
}

all_suites() {
    suite "build and test suite" release_tests
    suite "saved-state fuzzing" "$root/scripts/fuzz-state.sh" 60
    suite "sanitizers" "$root/scripts/sanitizers.sh"
    suite "Windows files under Wine" "$root/scripts/windows-test.sh"

    echo
    for name in "${failed_suites[@]}"; do
        echo "failed: $name"
    done

    echo "suites: ${#passed_suites[@]} passed, ${#failed_suites[@]} failed"
    [ ${#failed_suites[@]} -eq 0 ]
}

cmd_test() {
    "$root/scripts/install-deps.sh"
    with_display all_suites
}

cmd_windows() {
    "$root/scripts/windows-build.sh" "$root/build/windows-out"
}

cmd_bench() {
    configure_and_build --target wendlow_bench
    "$build_dir/bench/wendlow_bench" "$@"
}

case "${1:-}" in
    run)   cmd_run ;;
    test)  cmd_test ;;
    bench) shift; cmd_bench "$@" ;;
    windows) cmd_windows ;;
    *)     usage ;;
esac
