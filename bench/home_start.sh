#!/usr/bin/env bash
# One start of the program (offscreen, the stand-in core, automatic start on)
# over a home of the given kind, until the proxy carries a request: the
# seconds from launch until then, and the process's CPU time and peak
# resident memory (VmHWM) at that moment. Each run makes a new home.
# Usage: bench/home_start.sh [program] [kind] [runs]
#   kind: fresh   one profile that sends everything DIRECT
#         wide:N  that profile with N more top-level keys ("x-key-<i>: <i>")
#         lists   beside it 30 profiles, each with a set and a map of 9,999
#                 group names of 90 characters (just under the bound of one
#                 value, 1.9 MB a profile)
#         labels  beside it 4 profiles whose labels are 15.5 M characters
# Prints one line a run: seconds, CPU seconds, peak MB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/bin/Quorvel}"
kind="${2:-fresh}"
runs="${3:-3}"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The profiles table of the stored format; the program adds the others.
profiles_table='CREATE TABLE profiles (id INTEGER NOT NULL, label TEXT NOT NULL, current_group_name TEXT NULL, url TEXT NOT NULL, last_update_date INTEGER NULL, overwrite_type TEXT NOT NULL, script_id INTEGER NULL, auto_update_duration_millis INTEGER NOT NULL, subscription_info TEXT NULL, auto_update INTEGER NOT NULL CHECK ("auto_update" IN (0, 1)), selected_map TEXT NOT NULL, unfold_set TEXT NOT NULL, "order" INTEGER NULL, PRIMARY KEY (id));'
insert='INSERT INTO profiles (id, label, url, overwrite_type, auto_update_duration_millis, auto_update, selected_map, unfold_set, "order")'
names='(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 9999) SELECT %s FROM r)'

make_home() {
  local dir="$1" port="$2" home="$1/data/Quorvel" sql
  mkdir -p "$home/profiles"
  printf '{"version": 1, "config": %s}\n' "$(jq -Rn --arg p "$port" '{currentProfileId: 1, appSettingProps: {disclaimerAccepted: true, autoRun: true, silentLaunch: true, dashboardWidgets: []}, patchClashConfig: {"mixed-port": ($p | tonumber)}} | tojson')" >"$home/preferences.json"
  case "$kind" in
    wide:*) seq 0 $((${kind#wide:} - 1)) | awk '{print "x-key-" $1 ": " $1}' >"$home/profiles/1.yaml" ;;
  esac
  printf 'proxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n' >>"$home/profiles/1.yaml"
  sql="$profiles_table $insert VALUES (1, 'Direct', '', 'standard', 0, 0, '{}', '[]', 0);"
  case "$kind" in
    lists)
      sql+="WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 30) $insert SELECT 100 + n, 'P' || n, '', 'standard', 0, 0, '{}', '[]', n FROM r;"
      sql+="UPDATE profiles SET unfold_set = $(printf "$names" "json_group_array(printf('%090d', n))"), selected_map = $(printf "$names" "json_group_object(printf('%090d', n), 'n')") WHERE id > 100;"
      ;;
    labels)
      sql+="WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 4) $insert SELECT 100 + n, printf('%.*c', 16252928, 'x'), '', 'standard', 0, 0, '{}', '[]', n FROM r;"
      ;;
  esac
  sqlite3 "$home/database.sqlite" "$sql"
}

one_run() {
  local dir port pid started now ticks hwm cpu
  dir="$(mktemp -d)"
  port="$(free_port)"
  make_home "$dir" "$port"
  python3 -u -m http.server --bind 127.0.0.1 0 --directory "$dir" >"$dir/http.log" 2>&1 &
  local server=$!
  local server_port=""
  for _ in $(seq 50); do
    server_port="$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$dir/http.log" 2>/dev/null | head -1 || true)"
    [ -n "$server_port" ] && break
    sleep 0.1
  done
  started="$(date +%s.%N)"
  env HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    XDG_STATE_HOME="$dir/state" QUORVEL_NETSETUP_STATE="$dir/netsetup.json" QT_QPA_PLATFORM=offscreen \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus" XDG_CURRENT_DESKTOP= "$program" >"$dir/out" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    if curl -s -m 2 -x "http://127.0.0.1:$port" "http://127.0.0.1:$server_port/http.log" >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  now="$(date +%s.%N)"
  ticks="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
  hwm="$(awk '/^VmHWM:/ {print int($2 / 1024)}' "/proc/$pid/status")"
  cpu="$(echo "scale=2; $ticks / $(getconf CLK_TCK)" | bc)"
  printf '%.2f s, %s CPU-s, %s MB\n' "$(echo "$now - $started" | bc)" "$cpu" "$hwm"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  kill "$server"
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}

for _ in $(seq "$runs"); do
  one_run
done
