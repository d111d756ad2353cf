#!/usr/bin/env bash
# Main-road benchmarks: the install job through mvctl, side by side with the
# reference tools, all fetching the same published tree from nginx on
# loopback.
#   1. 8 x 128 MiB install            vs curl (4 in parallel)      goal >= 0.95x
#   2. 20,000 x 4 KiB install         vs aria2c -j4                goal >= 1.5x
#   3. forced verify of 1 GiB         vs sha256sum                 goal >= 1.0x
#   4. no-op update, 20,000 files (index trusted)                  goal < 150 ms
#   5. peak RSS of mvctl installing 1 GiB                          goal < 64 MB
#   6. limiter at 2 MiB/s across 4 workers for 20 s                goal within +-3 %
# Figures are printed; nothing is asserted. Data lives in a temporary folder
# that is removed at the end (about 4.5 GiB at the peak).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
for tool in mvctl mvpublish; do
  [ -x "$BIN/$tool" ] || { echo "missing $BIN/$tool (build first)"; exit 1; }
done
for tool in curl aria2c sha256sum nginx; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

. "$ROOT/bench/lib/mvctl-nginx.sh"
start_scratch mainroad

# ===== 1 + 5: 8 x 128 MiB =====
echo "preparing 8 x 128 MiB..."
mkdir -p big/src
for i in 0 1 2 3 4 5 6 7; do head -c $((128 << 20)) /dev/urandom >"big/src/part$i.bin"; done
"$BIN/mvpublish" game --out site --src big/src --id big --version 1 >/dev/null
rm -rf big/src
start_server "$WORK/site"
for f in $(find site/blobs -type f -size +1M); do echo "$SERVER/${f#site/}"; done >big-urls.txt

# Best of three for each side, taken in turns (a single run of either swings
# by a fifth on a shared machine).
curl_ns="" mv_ns="" rss_kb=0
for round in 1 2 3; do
  mkdir -p curl-out
  t0=$(now_ns)
  xargs -P4 -n1 sh -c 'curl -s -f -o "curl-out/$(basename "$0")" "$0"' <big-urls.txt
  ns=$(( $(now_ns) - t0 ))
  rm -rf curl-out
  if [ -z "$curl_ns" ] || [ "$ns" -lt "$curl_ns" ]; then curl_ns=$ns; fi

  rm -rf "$WORK/games" "$WORK/home/data"
  start_mvctl
  t0=$(now_ns)
  install big /api/v1/manifests/big/live.json false
  ns=$(( $(now_ns) - t0 ))
  if [ -z "$mv_ns" ] || [ "$ns" -lt "$mv_ns" ]; then mv_ns=$ns; fi
  rss=$(awk '/VmHWM/ { print $2 }' "/proc/$MVCTL_PID/status")
  if [ "$rss" -gt "$rss_kb" ]; then rss_kb=$rss; fi
  [ "$round" -eq 3 ] || stop_mvctl
done
bytes=$((8 * 128 << 20))
printf '\n1. 8 x 128 MiB install, best of 3   mvctl %7.3f s (%5.0f MiB/s)   curl -P4 %7.3f s (%5.0f MiB/s)   mvctl/curl throughput %s x (goal >= 0.95)\n' \
  "$(secs $mv_ns)" "$(awk -v b=$bytes -v t=$mv_ns 'BEGIN{print b/1048576/(t/1e9)}')" \
  "$(secs $curl_ns)" "$(awk -v b=$bytes -v t=$curl_ns 'BEGIN{print b/1048576/(t/1e9)}')" \
  "$(ratio $curl_ns $mv_ns)"
printf '5. peak RSS of mvctl installing 1 GiB: %.1f MB (goal < 64 MB)\n' "$(awk -v k=$rss_kb 'BEGIN{print k/1024}')"

# ===== 3: forced verify of the installed 1 GiB =====
t0=$(now_ns)
install big /api/v1/manifests/big/live.json true
verify_ns=$(( $(now_ns) - t0 ))
t0=$(now_ns)
sha256sum "$WORK"/games/big/*.bin >/dev/null
sum_ns=$(( $(now_ns) - t0 ))
printf '3. forced verify of 1 GiB   mvctl %7.3f s   sha256sum %7.3f s   speed vs sha256sum %s x (goal >= 1.0)\n' \
  "$(secs $verify_ns)" "$(secs $sum_ns)" "$(ratio $sum_ns $verify_ns)"
stop_mvctl
rm -rf "$WORK/games/big" site/blobs

# ===== 2 + 4: 20,000 x 4 KiB =====
echo "preparing 20,000 x 4 KiB..."
mkdir -p small/src
head -c $((20000 * 4096)) /dev/urandom | (cd small/src && split -b 4096 -a 5 -d - f)
"$BIN/mvpublish" game --out site --src small/src --id small --version 1 >/dev/null
rm -rf small/src
for f in $(find site/blobs -type f); do echo "$SERVER/${f#site/}"; done >small-urls.txt

# aria2c spends about 10 ms per file here whatever the list's length, which
# makes the whole list take minutes: by default it fetches the first
# ARIA_SAMPLE URLs and its time is scaled to 20,000 (ARIA_SAMPLE=20000 runs
# the whole list).
ARIA_SAMPLE="${ARIA_SAMPLE:-2000}"
mkdir -p aria-out
head -n "$ARIA_SAMPLE" small-urls.txt >aria-urls.txt
t0=$(now_ns)
aria2c -q -j4 --file-allocation=none --auto-file-renaming=false --allow-overwrite=true -d aria-out -i aria-urls.txt
aria_ns=$(( ($(now_ns) - t0) * 20000 / ARIA_SAMPLE ))
rm -rf aria-out

start_mvctl
t0=$(now_ns)
install small /api/v1/manifests/small/live.json false
small_ns=$(( $(now_ns) - t0 ))
printf '2. 20,000 x 4 KiB install   mvctl %7.3f s   aria2c -j4 %7.3f s%s   speed vs aria2c %s x (goal >= 1.5)\n' \
  "$(secs $small_ns)" "$(secs $aria_ns)" \
  "$([ "$ARIA_SAMPLE" -lt 20000 ] && echo " (from $ARIA_SAMPLE files, scaled)")" "$(ratio $aria_ns $small_ns)"

best=""
for _ in 1 2 3 4 5; do
  t0=$(now_ns)
  install small /api/v1/manifests/small/live.json false
  ns=$(( $(now_ns) - t0 ))
  if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
done
printf '4. no-op update, 20,000 files: best of 5 %.1f ms, command to mv-done (goal < 150 ms)\n' \
  "$(awk -v ns=$best 'BEGIN{print ns/1e6}')"
stop_mvctl
rm -rf "$WORK/games/small" site/blobs

# ===== 6: limiter =====
echo "preparing limiter run..."
mkdir -p lim/src
for i in 0 1 2 3; do head -c $((16 << 20)) /dev/urandom >"lim/src/l$i.bin"; done
"$BIN/mvpublish" game --out site --src lim/src --id lim --version 1 >/dev/null
rm -rf lim/src
start_mvctl
send '{"id":"l","cmd":"save_settings","args":{"patch":{"limit_mbps":2}}}'
wait_line '"id":"l"'
send '{"id":"i","cmd":"install","args":{"id":"lim","folder":"lim","channel":"live","manifest":"/api/v1/manifests/lim/live.json","force":false}}'
# From the second downloading report (past the bucket's first burst) for 20 s.
wait_line '"phase":"downloading"'
wait_line '"phase":"downloading"'
first_t=$(now_ns)
first_done=$(sed -E 's/.*"done":([0-9]+).*/\1/' <<<"$LINE")
while wait_line '"phase":"downloading"'; do
  t=$(now_ns)
  if [ $(( t - first_t )) -ge 20000000000 ]; then break; fi
done
last_done=$(sed -E 's/.*"done":([0-9]+).*/\1/' <<<"$LINE")
send '{"id":"p","cmd":"pause","args":{"id":"lim"}}'
wait_line '"event":"mv-done"'
stop_mvctl
printf '6. limiter 2 MiB/s, 4 workers: %.4f MiB/s over %.1f s = %s x the limit (goal 0.97 .. 1.03)\n' \
  "$(awk -v d=$((last_done - first_done)) -v t=$((t - first_t)) 'BEGIN{print d/1048576/(t/1e9)}')" \
  "$(secs $((t - first_t)))" \
  "$(awk -v d=$((last_done - first_done)) -v t=$((t - first_t)) 'BEGIN{printf "%.4f", d/(t/1e9)/2097152}')"
