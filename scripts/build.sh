#!/usr/bin/env bash
# Configures and builds the whole project into build/ (or $ORVEK_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
jobs="${ORVEK_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ORVEK_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$jobs" ${ORVEK_TARGETS:+--target $ORVEK_TARGETS}
