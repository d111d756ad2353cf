#!/usr/bin/env bash
# What keeping the game's records of placed files costs the jobs that read
# or write the most of them, side by side with a previous build:
#   1. 20,000 x 4 KiB first install (command to mv-done), and the same until
#      a `sync` after it returns
#   2. no-op update of those 20,000 files (index trusted; median of 5 per
#      round), and mvctl's processor time for the five
#   3. 8 x 128 MiB first install (command to mv-done), and the same until a
#      `sync` after it returns
# A build that leaves the bytes in memory at mv-done pays for writing them
# out in the `sync`, so the "then sync" lines compare both builds with the
# game's bytes on disk.
# Each first install ends with its files' bytes on disk before the index
# vouches for them, so its time includes writing them out.
# MV_BASE_BIN_DIR names the previous build's bin folder (its mvctl is used);
# without it only this build is measured. The two builds take turns, round
# after round (MV_BENCH_ROUNDS, default 5), against the same nginx on
# loopback, and the medians are printed with the machine's load before and
# after, and for the install mvctl's own processor time (user + system,
# from /proc, in clock ticks: too coarse for the no-op update), which a busy
# machine disturbs far less than the wall time. Pin the whole run to a few cores for steadier figures, e.g.
#   taskset -c 4-7 bench/records/run.sh
# Figures are printed; nothing is asserted.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
BASE="${MV_BASE_BIN_DIR:-}"
ROUNDS="${MV_BENCH_ROUNDS:-5}"
for tool in "$BIN/mvctl" "$BIN/mvpublish" ${BASE:+"$BASE/mvctl"}; do
  [ -x "$tool" ] || { echo "missing $tool (build first)"; exit 1; }
done
command -v nginx >/dev/null || { echo "missing nginx"; exit 1; }

. "$ROOT/bench/lib/mvctl-nginx.sh"
start_scratch records

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# mvctl's processor time so far, in ns (user + system clock ticks).
cpu_ns() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($14 + $15) * 1e9 / hz }' "/proc/$MVCTL_PID/stat"; }

echo "preparing 20,000 x 4 KiB and 8 x 128 MiB..."
mkdir -p small/src big/src
head -c $((20000 * 4096)) /dev/urandom | (cd small/src && split -b 4096 -a 5 -d - f)
for i in 0 1 2 3 4 5 6 7; do head -c $((128 << 20)) /dev/urandom >"big/src/part$i.bin"; done
"$BIN/mvpublish" game --out site --src small/src --id small --version 1 >/dev/null
"$BIN/mvpublish" game --out site --src big/src --id big --version 1 >/dev/null
rm -rf small/src big/src
start_server "$WORK/site"
MANIFEST=/api/v1/manifests/small/live.json
BIG_MANIFEST=/api/v1/manifests/big/live.json
# What earlier rounds wrote is on disk before each measurement starts, so
# that no round pays for another's.
settle() { sync; }

# One round of one build: a fresh install, five no-op updates, then a fresh
# install of the 8 x 128 MiB game. Appends "<install ns> <no-op median ns>
# <install cpu ns> <big install ns> <big install then sync ns> <install then
# sync ns> <no-op cpu ns, all five>" to the side's file.
measure() { # bin dir, results file
  rm -rf "$WORK/games" "$XDG_DATA_HOME"
  mkdir -p "$XDG_DATA_HOME"
  settle
  MVCTL_BIN="$1" start_mvctl
  local t0 c0 install_ns install_cpu install_synced_ns noop_cpu big_ns big_synced_ns noops=()
  t0=$(now_ns) c0=$(cpu_ns)
  install small "$MANIFEST" false
  install_ns=$(( $(now_ns) - t0 )) install_cpu=$(( $(cpu_ns) - c0 ))
  sync
  install_synced_ns=$(( $(now_ns) - t0 ))
  c0=$(cpu_ns)
  for _ in 1 2 3 4 5; do
    t0=$(now_ns)
    install small "$MANIFEST" false
    noops+=($(( $(now_ns) - t0 )))
  done
  noop_cpu=$(( $(cpu_ns) - c0 ))
  rm -rf "$WORK/games/small"
  settle
  t0=$(now_ns)
  install big "$BIG_MANIFEST" false
  big_ns=$(( $(now_ns) - t0 ))
  sync
  big_synced_ns=$(( $(now_ns) - t0 ))
  stop_mvctl
  rm -rf "$WORK/games/big"
  echo "$install_ns $(printf '%s\n' "${noops[@]}" | median) $install_cpu $big_ns $big_synced_ns $install_synced_ns $noop_cpu" >>"$2"
}

sides=(this)
[ -n "$BASE" ] && sides=(previous this)
declare -A dir=([this]="$BIN" [previous]="$BASE")
load_before=$(load)
for round in $(seq 1 "$ROUNDS"); do
  order=("${sides[@]}")
  # Alternate who goes first, so neither side always runs on a warmer machine.
  if [ $((round % 2)) -eq 0 ] && [ ${#sides[@]} -eq 2 ]; then order=(this previous); fi
  for side in "${order[@]}"; do
    measure "${dir[$side]}" "$WORK/$side.txt"
    read -r a b c d e f g < <(tail -n1 "$WORK/$side.txt")
    printf 'round %d %-8s install %6.3f s (then sync %6.3f s, cpu %6.3f s)   no-op %6.1f ms (cpu of 5 %6.3f s)   8 x 128 MiB %6.3f s (then sync %6.3f s)\n' \
      "$round" "$side" "$(secs "$a")" "$(secs "$f")" "$(secs "$c")" "$(ms "$b")" "$(secs "$g")" "$(secs "$d")" "$(secs "$e")"
  done
done
load_after=$(load)

declare -A inst noop inst_cpu big big_synced inst_synced noop_cpu
for side in "${sides[@]}"; do
  inst[$side]=$(cut -d' ' -f1 "$WORK/$side.txt" | median)
  noop[$side]=$(cut -d' ' -f2 "$WORK/$side.txt" | median)
  inst_cpu[$side]=$(cut -d' ' -f3 "$WORK/$side.txt" | median)
  big[$side]=$(cut -d' ' -f4 "$WORK/$side.txt" | median)
  big_synced[$side]=$(cut -d' ' -f5 "$WORK/$side.txt" | median)
  inst_synced[$side]=$(cut -d' ' -f6 "$WORK/$side.txt" | median)
  noop_cpu[$side]=$(cut -d' ' -f7 "$WORK/$side.txt" | median)
done
rel() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '\nmedians of %d rounds (cores: %s; load average before %s, after %s)\n' "$ROUNDS" \
  "$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')" "$load_before" "$load_after"
# One line of the comparison: what was measured, both sides' medians (from
# the array named) and their ratio; "ms" as a third argument prints
# milliseconds instead of seconds.
side_by_side() { # label, array name, [ms]
  local -n of=$2
  if [ "${3:-s}" = ms ]; then
    printf '%-40s previous %7.1f ms   this %7.1f ms   this/previous %s\n' "$1" "$(ms "${of[previous]}")" \
      "$(ms "${of[this]}")" "$(rel "${of[this]}" "${of[previous]}")"
  else
    printf '%-40s previous %7.3f s    this %7.3f s    this/previous %s\n' "$1" "$(secs "${of[previous]}")" \
      "$(secs "${of[this]}")" "$(rel "${of[this]}" "${of[previous]}")"
  fi
}
if [ -n "$BASE" ]; then
  side_by_side '1. 20,000 x 4 KiB install, wall' inst
  side_by_side '   the same, mvctl cpu' inst_cpu
  side_by_side '   the same, wall until sync returns' inst_synced
  side_by_side '2. no-op update, 20,000 files, wall' noop ms
  side_by_side '   cpu of all 5 updates' noop_cpu
  side_by_side '3. 8 x 128 MiB install, wall' big
  side_by_side '   the same, wall until sync returns' big_synced
else
  printf '1. 20,000 x 4 KiB install      %7.3f s (then sync %7.3f s, cpu %7.3f s)\n' \
    "$(secs "${inst[this]}")" "$(secs "${inst_synced[this]}")" "$(secs "${inst_cpu[this]}")"
  printf '2. no-op update, 20,000 files  %7.1f ms (cpu of all 5 %7.3f s)\n' "$(ms "${noop[this]}")" "$(secs "${noop_cpu[this]}")"
  printf '3. 8 x 128 MiB install         %7.3f s (then sync %7.3f s)\n' "$(secs "${big[this]}")" "$(secs "${big_synced[this]}")"
fi
