#!/usr/bin/env bash
# Foundation benchmarks: rate limiter accuracy (4 threads, 64 KiB chunks,
# 2 MiB/s, 10 s) and index write/read of a 20,000-entry index.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
"$BIN/mv_bench_limiter" 4 65536 2 10
"$BIN/mv_bench_index" 20000 20
