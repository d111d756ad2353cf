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
  # The launcher is carried byte for byte; what the setup program adds on top
  # of it is its own code (window program and first stage).
  awk -v s="$setup" -v l="$launcher" 'BEGIN {
    printf "  size: setup %d bytes, launcher %d bytes, setup/launcher %.3f, setup - launcher = %d bytes (%.1f KiB)\n",
      s, l, s / l, s - l, (s - l) / 1024 }'
else
  echo "  size: MorvantaLauncherSetup or MorvantaLauncher not built in $BIN"
fi
