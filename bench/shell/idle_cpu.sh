#!/usr/bin/env bash
# Idle CPU of the launcher window: the launcher and its web engine processes
# (CPU time from /proc over a window of MV_IDLE_SECONDS, default 20 s, after
# 3 s to settle), as % of one core, while nothing is downloaded and nothing
# touched, per view: home, library, news, game page, Settings open, each
# again with Reduce motion set through Settings, each again behind another
# window (a second window made the active one over the launcher), the window
# minimised, and home and game page with every animation off (the page's
# preview switch `instant`).
#   MV_BIN_DIR          the programs measured (build/bin)
#   MV_BEFORE_BIN_DIR   optional: an earlier build, measured in the same run
#                       and printed beside it
#   MV_IDLE_VIEWS       optional: only these rows (names as printed)
# A bare WebKitGTK window showing a small page is the reference. Minimising
# and another window made active need a window manager (and xdotool for the
# latter): openbox runs when installed, else those rows are n/a. Under
# software rendering the figures follow the frame rate, which a busy machine
# lowers: run as root and the windows get nice -5, and the machine's load is
# printed with the figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
BEFORE="${MV_BEFORE_BIN_DIR:-}"
SECS="${MV_IDLE_SECONDS:-20}"
for p in MorvantaLauncher mvpagectl mvpublish mvserve mv_bench_bare_webview; do
  [ -x "$BIN/$p" ] || { echo "missing $BIN/$p (build first)"; exit 1; }
done
[ -z "$BEFORE" ] || [ -x "$BEFORE/MorvantaLauncher" ] || { echo "missing $BEFORE/MorvantaLauncher"; exit 1; }

# shellcheck source=bench/shell/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup
# Minimising needs a window manager; without one the window stays as it is.
WM=""
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  WM=openbox
  sleep 1
fi

NICE=()
[ "$(id -u)" = 0 ] && NICE=(nice -n -5)
HZ=$(getconf CLK_TCK)

# utime + stime (ticks) of a process and its descendants.
tree_ticks() {
  local pids=("$1") i=0 sum=0
  while [ $i -lt ${#pids[@]} ]; do
    for c in $(ps -o pid= --ppid "${pids[$i]}" 2>/dev/null); do pids+=("$c"); done
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    [ -r "/proc/$p/stat" ] || continue
    sum=$((sum + $(sed 's/^.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$sum"
}
# % of one core the tree of $1 spends over SECS seconds, after 3 to settle.
idle_cpu() {
  sleep 3
  local a b
  a=$(tree_ticks "$1")
  sleep "$SECS"
  b=$(tree_ticks "$1")
  awk -v t=$((b - a)) -v hz="$HZ" -v s="$SECS" 'BEGIN { printf "%.1f", 100 * t / hz / s }'
}

want() { [ -z "${MV_IDLE_VIEWS:-}" ] || [[ " $MV_IDLE_VIEWS " == *" $1 "* ]]; }

# The rows: name and the page script that brings the window there from any
# other row (each starts from the home view with motion on).
ROWS=(home library news game settings rm-home rm-library rm-news rm-game rm-settings
  behind-home behind-library behind-news behind-game behind-settings instant-home instant-game minimised)
to_view() { # view name or game id
  if [ "$1" = game ]; then
    echo "document.querySelector('.sb-game[data-go=\"bench\"]').click();"
  else
    echo "document.querySelector('#topNav [data-view=\"$1\"]').click();"
  fi
}
row_script() {
  local r=$1 motion="" view
  case $r in
    rm-*) motion="if (!document.getElementById('app').classList.contains('reduce-motion')) document.querySelector('[data-set=\"reduce_motion\"]').click();"; r=${r#rm-} ;;
    instant-*) motion="document.documentElement.classList.add('instant');"; r=${r#instant-} ;;
    behind-*) r=${r#behind-} ;;
  esac
  case $r in
    settings) view="$(to_view home) document.getElementById('btnSettings').click();" ;;
    minimised) view="$(to_view home) mvHost.window.minimise();" ;;
    *) view="$(to_view "$r")" ;;
  esac
  echo "$motion $view return true"
}
# Back to home with motion on, nothing open, the window shown.
RESET="document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  document.documentElement.classList.remove('instant');
  if (document.getElementById('app').classList.contains('reduce-motion')) document.querySelector('[data-set=\"reduce_motion\"]').click();
  $(to_view home) await mvHost.invoke('host.show'); return true"

# Another program's window over the launcher, made the active one; and gone again.
OTHER=""
other_window() {
  xmessage -title mv-bench-other -geometry 900x560+260+180 "another program" >/dev/null 2>&1 &
  OTHER=$!
  PIDS+=($OTHER)
  local wid
  wid=$(timeout 10 xdotool search --sync --name '^mv-bench-other$' | head -n1) || true
  [ -z "$wid" ] || xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
}
no_other_window() {
  [ -n "$OTHER" ] || return 0
  kill "$OTHER" 2>/dev/null || true
  wait "$OTHER" 2>/dev/null || true
  OTHER=""
}
# The launcher's window made the active one again.
activate_launcher() {
  [ -n "$WM" ] && command -v xdotool >/dev/null || return 0
  local wid
  wid=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1) || true
  [ -z "$wid" ] || xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
}

# Measures every row with the launcher of bin dir $1; prints "row figure" lines.
measure_launcher() {
  local bin=$1 home="$WORK/home-$2"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local sock="$home/run/page.sock"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" MVLR_AUTOMATION_SOCKET="$sock" \
    "${NICE[@]}" "$bin/MorvantaLauncher" </dev/null >>"$WORK/launcher-$2.log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  local pg=("$BIN/mvpagectl" "$sock")
  for _ in $(seq 1 600); do
    [ "$("${pg[@]}" "return !!document.querySelector('.sb-game[data-go=\"bench\"]') && !document.getElementById('app').classList.contains('loading')" 2>/dev/null)" = true ] && break
    sleep 0.1
  done
  for r in "${ROWS[@]}"; do
    want "$r" || continue
    if [ "$r" = minimised ] && [ -z "$WM" ]; then echo "minimised n/a"; continue; fi
    if [[ $r == behind-* ]] && { [ -z "$WM" ] || ! command -v xdotool >/dev/null; }; then echo "$r n/a"; continue; fi
    no_other_window
    "${pg[@]}" "$RESET" >/dev/null 2>&1 || true
    activate_launcher "$pid"
    sleep 1
    "${pg[@]}" "$(row_script "$r")" >/dev/null
    [[ $r != behind-* ]] || other_window
    echo "$r $(idle_cpu "$pid")"
  done
  no_other_window
  "${pg[@]}" "mvHost.invoke('quit'); return 1" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
}

echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; ${SECS} s per figure$([ ${#NICE[@]} -gt 0 ] && echo ', windows at nice -5')"
"${NICE[@]}" "$BIN/mv_bench_bare_webview" >"$WORK/bare" 2>/dev/null &
BARE=$!
PIDS+=($BARE)
for _ in $(seq 1 500); do [ -s "$WORK/bare" ] && break; sleep 0.01; done
bare=$(idle_cpu "$BARE")
kill "$BARE"; wait "$BARE" 2>/dev/null || true

measure_launcher "$BIN" after >"$WORK/after"
[ -z "$BEFORE" ] || measure_launcher "$BEFORE" before >"$WORK/before"

goal() {
  case $1 in
    home | game) echo "≤ 15" ;;
    library | news) echo "≤ 5" ;;
    rm-* | behind-*) echo "≤ 5" ;;
    minimised) echo "≤ 1" ;;
    *) echo "" ;;
  esac
}
echo "idle CPU, % of one core (launcher and its web processes)"
if [ -n "$BEFORE" ]; then
  printf '%-14s %8s %8s %6s\n' view before after goal
  awk 'NR == FNR { b[$1] = $2; next } { print $1, b[$1], $2 }' "$WORK/before" "$WORK/after" | while read -r r b a; do printf '%-14s %8s %8s %6s\n' "$r" "$b" "$a" "$(goal "$r")"; done
else
  printf '%-14s %8s %6s\n' view cpu goal
  while read -r r a; do printf '%-14s %8s %6s\n' "$r" "$a" "$(goal "$r")"; done <"$WORK/after"
fi
printf '%-14s %8s\n' "bare web view" "$bare"
