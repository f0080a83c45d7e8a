#!/usr/bin/env bash
# Time from starting a program to its window's first frame as the user sees
# it: the first frameSwapped of its Qt Quick window, taken inside the process
# by the frame clock (build/bench/frame_clock.so, loaded with LD_PRELOAD, so
# any build of the program can be timed alike). Each run has a new home (a
# first start: no settings, no QML disk cache); beside the time it prints
# the CPU time the process had used when the frame came (on a loaded machine
# the wall time is mostly waiting for a processor, the CPU time much less
# so) and the resident memory one second after the frame.
# build/bench/bare_window is the yardstick: a bare Qt Quick Controls
# (Material) window of the program's start size (680 x 580) with the same
# kind of first view (a header, a text, a button and a switch).
# Usage: bench/first_frame.sh [runs] [program...]
#   with several programs the runs alternate between them, so a change of the
#   machine's load falls on all alike. Prints the median and range in ms, and
#   for every program beside the bare window its ratio to the bare window:
#   the ratio of the medians and the median and range of the ratios of the
#   runs taken one after the other.
#   QPA=xcb runs the programs in a real window on an X server: the one in
#   DISPLAY, or else a new Xvfb (xvfb-run) with openbox as the window manager
#   (NO_WM=1: without). The default is offscreen.
#   START=regular times a later start instead: each run's home first gets the
#   settings and database of an earlier start with the disclaimer accepted
#   (no QML disk cache, no shader cache), as most starts are; a program
#   without such settings (the bare window) ignores them.
#   SHADERS=1 also counts the programs Mesa's software renderer compiled
#   before the first frame (build/bench/shader_count.so; under QPA=xcb only):
#   a figure the machine's load does not change.
#   LOG_LINE=1 also prints when the render loop first logged "frame
#   rendered" (what this tool timed before; under an X server that line comes
#   from an empty pass well before the window's first frame).
set -euo pipefail
runs="${1:-10}"
shift || true
root="$(cd "$(dirname "$0")/.." && pwd)"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/bin/Quorvel" "$root/build/bench/bare_window")
clock="$root/build/bench/frame_clock.so"
[ -f "$clock" ] || { echo "build the frame clock first: scripts/build frame_clock" >&2; exit 1; }
qpa="${QPA:-offscreen}"

wm=""
if [ "$qpa" = xcb ]; then
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$runs" "${programs[@]}"
  fi
  if [ -z "${NO_WM:-}" ] && command -v openbox >/dev/null && ! pgrep -u "$(id -u)" -x openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
  fi
fi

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

cleanup() {
  [ -z "$seed" ] || rm -rf "$seed"
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT

preload="$clock"
if [ -n "${SHADERS:-}" ]; then
  [ -f "$root/build/bench/shader_count.so" ] || { echo "build the counter first: scripts/build shader_count" >&2; exit 1; }
  preload="$clock:$root/build/bench/shader_count.so"
fi

# One start: prints "<ms to the first frame>:<RSS MB>:<CPU ms>:<ms to the log line or ->:<programs compiled or ->".
one_run() {
  local program="$1" home start end="" logged="-" shaders="-" pid line child rss cpu=0
  home="$(mktemp -d)"
  [ -z "$seed" ] || cp -a "$seed/." "$home/"
  mkfifo "$home/out"
  start=$(date +%s%N)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM="$qpa" QUORVEL_FRAME_CLOCK=first \
    timeout 20 env ${LOG_LINE:+QT_LOGGING_RULES=qt.scenegraph.time.renderloop=true} LD_PRELOAD="$preload" \
    "$program" >"$home/out" 2>&1 &
  pid=$!
  exec 3<"$home/out"
  while IFS= read -r -u 3 line; do
    if [ "$logged" = - ] && [[ "$line" == *[Ff]"rame rendered"* ]]; then
      logged=$((($(date +%s%N) - start) / 1000000))
    elif [[ "$line" == "shader count: "* ]]; then
      shaders=$(echo "$line" | awk '{ for (i = 1; i < NF; i++) if ($i == "modules") print $(i + 1) }')
    elif [[ "$line" == "frame clock: frame 1 at "* ]]; then
      read -r end cpu <<<"$(echo "$line" | awk '{ print $6, $8 }')"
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
  echo "$(((end - start) / 1000000)):${rss:-0}:${cpu:-0}:$logged:$shaders"
}

# "median (min-max)" of the numbers given.
summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
median() { summary "$@" | awk '{ print $1 }'; }

[ "${START:-first}" != regular ] || make_seed
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A results memory cpus logs compiles
for ((i = 0; i < runs; i++)); do
  for p in "${programs[@]}"; do
    # The clock now and then misses a window's first exposure (then it
    # never prints): that start is taken once more, and said so.
    out="$(one_run "$p")" || { echo "once more" >&2; out="$(one_run "$p")"; } || exit 1
    IFS=: read -r ms mb cpu logged compiled <<<"$out"
    results[$p]+="$ms "
    memory[$p]+="$mb "
    cpus[$p]+="$cpu "
    logs[$p]+="$logged "
    compiles[$p]+="$compiled "
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
bare=""
for p in "${programs[@]}"; do [ "$(basename "$p")" != bare_window ] || bare="$p"; done
for p in "${programs[@]}"; do
  # shellcheck disable=SC2086
  echo "$p ($qpa, ${START:-first} start, $runs runs): first frame $(summary ${results[$p]}) ms," \
    "CPU until then $(summary ${cpus[$p]}) ms, RSS $(median ${memory[$p]}) MB"
  # shellcheck disable=SC2086
  [ -z "${LOG_LINE:-}" ] || echo "  first \"frame rendered\" log line: $(summary ${logs[$p]}) ms"
  # shellcheck disable=SC2086
  [ -z "${SHADERS:-}" ] || echo "  programs the software renderer compiled before it: $(summary ${compiles[$p]})"
  if [ -n "$bare" ] && [ "$p" != "$bare" ]; then
    # shellcheck disable=SC2206
    mine=(${results[$p]}) theirs=(${results[$bare]}) cmine=(${cpus[$p]}) ctheirs=(${cpus[$bare]})
    ratios=() cratios=()
    for ((i = 0; i < runs; i++)); do
      ratios+=("$(awk -v a="${mine[$i]}" -v b="${theirs[$i]}" 'BEGIN { printf "%.2f", a / b }')")
      cratios+=("$(awk -v a="${cmine[$i]}" -v b="${ctheirs[$i]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
    done
    # shellcheck disable=SC2086
    echo "  against the bare window: ratio of the medians" \
      "$(awk -v a="$(median ${results[$p]})" -v b="$(median ${results[$bare]})" 'BEGIN { printf "%.2f", a / b }'), ratio per run $(summary "${ratios[@]}"); CPU ratio per run $(summary "${cratios[@]}")"
  fi
done
