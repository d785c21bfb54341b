#!/usr/bin/env bash
# Configures and builds everything into build/ (programs in build/bin). Sourced by run.sh and test.sh.
set -euo pipefail
QLR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QLR_BUILD=${QLR_BUILD:-$QLR_ROOT/build}

qlr_build() {
    cmake -S "$QLR_ROOT" -B "$QLR_BUILD" -G Ninja -Wno-dev >/dev/null
    cmake --build "$QLR_BUILD" -- -j"$(nproc)"
}
