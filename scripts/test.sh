#!/usr/bin/env bash
# Builds everything and runs every test: bash scripts/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/deps.sh"
source "$here/build.sh"
qlr_install "${QLR_BUILD_PACKAGES[@]}" "${QLR_RUN_PACKAGES[@]}" "${QLR_TEST_PACKAGES[@]}"
qlr_build
cd "$QLR_BUILD"
ctest --output-on-failure --timeout 600 -j"$(( $(nproc) < 4 ? 4 : $(nproc) ))"
