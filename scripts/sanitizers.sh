#!/usr/bin/env bash
# Wendlow under the sanitizers.
#
#   scripts/sanitizers.sh         both runs below
#   scripts/sanitizers.sh asan    the whole project built with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer (build/asan), every test run
#   scripts/sanitizers.sh tsan    the concurrency stress test built with ThreadSanitizer
#                                 (build/tsan) and run
#
# Exits non-zero on any failed test and on any sanitizer report: every report
# ends the process that made it (halt_on_error). The few reports that come from
# JUCE itself, not from Wendlow, are suppressed by name in tests/sanitizers/.
# Tests that open windows need DISPLAY. WENDLOW_STRESS_SECONDS sets the stress
# test's length (default 10 s under AddressSanitizer, 20 s under ThreadSanitizer).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
suppressions="$root/tests/sanitizers"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The sanitizers' own instrumentation is the point: -O1 keeps reports exact and
# the build quick, -g1 gives them file and line.
configure() {
    local dir=$1 flags=$2
    shift 2
    cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS=$flags" \
        "-DCMAKE_CXX_FLAGS=$flags" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
        "-DCMAKE_EXE_LINKER_FLAGS=$flags" \
        "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
        -DWENDLOW_BUILD_BENCH=OFF \
        "$@" >/dev/null
}

# A subshell, so that its sanitizer settings stay its own.
run_asan() (
    local dir="$root/build/asan"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: build ($dir)"
    # Explicit exits: errexit does not act inside a function called with ||.
    configure "$dir" "-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer" || exit $?
    cmake --build "$dir" --parallel "$jobs" || exit $?

    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1:check_initialization_order=1"
    export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp"
    export WENDLOW_STRESS_SECONDS="${WENDLOW_STRESS_SECONDS:-10}"

    # The standalone program's sessions wait on a real window in real time; in
    # a sanitized build they run one at a time after the rest, so that their
    # timing does not depend on what else the machine is doing.
    local status=0
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600 -LE standalone || status=$?
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -L standalone || status=$?
    exit "$status"
)

run_tsan() {
    local dir="$root/build/tsan"
    echo "== ThreadSanitizer: build the stress test ($dir)"
    configure "$dir" "-fsanitize=thread -fno-omit-frame-pointer" || return $?
    cmake --build "$dir" --parallel "$jobs" --target stress_ConcurrencyStressTests || return $?

    echo "== ThreadSanitizer: the stress test"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0" \
    WENDLOW_STRESS_SECONDS="${WENDLOW_STRESS_SECONDS:-20}" \
        "$dir/tests/stress/stress_ConcurrencyStressTests"
}

# Both runs go ahead even when the first fails, so one call reports everything.
status=0
case "${1:-all}" in
    asan) run_asan || status=$? ;;
    tsan) run_tsan || status=$? ;;
    all)  run_asan || status=$?
          run_tsan || status=$? ;;
    *)    sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac

if [ "$status" -ne 0 ]; then
    echo "== sanitizers: FAILED (exit $status)"
else
    echo "== sanitizers: all passed"
fi
exit "$status"

