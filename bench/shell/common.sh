# Shared set-up of the shell benchmarks (sourced): a work folder cleaned up
# on exit, a private Xvfb display, and a one-game catalog with art, slides,
# news, patch notes and a server status served by mvserve on loopback
# (MVLR_SERVER). Needs BIN (the programs' folder).
bench_setup() {
  WORK="$(mktemp -d /tmp/mv-bench-shell.XXXXXX)"
  PIDS=()
  trap bench_cleanup EXIT

  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
  PIDS+=($!)
  for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$WORK/display")"

  local srv="$WORK/server" day
  day=$(date -u +%Y-%m-%d)
  mkdir -p "$WORK/src/g" "$srv/media" "$srv/api/v1"
  head -c 1048576 /dev/urandom >"$WORK/src/g/data.pak"
  convert -size 256x256 gradient:'#202060-#60a0ff' "$srv/media/icon.png"
  convert -size 1600x900 gradient:'#101030-#3060c0' "$srv/media/hero.jpg"
  convert -size 640x360 gradient:'#3060c0-#101030' "$srv/media/news.jpg"
  printf '[{"version": "1.0.0", "date": "%s", "title": "First build", "sections": [{"name": "New", "items": ["One", "Two"]}]}]\n' \
    "$day" >"$srv/api/v1/notes.json"
  printf '{"online": true, "region": "Local", "players": 12}\n' >"$srv/api/v1/status.json"
  printf '{"name": "Bench Game", "genre": "Action", "stage": "Beta", "blurb": "A game for the benchmarks.",
    "icon": "/media/icon.png", "cover": "/media/icon.png", "hero": "/media/hero.jpg",
    "notes": "/api/v1/notes.json", "status": "/api/v1/status.json",
    "event": {"title": "Bench week", "text": "Nothing happens.", "image": "/media/news.jpg", "ends": "%s"}}' \
    "$(date -u -d '+3 days' +%Y-%m-%dT%H:%M:%SZ)" >"$WORK/fields.json"
  printf '{"games": [], "coming_soon": [{"name": "Next game", "text": "In development"}],
    "slides": [{"image": "/media/hero.jpg", "eyebrow": "Bench", "title": "Bench Game", "text": "First slide.", "cta": "Open", "game": "bench"},
               {"image": "/media/news.jpg", "eyebrow": "Bench", "title": "Second", "text": "Second slide.", "cta": "Open", "game": "bench"}],
    "news": [{"game": "bench", "tag": "Update", "date": "%s", "title": "A build", "body": "Text.", "image": "/media/news.jpg"},
             {"game": "morvanta", "tag": "Studio", "date": "%s", "title": "Hello", "body": "Text.", "image": "/media/news.jpg"}]}' \
    "$day" "$day" >"$srv/api/v1/catalog.json"
  "$BIN/mvpublish" game --out "$srv" --src "$WORK/src/g" --id bench --version 1.0.0 --fields "$WORK/fields.json" >/dev/null
  "$BIN/mvserve" --root "$srv" --port 0 --max-seconds 1800 >"$WORK/port" 2>/dev/null &
  PIDS+=($!)
  for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
  export MVLR_SERVER="http://127.0.0.1:$(head -n1 "$WORK/port")"
}

bench_cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
