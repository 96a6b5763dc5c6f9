#!/usr/bin/env bash
# CPU the program uses while it plays the built-in start preview ("myfont1",
# three frames) under Xvfb: stages the program with the bundled catalogue, waits
# for the main window, then reads the process's CPU time over SECONDS seconds.
#   bench/preview_cpu.sh [BUILD_DIR] [SECONDS]      (BUILD_DIR default build/release)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
SPAN="${2:-10}"
STAGE="$(mktemp -d)"
XPID=""; APID=""
cleanup() {
  [ -n "$APID" ] && kill "$APID" 2>/dev/null && wait "$APID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null && wait "$XPID" 2>/dev/null || true
  rm -rf "$STAGE"
}
trap cleanup EXIT
mkdir -p "$STAGE/image" "$STAGE/Skins"
cp "$BUILD/app/vexamo" "$STAGE/"
cp "$ROOT/data/EmoticonsList.dat" "$ROOT/data/Config.ini" "$STAGE/"
N=110
while [ -e "/tmp/.X$N-lock" ] || [ -e "/tmp/.X11-unix/X$N" ]; do N=$((N + 1)); done
export DISPLAY=":$N"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
(cd "$STAGE" && exec ./vexamo) 2>/dev/null &
APID=$!
for _ in $(seq 1 300); do xwininfo -name Vexamo 2>/dev/null | grep -q IsViewable && break; sleep 0.1; done
sleep 2  # start-up done, the preview plays
HZ=$(getconf CLK_TCK)
t0=$(awk '{print $14 + $15}' "/proc/$APID/stat")
sleep "$SPAN"
t1=$(awk '{print $14 + $15}' "/proc/$APID/stat")
awk -v d=$((t1 - t0)) -v hz="$HZ" -v s="$SPAN" \
  'BEGIN { printf "vexamo playing the start preview: %.2f s CPU in %d s = %.2f %% of one core\n", d / hz, s, 100 * d / hz / s }'
