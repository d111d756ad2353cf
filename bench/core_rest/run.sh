#!/usr/bin/env bash
# Launcher core benchmarks: uninstall of a 20,000-file game (beside rm -rf of
# the same tree, and a check that nothing outside was touched), get_info
# with 200 installed games, and get_info for an installed game beside a first
# install cut short with 20,000 recorded files.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
"$BIN/mv_bench_core_rest" uninstall 20000 5
"$BIN/mv_bench_core_rest" get_info 200 2000
"$BIN/mv_bench_core_rest" get_info_unfinished 20000 200
