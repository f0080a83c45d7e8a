#!/bin/sh
# Installs or removes the privileged helper; run as root (the client runs it
# through pkexec). Shipped in the bundle as Contents/Resources/tun-helper-install.
#
#   tun-helper-install install <Quorvel.app> <install dir> <socket path> <unit dir> <auto|none>
#   tun-helper-install remove  <install dir> <socket path> <unit dir> <auto|none>
#
# With systemd (and "auto") the helper is started on demand by a socket unit;
# otherwise it is started here and its process id kept beside the bundle.
# The core runs under the helper as the system user "quorvel-core" (made here
# when missing, without a login or home of its own), confined to
# /var/lib/quorvel-tun/<uid of the client>.
set -eu
name=com.quorvel.client.tun-helper
core_user=quorvel-core

ensure_core_user() {
  if ! getent passwd "$core_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$core_user"
  fi
}

uses_systemd() {
  [ "$1" = auto ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1
}

stop_started() {
  pidfile="$1/$name.pid"
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  fi
}

case "${1:-}" in
install)
  [ $# -eq 6 ] || { echo "usage: $0 install <app> <dir> <socket> <unit dir> <auto|none>" >&2; exit 2; }
  source=$2; dir=$3; socket=$4; units=$5; mode=$6
  mkdir -p "$dir"
  ensure_core_user
  stop_started "$dir"
  rm -rf "$dir/Quorvel.app.new"
  cp -a "$source" "$dir/Quorvel.app.new"
  chown -R 0:0 "$dir/Quorvel.app.new"
  chmod -R go-w "$dir/Quorvel.app.new"
  rm -rf "$dir/Quorvel.app"
  mv "$dir/Quorvel.app.new" "$dir/Quorvel.app"
  helper="$dir/Quorvel.app/Contents/Library/LaunchServices/$name"
  if uses_systemd "$mode"; then
    mkdir -p "$units"
    cat > "$units/$name.socket" <<UNIT
[Unit]
Description=Quorvel privileged helper socket

[Socket]
ListenStream=$socket
SocketMode=0666

[Install]
WantedBy=sockets.target
UNIT
    cat > "$units/$name.service" <<UNIT
[Unit]
Description=Quorvel privileged helper
Requires=$name.socket

[Service]
ExecStart=$helper --socket $socket --core-user $core_user
UNIT
    systemctl daemon-reload
    systemctl enable --now "$name.socket"
  else
    nohup "$helper" --socket "$socket" --core-user "$core_user" >/dev/null 2>&1 &
    echo $! > "$dir/$name.pid"
    i=0
    while [ ! -S "$socket" ] && [ $i -lt 100 ]; do
      kill -0 "$(cat "$dir/$name.pid")" 2>/dev/null || { echo "the helper did not start" >&2; exit 1; }
      sleep 0.05; i=$((i + 1))
    done
    [ -S "$socket" ] || { echo "the helper did not open its socket" >&2; exit 1; }
  fi
  ;;
remove)
  [ $# -eq 5 ] || { echo "usage: $0 remove <dir> <socket> <unit dir> <auto|none>" >&2; exit 2; }
  dir=$2; socket=$3; units=$4; mode=$5
  if uses_systemd "$mode" && [ -f "$units/$name.socket" ]; then
    systemctl disable --now "$name.socket" || true
    systemctl stop "$name.service" || true
    rm -f "$units/$name.socket" "$units/$name.service"
    systemctl daemon-reload
  fi
  stop_started "$dir"
  rm -rf "$dir/Quorvel.app"
  rm -f "$socket"
  ;;
*)
  echo "usage: $0 install|remove ..." >&2
  exit 2
  ;;
esac
