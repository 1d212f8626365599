#!/usr/bin/env bash
# Builds the saved-state fuzzer (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in its own build folder and runs it for a
# bounded time.
#
#   scripts/fuzz-state.sh [seconds]      (default 60)
#
# Exits 0 when the time ran out without a finding; non-zero on a crash, a
# sanitizer report, a leak, a timeout, running out of memory or a failed build.
# Findings are kept in <build>/state-artifacts. WENDLOW_FUZZ_BUILD_DIR chooses
# the build folder (default build/fuzz-state).
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WENDLOW_FUZZ_BUILD_DIR:-$root/build/fuzz-state}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# UndefinedBehaviorSanitizer stays recoverable only so that its suppressions
# (known faults inside JUCE) can apply; halt_on_error makes every other report fatal.
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DWENDLOW_BUILD_TESTS=OFF -DWENDLOW_BUILD_BENCH=OFF -DWENDLOW_FUZZ=ON \
    "${launcher[@]}" >/dev/null
cmake --build "$build" --target wendlow_state_fuzz wendlow_state_seeds

seeds="$build/state-seeds"
corpus="$build/state-corpus"
artifacts="$build/state-artifacts"
rm -rf "$seeds"
mkdir -p "$corpus" "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/fuzz/ubsan-suppressions.txt:${UBSAN_OPTIONS:-}"

"$build/tests/fuzz/wendlow_state_seeds" "$seeds"

# New inputs go to the corpus folder, which later runs start from; the seeds
# are read only.
exec "$build/tests/fuzz/wendlow_state_fuzz" \
    -max_total_time="$seconds" \
    -timeout=20 \
    -rss_limit_mb=4096 \
    -max_len=8192 \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/" \
    "$corpus" "$seeds"
