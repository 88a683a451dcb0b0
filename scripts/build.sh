#!/usr/bin/env bash
# Configures and builds the whole project into build/ (or $ORVEK_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
jobs="${ORVEK_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths under the checkout are hashed relative to it, so another clone or work tree on this machine reuses the cache;
# precompiled headers are cacheable only with these sloppiness settings.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Options are passed every time, so a sanitizer or warnings-as-errors run does not stick to the next plain build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ORVEK_BUILD_TYPE:-RelWithDebInfo}" \
  -DORVEK_SANITIZE="${ORVEK_SANITIZE:-OFF}" -DORVEK_WERROR=OFF -DORVEK_UNITY="${ORVEK_UNITY:-OFF}" "$@" >/dev/null
cmake --build "$build" -j "$jobs" ${ORVEK_TARGETS:+--target $ORVEK_TARGETS}
