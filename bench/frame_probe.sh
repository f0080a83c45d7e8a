#!/usr/bin/env bash
# The program as a user meets it, in a real window under Xvfb (with a window
# manager when openbox is installed), against the bare window in the same
# run: runs alternate between the programs given and build/bench/bare_window,
# each in a new home. The programs are the screenshot tool
# (build/bin/quorvel_screenshots: the program itself) with its frame probe
# (src/runner/screenshots/frame_probe.h), timed by the window's own frames:
#   editor [MB]     a configuration of MB (default 5) opened in the code
#                   editor, scrolled, typed in, searched, jumped through, and
#                   the preview: the longest gap between frames per step,
#                   while a speck moves at every frame; the bare window
#                   carries the same speck over the same span.
#   editor-flow [MB] the same with the configuration in flow style as many
#                   subscriptions write it (a node a line, the group's 1,000
#                   members on one long line) in the window's start size
#                   (680 x 580).
#   delays [nodes]  a delay test of a group of nodes (default 500) on the
#                   proxies page: UI-thread and process CPU per result; the
#                   bare window's idle CPU beside it. `500,half`: every
#                   other node a proxy that never answers (half the results
#                   time out, after 5 s each).
#   (editor steps also print the UI thread's longest single step in CPU,
#   and the drawing thread's longest frame in CPU.)
#   idle [seconds]  the dashboard with the proxy running, left alone: frames
#                   per second and CPU (default 20 s); the bare window idle.
# Usage: bench/frame_probe.sh <editor|editor-flow|delays|idle> [runs=5] [argument|-] [programs...]
# QUORVEL_FRAME_PROBE_CLOCK=1 also prints when each step's longest gap and
# longest UI-thread step ended (CLOCK_MONOTONIC, the clock of `perf record -k
# CLOCK_MONOTONIC`), to find them in a profile, and every UI-thread step over
# 10 ms as it ends; the editor's step prints when its first frames came.
# SHADERS=1 also counts, per step, the programs Mesa's software renderer
# compiled during it (build/bench/shader_count.so; a compile is a stall of
# the render thread of several to 25 ms), printed after the step's longest
# gap as "the renderer compiled <n> programs".
# Already inside an X server (DISPLAY set) it uses that one.
set -euo pipefail
scene="${1:?editor, editor-flow, delays or idle}"
runs="${2:-5}"
argument="${3:--}"
root="$(cd "$(dirname "$0")/.." && pwd)"
shift $(($# < 3 ? $# : 3))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/bin/quorvel_screenshots")
bare="$root/build/bench/bare_window"
[ "$argument" != "-" ] || argument=""
counter=""
if [ -n "${SHADERS:-}" ]; then
  counter="$root/build/bench/shader_count.so"
  [ -f "$counter" ] || { echo "build the counter first: scripts/build shader_count" >&2; exit 1; }
fi

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$scene" "$runs" "${argument:--}" "${programs[@]}"
fi
wm=""
if command -v openbox >/dev/null && [ -z "${NO_WM:-}" ]; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi
cleanup() { [ -z "$wm" ] || kill "$wm" 2>/dev/null || true; }
trap cleanup EXIT

# Runs one program in a new home; prints its probe's lines.
run_in_home() {
  local home
  home="$(mktemp -d)"
  mkdir -m 700 "$home/run"
  env -i PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    QUORVEL_SCREENSHOTS_DIR="$home/shots" QUORVEL_FRAME_PROBE="$1" ${QUORVEL_FRAME_PROBE_SETTLE:+QUORVEL_FRAME_PROBE_SETTLE=$QUORVEL_FRAME_PROBE_SETTLE} \
    ${QUORVEL_FRAME_PROBE_CLOCK:+QUORVEL_FRAME_PROBE_CLOCK=1} \
    ${counter:+LD_PRELOAD=$counter QUORVEL_FRAME_PROBE_SHADERS=1} \
    timeout 300 "${@:2}" 2>&1 | grep -E "^(frame probe|shader count):" | grep -v "frame probe: done" | count_compiles || true
  rm -rf "$home"
}

# The counter's lines (cumulative) turned into a count per step: from the
# probe's "a step began" to the step's longest gap.
count_compiles() {
  awk '/^shader count: / { for (i = 1; i < NF; i++) if ($i == "modules") n = $(i + 1); next }
       /^frame probe: a step began/ { began = n + 0; marked = 1; next }
       { print }
       marked && /: longest gap [0-9.]+ ms over / {
         step = $0; sub(/^frame probe: /, "", step); sub(/: longest gap .*/, "", step)
         printf "frame probe: %s: the renderer compiled %d programs\n", step, n - began
       }'
}

# The pointer rests outside the window: Qt Quick walks the items under a
# pointer resting over the window at every frame (its hover), at a cost that
# depends on where the window happens to be placed, which is not the
# program's.
if [ "$scene" = delays ] && command -v xdotool >/dev/null; then
  xdotool mousemove 0 0 || true
fi
for run in $(seq 1 "$runs"); do
  for program in "${programs[@]}"; do
    echo "run $run: $program"
    out="$(run_in_home "$scene${argument:+,$argument}" "$program")"
    echo "$out" | sed 's/^/  /'
    case "$scene" in
    editor | editor-flow)
      # The bare window over the span of the steps the program measured.
      span=$(echo "$out" | awk '/longest gap/ { for (i = 1; i <= NF; i++) if ($i == "over") s += $(i + 1) } END { printf "%d", s }')
      [ "${span:-0}" -gt 0 ] || span=5000
      echo "run $run: bare window"
      run_in_home "pacer,$span" "$bare" | sed 's/^/  /'
      ;;
    delays)
      echo "run $run: bare window"
      run_in_home "idle,5" "$bare" | sed 's/^/  /'
      ;;
    idle)
      echo "run $run: bare window"
      run_in_home "idle,${argument:-20}" "$bare" | sed 's/^/  /'
      ;;
    esac
  done
done
