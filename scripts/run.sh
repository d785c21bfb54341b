#!/usr/bin/env bash
# Builds QLR and starts it, with an optional URL: bash scripts/run.sh [URL]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/deps.sh"
source "$here/build.sh"
qlr_install "${QLR_BUILD_PACKAGES[@]}" "${QLR_RUN_PACKAGES[@]}"
qlr_build
exec "$QLR_BUILD/bin/QLR" "$@"
