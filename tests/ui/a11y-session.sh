#!/usr/bin/env bash
# Runs COMMAND inside a private accessibility session, so a test can find the
# window's controls by accessible name and role through AT-SPI, as a screen
# reader does:
#   tests/ui/a11y-session.sh COMMAND [ARGS...]
# Starts its own Xvfb display, session bus, accessibility bus and registry,
# and exports QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 for the program COMMAND
# starts. Needs: xvfb, dbus, at-spi2-core.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${A11Y_SESSION_INNER:-}" ]; then
  export A11Y_SESSION_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
scratch=$(mktemp -d)
pids=()
a11y_pids=()
stop_accessibility() {
  for pid in "${a11y_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${a11y_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  a11y_pids=()
}
cleanup() {
  stop_accessibility
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
# The accessibility bus keeps its socket in the runtime folder, the home's
# cache when none is set, where sessions side by side would meet.
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
trap cleanup EXIT

# Waits (up to five minutes, the tests' ceiling for any awaited event, which
# a loaded machine may need) for a condition; the session is unusable without
# it.
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "a11y-session: $what did not come up" >&2
  exit 3
}

Xvfb -displayfd 4 -screen 0 1440x900x24 -nolisten tcp 4>"$scratch/display" >/dev/null 2>&1 &
pids+=($!)
wait_until "the virtual display" test -s "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"

# On a loaded machine the bus launcher or the registry may give up waiting
# for a D-Bus reply and exit, and the registry may fall back to a socket
# another session owns: a bring-up whose daemon died is torn down and started
# again, within the same ceiling.
all_alive() {
  local pid
  for pid in "${a11y_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
}
# Waits for a condition while every daemon of this bring-up lives.
wait_alive() {
  local deadline=$1
  shift
  while [ $SECONDS -lt "$deadline" ]; do
    if "$@"; then return 0; fi
    all_alive || return 1
    sleep 0.1
  done
  return 1
}
# Asked only once the launcher owns its name: a call to a name nobody owns
# makes the session bus start a launcher of its own, whose socket ours would
# then take over and remove when it goes.
bus_address() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true || return 1
  a11y_address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null) || return 1
  a11y_address=${a11y_address//[[:space:]]/}
  [ -n "$a11y_address" ]
}
registry_up() {
  dbus-send --bus="$a11y_address" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null | grep -q true
}
start_accessibility() {
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    a11y_pids+=($!)
    if wait_alive "$deadline" bus_address; then
      # A program that starts before the registry answers is never listed on
      # the accessibility bus, and a client that does fails.
      /usr/libexec/at-spi2-registryd >/dev/null 2>&1 &
      a11y_pids+=($!)
      if wait_alive "$deadline" registry_up; then return 0; fi
    fi
    stop_accessibility
    echo "a11y-session: the accessibility bus or registry exited; starting them again" >&2
    sleep 1
  done
  echo "a11y-session: the accessibility bus and registry did not come up" >&2
  exit 3
}
start_accessibility

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
set +e
"$@"
rc=$?
set -e
exit $rc
