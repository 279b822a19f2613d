#!/bin/sh
# Stands in for systemctl in the package test's scratch root, where systemd does not run. It
# records each call in /run/stand-in/calls and does what the running systemd would do for the
# registry's units: `start` of the socket listens where ListenStream= says (SocketMode=, and
# its folder made) and starts ExecStart= with that socket on the first connection; `stop` ends
# the daemon and removes the socket (RemoveOnStop=); `is-active` says whether it runs. Verbs
# that work on unit files alone (preset, is-enabled, enable, ...) go to the real systemctl;
# the other verbs that need a running systemd succeed and do nothing.
set -u
state=/run/stand-in
units=/lib/systemd/system
mkdir -p "$state"
echo "$*" | sed 's/--[a-z]*//g; s/  */ /g; s/^ //' >>"$state/calls"

# Whether the daemon runs (a zombie does not count).
daemon_alive() {
  [ -s "$state/daemon.pid" ] &&
    case "$(sed 's/.*) //; s/ .*//' "/proc/$(cat "$state/daemon.pid")/stat" 2>/dev/null)" in "" | Z) false ;; esac
}
value_of() { sed -n "s/^$2=//p" "$units/$1" | tail -n 1; }

verb=""
for word in "$@"; do
  case "$word" in -*) ;; *) verb=$word; break ;; esac
done
case "$verb" in
  daemon-reload | daemon-reexec | reload | try-restart | reload-or-restart | try-reload-or-restart | reset-failed) ;;
  is-active) daemon_alive ;;
  start | restart)
    case "$*" in *quenda-registryd.socket*) ;; *) exit 0 ;; esac
    daemon_alive && exit 0
    path=$(value_of quenda-registryd.socket ListenStream)
    mkdir -p -m "$(value_of quenda-registryd.socket DirectoryMode)" "$(dirname "$path")"
    # shellcheck disable=SC2046  # ExecStart= is a command line
    setsid systemd-socket-activate -l "$path" $(value_of quenda-registryd.service ExecStart) \
      >"$state/daemon.log" 2>&1 </dev/null &
    echo $! >"$state/daemon.pid"
    tries=0
    until [ -S "$path" ] || [ "$tries" -ge 100 ]; do
      sleep 0.05
      tries=$((tries + 1))
    done
    chmod "$(value_of quenda-registryd.socket SocketMode)" "$path" ;;
  stop)
    case "$*" in *quenda-registryd.*) ;; *) exit 0 ;; esac
    if [ -s "$state/daemon.pid" ]; then
      pid=$(cat "$state/daemon.pid")
      kill "$pid" 2>/dev/null
      tries=0
      while daemon_alive && [ "$tries" -lt 200 ]; do
        sleep 0.05
        tries=$((tries + 1))
      done
      rm -f "$state/daemon.pid" "$(value_of quenda-registryd.socket ListenStream)"
    fi ;;
  *) exec /bin/systemctl "$@" ;;
esac
exit 0
