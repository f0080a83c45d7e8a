#!/usr/bin/env bash
# CPU of the interface process while it sits idle on the dashboard, offscreen,
# with a new home (a first start: the default cards, the stand-in core
# started and connected). Waits for the first frame, lets the start-up settle,
# then measures for a while; prints the CPU in % of one core (user + system,
# the process's threads together, render threads included) and how many
# frames reached the window meanwhile (frameSwapped, counted by the frame
# clock build/bench/frame_clock.so loaded with LD_PRELOAD). An idle window
# renders nothing.
# --accepted starts from a home whose settings already accept the disclaimer
# (preferences.json in the data directory, as a user past the first start
# has it), so the dashboard is measured without the dialog over it.
# QPA=xcb runs it in a real window on the X server in DISPLAY (with a window
# manager there, as a user has it) instead of offscreen.
# --running also stores a profile and starts the proxy at launch (autoRun),
# so its run time ticks.
# Usage: bench/idle_cpu.sh [--accepted|--running] [seconds=10] [settle=8] [program]
set -euo pipefail
accepted=0
running=0
case "${1:-}" in
--accepted) accepted=1; shift ;;
--running) accepted=1; running=1; shift ;;
esac
seconds="${1:-10}"
settle="${2:-8}"
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${3:-$root/build/bin/Quorvel}"
home="$(mktemp -d)"
log="$home/out.log"
mkdir -p "$home/run"
chmod 700 "$home/run"
if [ "$accepted" = 1 ]; then
  # The settings store keeps the configuration as JSON text inside the file.
  mkdir -p "$home/data/Quorvel"
  printf '%s\n' '{"version":1,"config":"{\"appSettingProps\":{\"disclaimerAccepted\":true}}"}' \
    >"$home/data/Quorvel/preferences.json"
  if [ "$running" = 1 ]; then
    # A first run makes the database; then a profile of one direct node is
    # stored as current and autoRun starts the proxy at launch, so the run
    # time ticks every second (needs the sqlite3 command).
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
      XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen timeout 5 "$program" >/dev/null 2>&1 || true
    mkdir -p "$home/data/Quorvel/profiles"
    # A port free now: a fixed one may be held by another program on the
    # machine, and the proxy would not start.
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '%s\n' "mixed-port: $port" 'mode: rule' 'proxies:' '  - {name: a, type: direct}' 'proxy-groups:' \
      '  - {name: Proxy, type: select, proxies: [a, DIRECT]}' 'rules:' '  - MATCH,Proxy' \
      >"$home/data/Quorvel/profiles/1.yaml"
    sqlite3 "$home/data/Quorvel/database.sqlite" "INSERT INTO profiles (id, label, url, overwrite_type,
      auto_update_duration_millis, auto_update, selected_map, unfold_set) VALUES (1, 'bench', '', 'standard', 86400000, 0, '{}', '[]');"
    # The settings' own mixed port overrides the profile's, so the free
    # port goes there too.
    printf '{"version":1,"config":"{\\"currentProfileId\\":1,\\"patchClashConfig\\":{\\"mixed-port\\":%d},\\"appSettingProps\\":{\\"disclaimerAccepted\\":true,\\"autoRun\\":true}}"}\n' \
      "$port" >"$home/data/Quorvel/preferences.json"
  fi
fi
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM="${QPA:-offscreen}" QUORVEL_FRAME_CLOCK=every \
  LD_PRELOAD="$root/build/bench/frame_clock.so" "$program" >"$log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

for _ in $(seq 1 200); do
  grep -q "^frame clock: " "$log" && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended before its first frame" >&2; exit 1; }
  sleep 0.1
done
grep -q "^frame clock: " "$log" || { echo "no frame within 20 s" >&2; exit 1; }
sleep "$settle"

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
frames_before=$(grep -c "^frame clock: " "$log" || true)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
frames_after=$(grep -c "^frame clock: " "$log" || true)
if [ "$running" = 1 ] && [ "$((frames_after - frames_before))" = 0 ]; then
  echo "no frame while measured: the proxy did not start (its run time would tick)" >&2
fi
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v f=$((frames_after - frames_before)) \
  -v what="$([ "$running" = 1 ] && echo "proxy running" || { [ "$accepted" = 1 ] && echo "disclaimer accepted" || echo "first start"; })" \
  'BEGIN { printf "idle dashboard (%s): CPU %.1f %% of one core over %d s, %d frames rendered\n", what, 100 * d / (hz * s), s, f }'
