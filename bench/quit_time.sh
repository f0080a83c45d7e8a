#!/usr/bin/env bash
# Time from the quit request (SIGTERM, the runner's termination request) to
# the end of the process, with the proxy running and <connections> live
# connections held through its mixed port, offscreen. The exit sequence
# clears the system proxy through the stand-in networksetup (set at start:
# eleven commands for the one service) and stops the core. Each round is a new home with one
# profile of a direct node that autoRun starts; prints one line per round.
# With QUIT_WINDOWED=1 the program runs on the X display in DISPLAY (a window
# manager running there) and quits by Ctrl+Q sent to its window with xdotool,
# the path a user takes. The program is this script's child, so its end is
# the moment it exits: a process left to the system's init may be reaped
# seconds later, which a `kill -0` loop would count as quitting time.
# Needs sqlite3 (like idle_cpu.sh), and xdotool when windowed. Usage:
#   bench/quit_time.sh [connections=5000] [rounds=3] [program]
set -euo pipefail
connections="${1:-5000}"
rounds="${2:-3}"
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${3:-$root/build/bin/Quorvel}"
platform=offscreen
[ -n "${QUIT_WINDOWED:-}" ] && platform=xcb
holder="$root/build/bench/hold_connections"

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

one_round() {
  local home port pid hold_pid t0 t1 opened
  home="$(mktemp -d)"
  port="$(free_port)"
  mkdir -p "$home/run" "$home/data/Quorvel/profiles"
  chmod 700 "$home/run"
  local envs=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" XDG_CURRENT_DESKTOP= QT_QPA_PLATFORM="$platform")
  # A first run makes the database.
  printf '%s\n' '{"version":1,"config":"{\"appSettingProps\":{\"disclaimerAccepted\":true}}"}' \
    >"$home/data/Quorvel/preferences.json"
  env "${envs[@]}" timeout 5 "$program" >/dev/null 2>&1 || true
  printf '%s\n' 'mode: rule' 'proxies:' '  - {name: a, type: direct}' 'proxy-groups:' \
    '  - {name: Proxy, type: select, proxies: [a, DIRECT]}' 'rules:' '  - MATCH,Proxy' \
    >"$home/data/Quorvel/profiles/1.yaml"
  sqlite3 "$home/data/Quorvel/database.sqlite" "INSERT INTO profiles (id, label, url, overwrite_type,
    auto_update_duration_millis, auto_update, selected_map, unfold_set) VALUES (1, 'bench', '', 'standard', 86400000, 0, '{}', '[]');"
  printf '{"version":1,"config":"{\\"currentProfileId\\":1,\\"patchClashConfig\\":{\\"mixed-port\\":%d},\\"appSettingProps\\":{\\"disclaimerAccepted\\":true,\\"autoRun\\":true}}"}\n' \
    "$port" >"$home/data/Quorvel/preferences.json"

  env "${envs[@]}" "$program" >"$home/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended before its proxy ran" >&2; return 1; }
    sleep 0.1
  done
  mkfifo "$home/hold"
  "$holder" "$port" "$connections" <"$home/hold" >"$home/held" &
  hold_pid=$!
  exec 4>"$home/hold"
  for _ in $(seq 1 600); do
    grep -q opened "$home/held" && break
    sleep 0.1
  done
  opened="$(awk '{print $2}' "$home/held")"
  sleep 1 # the client has seen them (the connections page is not open: nothing polls)
  local window=""
  if [ "$platform" = xcb ]; then
    for _ in $(seq 1 300); do
      window="$(xdotool search --onlyvisible --pid "$pid" --name '^Quorvel$' 2>/dev/null | head -1)" && [ -n "$window" ] && break
      sleep 0.1
    done
    [ -n "$window" ] || { echo "no window to quit through" >&2; return 1; }
    xdotool windowactivate --sync "$window"
  fi
  t0=$(date +%s.%N)
  if [ -n "$window" ]; then
    xdotool key --clearmodifiers ctrl+q
  else
    kill -TERM "$pid"
  fi
  wait "$pid" || true
  t1=$(date +%s.%N)
  exec 4>&-
  wait "$hold_pid" 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" -v n="$opened" -v w="$connections" \
    -v how="$([ -n "$window" ] && echo "Ctrl+Q, windowed" || echo SIGTERM)" \
    'BEGIN { printf "quit (%s) with %d live connections (of %d asked): %.3f s\n", how, n, w, b - a }'
  [ -n "${KEEP_HOME:-}" ] && echo "home: $home" || rm -rf "$home"
}

for _ in $(seq 1 "$rounds"); do one_round; done
