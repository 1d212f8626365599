#!/usr/bin/env bash
# Builds Steinberg's VST3 validator from Debian's vst3sdk source package and
# prints the path of the program (the release preset's build runs it):
#
#   scripts/vst3-validator.sh [WORK_DIR]     (default: build/vst3-validator)
#
# Debian 12 has no vst3sdk package, so the source comes from Debian 13
# ("trixie") through apt configuration private to this folder, given to
# apt-get with -o options: the system's sources stay as they are, and nothing
# is installed from that release. The built program is kept; a later run
# that finds it does nothing else.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(realpath -m "${1:-$root/build/vst3-validator}")
release=trixie
validator="$work/bin/validator"
jobs=$(nproc 2>/dev/null || echo 2)

log() { printf '== %s\n' "$*" >&2; }

if [ -x "$validator" ]; then
    echo "$validator"
    exit 0
fi

apt_dir="$work/apt"
# shellcheck source=scripts/private-apt.sh
source "$(dirname "${BASH_SOURCE[0]}")/private-apt.sh"

fetch_source() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/download"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $release main" \
        >"$apt_dir/sources.list"

    log "reading the source package list of Debian $release"
    apt-get "${private_apt[@]}" -q update >&2

    # apt checks every file it fetches against the release's signed index.
    # Only the upstream tarballs are used, so a missing Debian part (.dsc,
    # packaging) does not stop the build as long as they all arrived.
    log "fetching vst3sdk's source"
    (cd "$work/download" && apt-get "${private_apt[@]}" -q source --download-only --only-source vst3sdk >&2) ||
        log "apt-get source reported a problem; going on with the files that arrived"
}

# The upstream tarballs as dpkg-source lays them out: the main one at the top,
# each component in the folder named after it (public-sdk is the SDK's public.sdk).
unpack_source() {
    local main
    main=$(find "$work/download" -maxdepth 1 -name 'vst3sdk_*.orig.tar.*' | sort -V | tail -n 1)
    if [ -z "$main" ]; then
        echo "vst3sdk's source did not arrive" >&2
        return 1
    fi
    local prefix=${main%.orig.tar.*}

    rm -rf "$work/sdk"
    mkdir -p "$work/sdk"
    tar -xf "$main" -C "$work/sdk" --strip-components=1

    local component folder
    for component in base cmake pluginterfaces public-sdk vstgui4; do
        folder=$component
        [ "$component" = public-sdk ] && folder=public.sdk
        local tarball
        tarball=$(find "$work/download" -maxdepth 1 -name "$(basename "$prefix").orig-$component.tar.*" | head -n 1)
        if [ -z "$tarball" ]; then
            echo "vst3sdk's $component part did not arrive" >&2
            return 1
        fi
        rm -rf "${work:?}/sdk/$folder"
        mkdir -p "$work/sdk/$folder"
        tar -xf "$tarball" -C "$work/sdk/$folder" --strip-components=1
    done
    log "unpacked $(basename "$prefix") into $work/sdk"
}

# Of the SDK's hosting samples only the validator: the others need GTK and
# JACK development files that nothing else here uses.
build_validator() {
    echo 'add_subdirectory(validator)' >"$work/sdk/public.sdk/samples/vst-hosting/CMakeLists.txt"

    log "building the validator"
    cmake -S "$work/sdk" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; return 1; }
    cmake --build "$work/build" --target validator --parallel "$jobs" \
        >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; return 1; }

    mkdir -p "$work/bin"
    cp "$work/build/bin/Release/validator" "$validator.tmp"
    mv "$validator.tmp" "$validator"
}

start=$SECONDS
fetch_source
unpack_source
build_validator
log "validator ready in $((SECONDS - start)) s"
echo "$validator"
