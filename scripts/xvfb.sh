# shellcheck shell=bash
# Sourced by the scripts and tests that need a display: start_xvfb starts Xvfb,
# waits until it accepts connections and exports DISPLAY; stop_xvfb stops it.
#
# Xvfb picks a free display number itself and writes it to the -displayfd pipe
# only once it is ready for clients, so readiness is known rather than guessed.
# When it does not become ready, start_xvfb prints why and returns 1.

XVFB_PID=""
XVFB_LOG=""

start_xvfb() {  # start_xvfb [timeout seconds, default 60]
  local timeout="${1:-60}" number="" fd
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed (Debian package xvfb)" >&2; return 1; }
  XVFB_LOG="$(mktemp "${TMPDIR:-/tmp}/vexamo-xvfb.XXXXXX")"
  # -noreset: no server reset when the last client goes, so a program started
  # right after another one never meets a server in the middle of a reset.
  exec {fd}< <(exec Xvfb -displayfd 1 -noreset -screen 0 1024x768x24 -nolisten tcp 2>"$XVFB_LOG")
  XVFB_PID=$!
  if ! read -r -t "$timeout" -u "$fd" number || ! [[ "$number" =~ ^[0-9]+$ ]]; then
    exec {fd}<&-
    if kill -0 "$XVFB_PID" 2>/dev/null; then
      echo "Xvfb did not become ready within ${timeout} s; its messages:" >&2
    else
      echo "Xvfb ended before it was ready; its messages:" >&2
    fi
    sed 's/^/  /' "$XVFB_LOG" >&2
    stop_xvfb
    return 1
  fi
  exec {fd}<&-
  export DISPLAY=":$number"
}

stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    # The process substitution is not a child that wait knows; wait for it to
    # go, and kill it outright if it has not after 10 s.
    local _
    for _ in $(seq 1 200); do kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
  [ -n "$XVFB_LOG" ] && rm -f "$XVFB_LOG"
  XVFB_LOG=""
}
