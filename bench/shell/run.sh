#!/usr/bin/env bash
# Launcher start-up figures, from the programs in $MV_BIN_DIR (build/bin):
#   - start to first paint of the real page under Xvfb: from starting the
#     process to the page's first-contentful-paint mark (read through the
#     automation socket), and that mark from the page's navigation start;
#     5 runs;
#   - idle memory 10 s after that paint: the launcher plus its web engine
#     processes (RSS and PSS from /proc);
#   - second-start hand-over latency: a second start while one runs,
#     until it has handed over and exited (hyperfine when present);
#   - the same start-up figures of a bare WebKitGTK window showing a small
#     page (mv_bench_bare_webview), the least any web-view window costs here.
# The page is served a one-game catalog by mvserve on loopback.
# Then the idle CPU figures (idle_cpu.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
for p in MorvantaLauncher mvpagectl mvpublish mvserve mv_bench_bare_webview; do
  [ -x "$BIN/$p" ] || { echo "missing $BIN/$p (build first)"; exit 1; }
done

# shellcheck source=bench/shell/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup

export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config" \
  XDG_CACHE_HOME="$WORK/home/cache" XDG_RUNTIME_DIR="$WORK/home/run" \
  MVLR_AUTOMATION_SOCKET="$WORK/home/run/page.sock"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
page() { "$BIN/mvpagectl" "$MVLR_AUTOMATION_SOCKET" "$1" 2>/dev/null; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Starts the launcher and waits for the page's first contentful paint;
# prints "<ms from process start to that paint> <ms from navigation start>".
start_and_paint() {
  local t0 answer
  t0=$(now_ms)
  "$BIN/MorvantaLauncher" </dev/null >>"$WORK/launcher.log" 2>&1 &
  LAUNCHER=$!
  PIDS+=($LAUNCHER)
  until answer=$(page "const p = performance.getEntriesByName('first-contentful-paint')[0];
      return p ? Math.round(performance.timeOrigin + p.startTime) + ' ' + Math.round(p.startTime) : false") &&
    [ -n "$answer" ] && [ "$answer" != "false" ]; do
    sleep 0.01
  done
  answer=${answer//\"/}
  echo "$((${answer% *} - t0)) ${answer#* }"
}

quit_launcher() {
  page "mvHost.invoke('quit'); return 1" >/dev/null || true
  wait "$LAUNCHER" 2>/dev/null || true
}

# Sum of RSS and PSS (kB) over a process and its descendants.
tree_memory() {
  local pids=("$1") i=0
  while [ $i -lt ${#pids[@]} ]; do
    for c in $(ps -o pid= --ppid "${pids[$i]}" 2>/dev/null); do pids+=("$c"); done
    i=$((i + 1))
  done
  local rss=0 pss=0 names=""
  for p in "${pids[@]}"; do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    rss=$((rss + $(awk '/^Rss:/ { print $2 }' "/proc/$p/smaps_rollup")))
    pss=$((pss + $(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup")))
    names="$names $(cat "/proc/$p/comm")"
  done
  echo "$rss $pss$names"
}

echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# The reference first (alone on the machine, so that shared pages are not
# split with a launcher): a bare web view, same display, same figures.
bare_walls=()
for run in 1 2 3 4 5; do
  t0=$(now_ms)
  "$BIN/mv_bench_bare_webview" >"$WORK/bare" 2>/dev/null &
  BARE=$!
  PIDS+=($BARE)
  for _ in $(seq 1 500); do [ -s "$WORK/bare" ] && break; sleep 0.01; done
  read -r painted _ <"$WORK/bare"
  bare_walls+=("$((painted - t0))")
  if [ $run -lt 5 ]; then kill "$BARE"; wait "$BARE" 2>/dev/null || true; fi
done
sleep 10
read -r bare_rss bare_pss bare_names < <(tree_memory "$BARE")
kill "$BARE"; wait "$BARE" 2>/dev/null || true
echo "reference, bare WebKitGTK window: first paint (ms from process start) ${bare_walls[*]}; median $(printf '%s\n' "${bare_walls[@]}" | median)"
echo "  idle memory after 10 s: RSS $((bare_rss / 1024)) MiB, PSS $((bare_pss / 1024)) MiB over:$bare_names"

walls=() fcps=()
for run in 1 2 3 4 5; do
  start_and_paint >"$WORK/run"
  read -r wall fcp <"$WORK/run"
  walls+=("$wall") fcps+=("$fcp")
  if [ $run -lt 5 ]; then quit_launcher; fi
done
echo "start to first paint (ms from process start): ${walls[*]}; median $(printf '%s\n' "${walls[@]}" | median) (goal < 1000)"
echo "  of which after the page's navigation start (ms): ${fcps[*]}"

sleep 10
read -r rss pss names < <(tree_memory "$LAUNCHER")
echo "idle memory 10 s after first paint: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB (goal < 150 MB) over:$names"

# Second starts against the running launcher.
lat=()
for _ in $(seq 1 10); do
  t0=$(date +%s%N)
  "$BIN/MorvantaLauncher" </dev/null >/dev/null 2>&1
  lat+=($((($(date +%s%N) - t0) / 1000000)))
done
echo "second-start hand-over (ms, start to exit 0): ${lat[*]}; median $(printf '%s\n' "${lat[@]}" | median) (goal < 100)"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 --runs 20 --style basic "$BIN/MorvantaLauncher" 2>/dev/null | sed -n '1,4p'
fi
quit_launcher

"$(dirname "${BASH_SOURCE[0]}")/idle_cpu.sh"
