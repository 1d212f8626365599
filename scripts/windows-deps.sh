#!/usr/bin/env bash
# Cross-builds, once, the few libraries that Debian ships no MinGW build of and
# that the Windows build links statically: libpng and libjpeg (Debian's JUCE
# takes them from the system) and googletest (the Windows test programs).
# The windows preset's configure runs it; it does nothing when they are there.
#
#   scripts/windows-deps.sh PREFIX          (the windows preset: build/windows-deps/prefix)
#
# The sources are Debian 12's own source packages, fetched by apt-get with a
# list of sources, package lists and download cache of its own in the folder
# above PREFIX (-o options): the system's apt configuration stays as it is, and
# no root is needed.
set -euo pipefail

if [ $# -ne 1 ]; then
    sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=$(realpath -m "$1")
work=$(dirname "$prefix")
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs=$(nproc 2>/dev/null || echo 2)

log() { printf '== %s\n' "$*"; }

apt_dir="$work/apt"
# shellcheck source=scripts/private-apt.sh
source "$(dirname "${BASH_SOURCE[0]}")/private-apt.sh"

# Source packages come from the same release as the binary ones.
read_source_lists() {
    [ -f "$apt_dir/updated" ] && return
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
    log "reading Debian 12's source package lists"
    apt-get "${private_apt[@]}" -q update
    touch "$apt_dir/updated"
}

# Unpacks Debian's source of <package> into <dest>, trying the newest version
# first and older ones the archive still serves after it.
fetch_source() {
    local package=$1 dest=$2
    local fetch="$work/src/fetch-$package"
    read_source_lists
    rm -rf "$fetch"
    mkdir -p "$fetch"
    local versions
    versions=$(apt-cache "${private_apt[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq)
    for v in $versions; do
        log "fetching source $package=$v"
        if (cd "$fetch" && apt-get "${private_apt[@]}" source -q --only-source "$package=$v" >/dev/null); then
            local unpacked
            unpacked=$(find "$fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
            rm -rf "$dest"
            mv "$unpacked" "$dest"
            rm -rf "$fetch"
            return 0
        fi
    done
    echo "No source of $package could be fetched" >&2
    return 1
}

cross_build() {
    local src=$1 name=$2
    shift 2
    local bld="$work/build/$name"
    log "building $name"
    mkdir -p "$work/build"
    cmake -S "$src" -B "$bld" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DWENDLOW_WINDOWS_DEPS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        "$@" >"$bld.configure.log" 2>&1 || { cat "$bld.configure.log"; return 1; }
    cmake --build "$bld" --parallel "$jobs" >"$bld.build.log" 2>&1 || { tail -50 "$bld.build.log"; return 1; }
    cmake --install "$bld" >/dev/null
}

mkdir -p "$work/src" "$prefix"

if [ ! -f "$prefix/lib/libpng.a" ] && [ ! -f "$prefix/lib/libpng16.a" ]; then
    fetch_source libpng1.6 "$work/src/libpng"
    cross_build "$work/src/libpng" libpng \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DPNG_HARDWARE_OPTIMIZATIONS=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
fi

if [ ! -f "$prefix/lib/libjpeg.a" ]; then
    fetch_source libjpeg-turbo "$work/src/libjpeg-turbo"
    cross_build "$work/src/libjpeg-turbo" libjpeg-turbo \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
        -DWITH_JAVA=OFF
    # JUCE's JPEG loader also includes the library's internal header.
    cp "$work/src/libjpeg-turbo/jpegint.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
    cross_build /usr/src/googletest googletest \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
fi
