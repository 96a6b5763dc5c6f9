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
. "$ROOT/scripts/xvfb.sh"
APID=""
cleanup() {
  [ -n "$APID" ] && kill "$APID" 2>/dev/null && wait "$APID" 2>/dev/null || true
  stop_xvfb
  rm -rf "$STAGE"
}
trap cleanup EXIT
mkdir -p "$STAGE/image" "$STAGE/Skins"
cp "$BUILD/app/vexamo" "$STAGE/"
cp "$ROOT/data/EmoticonsList.dat" "$ROOT/data/Config.ini" "$STAGE/"
start_xvfb
(cd "$STAGE" && exec ./vexamo) 2>/dev/null &
APID=$!
mapped=""
for _ in $(seq 1 300); do
  if xwininfo -name Vexamo 2>/dev/null | grep -q IsViewable; then mapped=1; break; fi
  kill -0 "$APID" 2>/dev/null || { echo "vexamo exited before its window was shown" >&2; exit 1; }
  sleep 0.1
done
[ -n "$mapped" ] || { echo "the main window did not appear" >&2; exit 1; }
sleep 2  # start-up done, the preview plays
HZ=$(getconf CLK_TCK)
t0=$(awk '{print $14 + $15}' "/proc/$APID/stat")
sleep "$SPAN"
t1=$(awk '{print $14 + $15}' "/proc/$APID/stat")
awk -v d=$((t1 - t0)) -v hz="$HZ" -v s="$SPAN" \
  'BEGIN { printf "vexamo playing the start preview: %.2f s CPU in %d s = %.2f %% of one core\n", d / hz, s, 100 * d / hz / s }'
