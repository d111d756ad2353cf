# Shared by the benchmarks that drive mvctl against nginx on loopback:
# sourced, never run. The caller calls start_scratch (or sets WORK) and BIN (the
# folder holding mvctl); MVCTL_BIN, when set, names another build's folder
# for the next start_mvctl.

# A scratch folder with its own home for mvctl, removed with the server and
# mvctl when the script exits; the script then runs inside it.
start_scratch() { # name
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/mv-$1.XXXXXX")"
  SERVER_PID=""
  export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  trap 'stop_server; stop_mvctl; rm -rf "$WORK"' EXIT
  cd "$WORK"
}

now_ns() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# ---- the server: nginx on loopback, a real static server for both sides ----
start_server() { # root
  stop_server
  mkdir -p "$WORK/nginx/tmp"
  for _ in $(seq 1 20); do
    PORT=$(( 20000 + RANDOM % 40000 ))
    cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $WORK/nginx/error.log error;
pid $WORK/nginx/nginx.pid;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server { listen 127.0.0.1:$PORT; root $1; }
}
CONF
    nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>/dev/null &
    SERVER_PID=$!
    SERVER="http://127.0.0.1:$PORT"
    for _ in $(seq 1 100); do
      kill -0 "$SERVER_PID" 2>/dev/null || break
      curl -s -o /dev/null "$SERVER/" && return 0
      sleep 0.05
    done
    stop_server  # the port was taken: try another
  done
  echo "nginx did not start" >&2
  return 1
}
stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
}

# ---- mvctl session (one at a time) ----
MVCTL_PID=""
start_mvctl() {
  coproc MVCTL { MVLR_SERVER="$SERVER" exec "${MVCTL_BIN:-$BIN}/mvctl"; }
  MVCTL_PID=$MVCTL_PID
  exec {TO_MVCTL}>&"${MVCTL[1]}" {FROM_MVCTL}<&"${MVCTL[0]}"
  # Keep only our copies, so closing TO_MVCTL really ends mvctl's input.
  eval "exec ${MVCTL[1]}>&- ${MVCTL[0]}<&-"
  send '{"id":"root","cmd":"save_settings","args":{"patch":{"install_root":"'"$WORK/games"'","limit_mbps":0}}}'
  wait_line '"id":"root"'
}
stop_mvctl() {
  if [ -n "${MVCTL_PID:-}" ]; then
    exec {TO_MVCTL}>&- 2>/dev/null || true
    wait "$MVCTL_PID" 2>/dev/null || true
    exec {FROM_MVCTL}<&- 2>/dev/null || true
    MVCTL_PID=""
  fi
}
send() { printf '%s\n' "$1" >&"$TO_MVCTL"; }
# Reads lines until one contains the text; it is left in LINE.
wait_line() {
  while IFS= read -r LINE <&"$FROM_MVCTL"; do
    [[ "$LINE" == *"$1"* ]] && return 0
  done
  echo "mvctl ended before: $1" >&2
  return 1
}
install() { # id manifest force
  send '{"id":"i","cmd":"install","args":{"id":"'"$1"'","folder":"'"$1"'","channel":"live","manifest":"'"$2"'","force":'"$3"'}}'
  wait_line '"event":"mv-done"'
  [[ "$LINE" == *'"ok":true'* ]] || { echo "install failed: $LINE" >&2; return 1; }
}
