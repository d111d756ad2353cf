#!/usr/bin/env bash
# Runs every area's benchmarks (bench/<area>/run.sh) against the release
# build in build/. Figures are printed; nothing is asserted.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export MV_BIN_DIR="$ROOT/build/bin" MV_SOURCE_DIR="$ROOT"
status=0
for script in "$ROOT"/bench/*/run.sh; do
  [ -x "$script" ] || continue
  area=$(basename "$(dirname "$script")")
  if [ $# -gt 0 ] && [[ " $* " != *" $area "* ]]; then continue; fi
  printf '\n=== %s ===\n' "$area"
  "$script" || { echo "($area benchmarks failed)"; status=1; }
done
exit $status
