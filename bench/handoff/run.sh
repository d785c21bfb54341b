#!/usr/bin/env bash
# Hand-off benchmark: the host's log masking by message size (and one real veskel_host run on a
# 1 MB message), and a hand-off's arrival while 0 to 1,000 clients sit idle on the listener.
#   bash bench/handoff/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
ninja -C "$build" qlr_handoff_bench veskel_host >/dev/null
exec "$build/bin/qlr_handoff_bench" "$build/bin/veskel_host"
