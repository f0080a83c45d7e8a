#!/usr/bin/env bash
# Memory of the program on the proxies page with a large profile, against a
# bare window. build/bin/quorvel_screenshots with QUORVEL_MEMORY_PROBE set is
# the program itself (over a new home and the stand-in core) that adds a
# profile of <nodes> nodes and <rules> rules, shows the proxies page and
# stays there; its resident memory is read two seconds after the page is
# shown. build/bench/bare_window is the yardstick, read one second after it
# starts. The runs alternate between the two.
# Usage: bench/proxies_memory.sh [runs] [nodes] [rules]
#   EVERY_PAGE=1 reads the memory after the program has then visited every
#   page once and come back to the proxies page.
#   HEAPTRACK=<file prefix> records one run of the program under heaptrack
#   instead, ended two seconds after the page is shown; then
#   `heaptrack_print --print-leaks 1 <file>.zst` names what holds the heap on
#   the page (as "leaked") and the peak consumers of the whole run.
set -euo pipefail
runs="${1:-3}"
nodes="${2:-1000}"
rules="${3:-5000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
probe="$root/build/bin/quorvel_screenshots"
bare="$root/build/bench/bare_window"

wanted="proxies page shown"
[ -z "${EVERY_PAGE:-}" ] || wanted="every page visited"

rss_of() { awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$1/status" 2>/dev/null || echo 0; }

# Runs the program in a new home; prints its RSS in MB once the page is shown.
probe_run() {
  local home pid line rss="" child
  home="$(mktemp -d)"
  mkdir -m 700 "$home/run"
  mkfifo "$home/out"
  env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    QUORVEL_SCREENSHOTS_DIR="$home/shots" QUORVEL_MEMORY_PROBE="$nodes,$rules" \
    QUORVEL_MEMORY_PROBE_SECONDS=5 ${EVERY_PAGE:+QUORVEL_MEMORY_PROBE_EVERY_PAGE=1} \
    timeout 90 ${HEAPTRACK:+heaptrack -o "$HEAPTRACK"} "$probe" >"$home/out" 2>&1 &
  pid=$!
  exec 3<"$home/out"
  while IFS= read -r -u 3 line; do
    [[ "$line" == "heaptrack "* || "$line" == *"memory probe"* ]] && echo "$line" >&2
    if [[ "$line" == *"memory probe: $wanted"* ]]; then
      sleep 2
      child=$(pgrep -f -n -- "^$probe" || true)
      rss=$(rss_of "${child:-0}")
      # Under heaptrack the program is ended here, without its clean-up, so
      # what the heap still holds ("leaked") is the heap on the page.
      [ -z "${HEAPTRACK:-}" ] || kill -KILL "${child:-0}" 2>/dev/null || true
      break
    fi
  done
  cat <&3 >/dev/null
  wait "$pid" 2>/dev/null || true
  exec 3<&-
  rm -rf "$home"
  [ -n "$rss" ] || { echo "the proxies page was not shown" >&2; exit 1; }
  echo "$rss"
}

bare_run() {
  local home pid rss child
  home="$(mktemp -d)"
  HOME="$home" XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen timeout 20 "$bare" >/dev/null 2>&1 &
  pid=$!
  sleep 1
  child=$(pgrep -P "$pid" | head -1 || true)
  rss=$(rss_of "${child:-0}")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "$rss"
}

if [ -n "${HEAPTRACK:-}" ]; then
  probe_run
  exit 0
fi
program="" yardstick=""
for ((i = 0; i < runs; i++)); do
  program+="$(probe_run) "
  yardstick+="$(bare_run) "
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
# shellcheck disable=SC2086
echo "proxies page${EVERY_PAGE:+ after every page}, $nodes nodes / $rules rules: RSS median $(median $program) MB (runs: $program)"
# shellcheck disable=SC2086
echo "bare window: RSS median $(median $yardstick) MB (runs: $yardstick)"
