#!/usr/bin/env bash
# Setup benchmarks: install and uninstall wall time in a temporary HOME,
# and the setup program's size over the launcher's.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
"$BIN/mv_bench_setup" 5
if [ -f "$BIN/MorvantaLauncherSetup" ] && [ -f "$BIN/MorvantaLauncher" ]; then
  setup=$(stat -c %s "$BIN/MorvantaLauncherSetup")
  launcher=$(stat -c %s "$BIN/MorvantaLauncher")
  awk -v s="$setup" -v l="$launcher" 'BEGIN {
    printf "  size: setup %d bytes, launcher %d bytes, ratio %.3f, setup - launcher = %d bytes (%.1f KiB over the launcher size)\n",
      s, l, s / l, s - l, (s - 2 * l) / 1024 }'
else
  echo "  size: MorvantaLauncherSetup or MorvantaLauncher not built in $BIN"
fi
