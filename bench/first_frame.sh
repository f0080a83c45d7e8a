#!/usr/bin/env bash
# Time from starting the program to its first rendered frame, offscreen, with
# a new home each run (a first start: no settings, no QML disk cache), and its
# resident memory one second after that frame. build/bench/bare_window is the
# yardstick: a bare Qt Quick Controls (Material) window of the same size.
# Usage: bench/first_frame.sh [runs] [program...]
#   QPA=xcb under xvfb-run (xvfb-run -a bench/first_frame.sh ...) measures on
#   an X server instead of offscreen.
#   with several programs the runs alternate between them, so a change of the
#   machine's load falls on all alike. Prints the median and range in ms.
#   Beside the time it prints the CPU time the program's threads had used
#   when the frame came (from /proc/<pid>/task/*/schedstat): on a loaded
#   machine the wall time is mostly waiting for a processor, the CPU time
#   much less so.
#   START=regular times a later start instead: each run's home first gets the
#   settings and database of an earlier start with the disclaimer accepted
#   (no QML disk cache, no shader cache), as most starts are; a program
#   without such settings (the bare window) ignores them.
set -euo pipefail
runs="${1:-10}"
shift || true
root="$(cd "$(dirname "$0")/.." && pwd)"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/bin/Quorvel")

# A home as an earlier start of the program leaves it, with the disclaimer
# accepted; made once, copied for each run.
seed=""
make_seed() {
  seed="$(mktemp -d)"
  chmod 700 "$seed"
  HOME="$seed" XDG_DATA_HOME="$seed/data" XDG_CONFIG_HOME="$seed/config" XDG_CACHE_HOME="$seed/cache" \
    XDG_RUNTIME_DIR="$seed" QT_QPA_PLATFORM=offscreen timeout 3 "$root/build/bin/Quorvel" >/dev/null 2>&1 || true
  local prefs="$seed/data/Quorvel/preferences.json"
  [ -f "$prefs" ] || { echo "no settings from a first start" >&2; exit 1; }
  # The settings hold the configuration as a JSON string, so its quotes are escaped.
  sed -i 's/\\"disclaimerAccepted\\":false/\\"disclaimerAccepted\\":true/' "$prefs"
  grep -q 'disclaimerAccepted\\":true' "$prefs" || { echo "cannot accept the disclaimer in $prefs" >&2; exit 1; }
  rm -rf "$seed/cache" "$seed/config"
}

# Nanoseconds on a processor of every live thread of process $1, in ms.
cpu_ms() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { print int(sum / 1000000) }'
}

one_run() {
  local program="$1" home start end pid line child rss cpu=0
  home="$(mktemp -d)"
  [ -z "$seed" ] || cp -a "$seed/." "$home/"
  mkfifo "$home/out"
  start=$(date +%s%N)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM="${QPA:-offscreen}" \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true" \
    timeout 20 "$program" >"$home/out" 2>&1 &
  pid=$!
  end=""
  exec 3<"$home/out"
  while IFS= read -r -u 3 line; do
    if [[ "$line" == *[Ff]"rame rendered"* ]]; then
      end=$(date +%s%N)
      child=$(pgrep -P "$pid" | head -1 || true)
      [ -z "$child" ] || cpu=$(cpu_ms "$child")
      break
    fi
  done
  # The pipe stays drained, so the program never blocks on its output.
  cat <&3 >/dev/null &
  sleep 1
  child=$(pgrep -P "$pid" | head -1 || true)
  rss=$(awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/${child:-0}/status" 2>/dev/null || echo 0)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec 3<&-
  rm -rf "$home"
  [ -n "$end" ] || { echo "no frame from $program" >&2; exit 1; }
  echo "$(((end - start) / 1000000)):${rss:-0}:${cpu:-0}"
}

[ "${START:-first}" != regular ] || make_seed
declare -A results memory cpus
for ((i = 0; i < runs; i++)); do
  for p in "${programs[@]}"; do
    IFS=: read -r ms mb cpu <<<"$(one_run "$p")"
    results[$p]+="$ms "
    memory[$p]+="$mb "
    cpus[$p]+="$cpu "
  done
done
for p in "${programs[@]}"; do
  # shellcheck disable=SC2086
  sorted=$(printf '%s\n' ${results[$p]} | sort -n)
  # shellcheck disable=SC2086
  rss=$(printf '%s\n' ${memory[$p]} | sort -n)
  # shellcheck disable=SC2086
  cpu=$(printf '%s\n' ${cpus[$p]} | sort -n)
  n=$(echo "$sorted" | wc -l)
  median=$(echo "$sorted" | sed -n "$(((n + 1) / 2))p")
  echo "$p: first frame median ${median} ms (min $(echo "$sorted" | head -1), max $(echo "$sorted" | tail -1), $n runs)," \
    "CPU until then median $(echo "$cpu" | sed -n "$(((n + 1) / 2))p") ms (min $(echo "$cpu" | head -1), max $(echo "$cpu" | tail -1))," \
    "RSS median $(echo "$rss" | sed -n "$(((n + 1) / 2))p") MB"
done
[ -z "$seed" ] || rm -rf "$seed"
