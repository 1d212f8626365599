#!/usr/bin/env bash
# Cross-builds Wendlow's two Windows deliverables (64-bit, Release) with
# Debian's MinGW-w64 compilers and leaves them in one folder:
#
#   scripts/windows-build.sh <outdir>
#
#   <outdir>/Wendlow.exe     the standalone application
#   <outdir>/Wendlow.vst3    the VST3 module (a single-file module; the same
#                            DLL also sits in the bundle layout in the build
#                            folder, Wendlow.vst3/Contents/x86_64-win/)
#
# Installs the Debian packages it needs, and builds the few libraries that
# Debian ships no MinGW build of (libpng, libjpeg, googletest) once into
# build/windows-deps. With WENDLOW_WINDOWS_TESTS=1 it also builds the Windows
# test programs that scripts/windows-test.sh runs under Wine; WENDLOW_JOBS caps
# the parallel compile jobs (default: one per core).
set -euo pipefail

if [ $# -ne 1 ]; then
    sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
outdir=$(realpath -m "$1")
build_dir="$root/build/windows"
deps_dir="$root/build/windows-deps"
deps_prefix="$deps_dir/prefix"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
juce_dir=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
jobs=${WENDLOW_JOBS:-$(nproc 2>/dev/null || echo 2)}
with_tests=${WENDLOW_WINDOWS_TESTS:-0}

log() { printf '== %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

#------------------------------------------------------------------------------
# Debian packages: the cross compilers, MinGW zlib and what fetching Debian's
# source packages needs; for the tests also Wine, pefile, an X server and the
# tools that read the screen.
install_packages() {
    local packages=(
        cmake ninja-build ccache juce-modules-source
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        libz-mingw-w64-dev dpkg-dev
    )
    if [ "$with_tests" = 1 ]; then
        packages+=(googletest wine64 python3-pefile xvfb xauth xdotool x11-utils imagemagick tesseract-ocr)
    fi
    local missing=()
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        as_root apt-get update
        as_root apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# Source packages come from the same archive as the binary ones; add the
# deb-src entries once.
ensure_source_entries() {
    local list=/etc/apt/sources.list.d/wendlow-deb-src.sources
    if [ -f "$list" ]; then
        return
    fi
    log "adding deb-src entries ($list)"
    as_root tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    as_root apt-get update
}

# Unpacks Debian's source of <package> into <dest>, trying the newest version
# first and older ones the archive still serves after it.
fetch_source() {
    local package=$1 dest=$2
    local work="$deps_dir/src/fetch-$package"
    rm -rf "$work"
    mkdir -p "$work"
    local versions
    versions=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq)
    if [ -z "$versions" ]; then
        ensure_source_entries
        as_root apt-get update
        versions=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq)
    fi
    for v in $versions; do
        log "fetching source $package=$v"
        if (cd "$work" && apt-get source -q --only-source "$package=$v" >/dev/null); then
            local unpacked
            unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
            rm -rf "$dest"
            mv "$unpacked" "$dest"
            rm -rf "$work"
            return 0
        fi
    done
    echo "No source of $package could be fetched" >&2
    return 1
}

cross_cmake() {
    local src=$1 bld=$2
    shift 2
    cmake -S "$src" -B "$bld" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DWENDLOW_WINDOWS_DEPS_PREFIX="$deps_prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$deps_prefix" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        "$@" >"$bld.configure.log" 2>&1 || { cat "$bld.configure.log"; return 1; }
    cmake --build "$bld" --parallel "$jobs" >"$bld.build.log" 2>&1 || { tail -50 "$bld.build.log"; return 1; }
    cmake --install "$bld" >/dev/null
}

# Static MinGW builds of the libraries Debian's JUCE expects from the system.
build_dependencies() {
    mkdir -p "$deps_dir/src" "$deps_prefix"

    if [ ! -f "$deps_prefix/lib/libpng.a" ] && [ ! -f "$deps_prefix/lib/libpng16.a" ]; then
        ensure_source_entries
        fetch_source libpng1.6 "$deps_dir/src/libpng"
        log "building libpng"
        mkdir -p "$deps_dir/build"
        cross_cmake "$deps_dir/src/libpng" "$deps_dir/build/libpng" \
            -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
            -DPNG_HARDWARE_OPTIMIZATIONS=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
    fi

    if [ ! -f "$deps_prefix/lib/libjpeg.a" ]; then
        ensure_source_entries
        fetch_source libjpeg-turbo "$deps_dir/src/libjpeg-turbo"
        log "building libjpeg-turbo"
        mkdir -p "$deps_dir/build"
        cross_cmake "$deps_dir/src/libjpeg-turbo" "$deps_dir/build/libjpeg-turbo" \
            -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
            -DWITH_JAVA=OFF
        # JUCE's JPEG loader also includes the library's internal header.
        cp "$deps_dir/src/libjpeg-turbo/jpegint.h" "$deps_prefix/include/"
    fi

    if [ "$with_tests" = 1 ] && [ ! -f "$deps_prefix/lib/libgtest.a" ]; then
        log "building googletest"
        mkdir -p "$deps_dir/build"
        cross_cmake /usr/src/googletest "$deps_dir/build/googletest" \
            -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
    fi
}

#------------------------------------------------------------------------------
build_wendlow() {
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    local targets=(Wendlow_VST3 Wendlow_Standalone)
    if [ "$with_tests" = 1 ]; then
        targets+=(wendlow_windows_tests)
    fi

    log "configuring $build_dir"
    cmake -S "$root" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DWENDLOW_WINDOWS_DEPS_PREFIX="$deps_prefix" \
        -DJUCE_DIR="$juce_dir" \
        -DCMAKE_BUILD_TYPE=Release \
        -DWENDLOW_BUILD_TESTS=OFF -DWENDLOW_BUILD_BENCH=OFF \
        -DWENDLOW_WINDOWS_TESTS="$([ "$with_tests" = 1 ] && echo ON || echo OFF)" \
        "${launcher[@]}"

    log "building ${targets[*]}"
    cmake --build "$build_dir" --parallel "$jobs" --target "${targets[@]}"

    local artefacts="$build_dir/Wendlow_artefacts/Release"
    mkdir -p "$outdir"
    rm -rf "$outdir/Wendlow.vst3" "$outdir/Wendlow.exe"
    cp "$artefacts/VST3/Wendlow.vst3/Contents/x86_64-win/Wendlow.vst3" "$outdir/Wendlow.vst3"
    cp "$artefacts/Standalone/Wendlow.exe" "$outdir/Wendlow.exe"
    log "deliverables in $outdir:"
    ls -l "$outdir/Wendlow.exe" "$outdir/Wendlow.vst3"
}

install_packages
build_dependencies
build_wendlow
