#!/usr/bin/env bash
# The demo: two generated games published with mvpublish, served by mvserve
# on loopback, and MorvantaLauncher opened against that server with its own
# data folder under build/demo/home.
#
#   tools/demo/run-demo.sh             # with a display: the launcher window
#   tools/demo/run-demo.sh --headless  # (also without DISPLAY) a private Xvfb;
#                                      # installs and plays one game through
#                                      # the page and writes screenshots
# Programs come from build/bin (./run demo builds them first); MV_BIN_DIR
# and MV_DEMO_DIR override the folders.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${MV_BIN_DIR:-$ROOT/build/bin}"
OUT="${MV_DEMO_DIR:-$ROOT/build/demo}"
HEADLESS=0
[ "${1:-}" = "--headless" ] && HEADLESS=1
[ -z "${DISPLAY:-}" ] && HEADLESS=1

log() { printf '[demo] %s\n' "$*" >&2; }
for p in MorvantaLauncher mvpublish mvserve demogame mvpagectl; do
  [ -x "$BIN/$p" ] || { log "missing $BIN/$p: build first (./run build)"; exit 1; }
done

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

SERVER="$OUT/server" SRC="$OUT/src" HOMEDIR="$OUT/home"
rm -rf "$SERVER" "$SRC" "$HOMEDIR" "$OUT"/*.png
mkdir -p "$SERVER/api/v1/notes" "$SERVER/api/v1/status" "$SRC" "$HOMEDIR"

# --- two games ---------------------------------------------------------------
art() { # id, colour a, colour b, title
  local dir="$SERVER/media/$1"
  mkdir -p "$dir"
  convert -size 256x256 "gradient:$2-$3" -fill none -stroke white -strokewidth 10 \
    -draw 'circle 128,128 128,48' "$dir/icon.png"
  convert -size 480x640 "gradient:$2-$3" -fill '#ffffff30' -draw 'polygon 0,640 480,200 480,640' "$dir/cover.jpg"
  convert -size 1600x900 "radial-gradient:$2-$3" -fill '#00000050' -draw 'rectangle 0,600 1600,900' "$dir/hero.jpg"
  convert -size 1280x720 "plasma:$2-$3" "$dir/event.jpg"
  convert -size 640x360 "gradient:$3-$2" "$dir/news.jpg"
}

game() { # id, name, part1, part2, accent, colour a, colour b, genre, version
  local id=$1 name=$2
  mkdir -p "$SRC/$id/data"
  cp "$BIN/demogame" "$SRC/$id/$id"
  head -c $((3 * 1024 * 1024)) /dev/urandom >"$SRC/$id/data/world.pak"
  printf '%s demo data\n' "$name" >"$SRC/$id/data/readme.txt"
  art "$id" "$6" "$7"
  cat >"$SRC/$id.fields.json" <<JSON
{"name": "$name", "folder": "${name// /}", "genre": "$8", "stage": "Demo build",
 "blurb": "$name is a demo game generated for the Morvanta Launcher demo. Install it, play it, and watch the launcher track it.",
 "wordmark": ["$3", "$4"], "accent": "$5",
 "icon": "/media/$id/icon.png", "cover": "/media/$id/cover.jpg", "hero": "/media/$id/hero.jpg",
 "notes": "/api/v1/notes/$id.json", "status": "/api/v1/status/$id.json", "default_channel": "live",
 "event": {"title": "Launch week", "text": "Double rewards while the demo runs.", "image": "/media/$id/event.jpg",
           "ends": "$(date -u -d '+3 days' +%Y-%m-%dT%H:%M:%SZ)"}}
JSON
  cat >"$SERVER/api/v1/notes/$id.json" <<JSON
[{"version": "$9", "date": "$(date -u +%Y-%m-%d)", "title": "First demo build",
  "sections": [{"name": "New", "items": ["Generated world data", "A window that shows its arguments",
                                         "Installs through the launcher", "Plays from the launcher"]}]}]
JSON
  printf '{"online": true, "region": "Local", "players": %d, "message": "Demo server"}\n' $((RANDOM % 900 + 100)) \
    >"$SERVER/api/v1/status/$id.json"
  "$BIN/mvpublish" game --out "$SERVER" --src "$SRC/$id" --id "$id" --version "$9" --exe "$id" \
    --arg --demo --arg "--world=$id" --fields "$SRC/$id.fields.json" --channel live --channel-name "Live" >/dev/null
}

# Slides, news and a notice; mvpublish keeps them when it adds the games.
cat >"$SERVER/api/v1/catalog.json" <<JSON
{"games": [], "coming_soon": [{"name": "Next Morvanta game", "text": "In development"}],
 "slides": [{"image": "/media/ashfall/hero.jpg", "eyebrow": "Demo", "title": "Ashfall Frontier",
             "text": "A generated demo game, served from this machine.", "cta": "Open", "game": "ashfall"},
            {"image": "/media/tidewake/hero.jpg", "eyebrow": "Demo", "title": "Tidewake",
             "text": "The second demo game.", "cta": "Open", "game": "tidewake"}],
 "news": [{"game": "ashfall", "tag": "Update", "date": "$(date -u +%Y-%m-%d)", "title": "Ashfall Frontier demo build",
           "body": "Generated for this demo.", "image": "/media/ashfall/news.jpg"},
          {"game": "tidewake", "tag": "Event", "date": "$(date -u +%Y-%m-%d)", "title": "Tidewake launch week",
           "body": "Double rewards while the demo runs.", "image": "/media/tidewake/news.jpg"},
          {"game": "morvanta", "tag": "Studio", "date": "$(date -u +%Y-%m-%d)", "title": "Welcome to the demo",
           "body": "Everything here comes from a local server.", "image": "/media/tidewake/event.jpg"}],
 "notices": [{"id": "demo-welcome", "date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)", "title": "Demo server",
              "body": "This catalog is served from your own machine.", "go": "ashfall"}]}
JSON
game ashfall "Ashfall Frontier" "ASH" "FALL" "#ff8a3d" "#3a1206" "#ff7a2a" "Survival" "1.0.0"
game tidewake "Tidewake" "TIDE" "WAKE" "#4fd1ff" "#04213a" "#2aa8ff" "Exploration" "0.9.2"
log "published two demo games into $SERVER"

# --- server -------------------------------------------------------------------
"$BIN/mvserve" --root "$SERVER" --port 0 --max-seconds 7200 >"$OUT/mvserve.out" 2>"$OUT/mvserve.log" &
SERVER_PID=$!
PIDS+=($SERVER_PID)
for _ in $(seq 1 100); do [ -s "$OUT/mvserve.out" ] && break; sleep 0.05; done
PORT="$(head -n1 "$OUT/mvserve.out")"
[ -n "$PORT" ] || { log "mvserve did not start (see $OUT/mvserve.log)"; exit 1; }
export MVLR_SERVER="http://127.0.0.1:$PORT"
log "catalog server: $MVLR_SERVER"

# --- the launcher -------------------------------------------------------------
export HOME="$HOMEDIR" XDG_DATA_HOME="$HOMEDIR/.local/share" XDG_CONFIG_HOME="$HOMEDIR/.config" \
  XDG_CACHE_HOME="$HOMEDIR/.cache" XDG_STATE_HOME="$HOMEDIR/.local/state"
log "launcher data: $XDG_DATA_HOME/Morvanta/Launcher; games install under $HOMEDIR/Morvanta Games"

if [ "$HEADLESS" = 0 ]; then
  log "opening MorvantaLauncher; closing its window keeps it in the tray (Quit there, or Ctrl+C here)"
  "$BIN/MorvantaLauncher" &
  PIDS+=($!)
  wait "${PIDS[-1]}" || true
  exit 0
fi

# Headless: a private display, and the page driven through the launcher's
# automation socket (switched on only by this variable).
export XDG_RUNTIME_DIR="$HOMEDIR/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$OUT/xvfb.display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$OUT/xvfb.display" 2>/dev/null &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$OUT/xvfb.display" ] && break; sleep 0.05; done
[ -s "$OUT/xvfb.display" ] || { log "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$OUT/xvfb.display")"
log "started Xvfb on $DISPLAY"
SOCK="$XDG_RUNTIME_DIR/page.sock"
export MVLR_AUTOMATION_SOCKET="$SOCK" MV_DEMOGAME_REPORT="$OUT/played.txt" MV_DEMOGAME_SECONDS=60
rm -f "$MV_DEMOGAME_REPORT"
"$BIN/MorvantaLauncher" >"$OUT/launcher.log" 2>&1 &
LAUNCHER=$!
PIDS+=($LAUNCHER)

page() { "$BIN/mvpagectl" "$SOCK" "$1"; }
wait_for() { # script that returns true, seconds, what
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    [ "$(page "$1" 2>/dev/null || true)" = "true" ] && return 0
    sleep 0.2
  done
  log "timed out waiting for $3"
  return 1
}
shot() { sleep "${2:-0.5}"; import -window root "$OUT/$1.png"; log "screenshot $OUT/$1.png"; }

wait_for "return !!document.querySelector('.sb-game[data-go=\"ashfall\"]')" 300 "the catalog on the page"
shot 01-home 1.5
page "document.querySelector('.sb-game[data-go=\"ashfall\"]').click(); return true" >/dev/null
wait_for "return !!document.getElementById('play')" 120 "the game page"
shot 02-game-page 2
page "document.getElementById('play').click(); return true" >/dev/null
shot 03-installing 0.3
wait_for "const b = document.getElementById('play'); return !!b && b.textContent.trim() === 'Play' && !b.disabled" 240 \
  "the install to finish"
# Play has just taken the place of Pause; the page takes a click on a button
# only once its new action has shown for a moment (as a player reads it).
shot 04-installed 1
page "document.getElementById('play').click(); return true" >/dev/null
for _ in $(seq 1 100); do [ -s "$MV_DEMOGAME_REPORT" ] && break; sleep 0.1; done
[ -s "$MV_DEMOGAME_REPORT" ] || { log "the demo game did not start"; exit 1; }
log "the launcher started the game: $(cut -d' ' -f2- "$MV_DEMOGAME_REPORT")"
shot 05-playing 1.5
quit_launcher() {
  page "mvHost.invoke('quit'); return true" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do kill -0 "$LAUNCHER" 2>/dev/null || break; sleep 0.1; done
}
quit_launcher
# The game runs on by itself (it was started by the launcher): end it by
# the process id it reported.
GAME_PID="$(awk 'NR == 1 { print $1 }' "$MV_DEMOGAME_REPORT")"
[ -n "$GAME_PID" ] && kill "$GAME_PID" 2>/dev/null || true

# Offline with the cached catalog: the server stops and the launcher starts again.
kill "$SERVER_PID" 2>/dev/null || true
wait "$SERVER_PID" 2>/dev/null || true
"$BIN/MorvantaLauncher" >>"$OUT/launcher.log" 2>&1 &
LAUNCHER=$!
PIDS+=($LAUNCHER)
wait_for "return document.getElementById('banner').classList.contains('show') && !!document.querySelector('.sb-game')" 300 \
  "the offline banner"
shot 06-offline-home 1.5
for view in library news; do
  page "document.querySelector('#topNav [data-view=\"$view\"]').click(); return true" >/dev/null
  shot "07-offline-$view" 1
done
page "document.querySelector('.sb-game[data-go=\"ashfall\"]').click(); return true" >/dev/null
wait_for "return !!document.getElementById('play')" 120 "the game page"
shot 08-offline-game 1.5
quit_launcher
log "done: screenshots in $OUT (01-home.png … 08-offline-game.png)"
