#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack, unpacks it into a
# temporary root with dpkg-deb -x and checks it:
#   - the control fields (computed library dependencies, section, description);
#   - the exact file layout, the icon sizes and the manual page;
#   - desktop-file-validate and appstreamcli validate --no-net;
#   - the unpacked program, started from its read-only prefix by a normal user
#     under Xvfb, seeds that user's data folder and writes nothing into the prefix;
#     a read-only portable folder seeds the data folder from itself, and a
#     writable portable folder is used as it is.
#   check-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
SOURCE="$(cd "$2" && pwd)"
ID=example.vexamo.Vexamo
T="$(mktemp -d "${TMPDIR:-/tmp}/vexamo-package-test.XXXXXX")"
chmod 755 "$T"
. "$SOURCE/scripts/xvfb.sh"
APID=""
cleanup() {
  [ -n "$APID" ] && kill "$APID" 2>/dev/null && wait "$APID" 2>/dev/null || true
  stop_xvfb
  chmod -R u+w "$T" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg-deb desktop-file-validate appstreamcli python3 Xvfb xwininfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done

echo "== package"
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$T/out" >"$T/cpack.log" 2>&1 || { cat "$T/cpack.log"; fail "cpack"; }
debs=("$T"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
DEB="${debs[0]}"
echo "$(basename "$DEB")"

field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = vexamo ] || fail "Package: $(field Package)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
echo "Depends: $depends"
# Computed by dpkg-shlibdeps from the libraries the program links.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libxml2 libarchive13 libcurl4; do
  tr ',' '\n' <<<"$depends" | awk -v p="$lib (>= " '{ sub(/^ +/, "") } index($0, p) == 1 { found = 1 } END { exit !found }' ||
    fail "Depends lacks a versioned $lib"
done
[ "$(field Description | wc -l)" -ge 5 ] || fail "the description has no long text"

echo "== layout"
ROOT="$T/root"
dpkg-deb -x "$DEB" "$ROOT"
expected="usr/bin/vexamo
usr/share/applications/$ID.desktop
usr/share/icons/hicolor/scalable/apps/$ID.svg
usr/share/man/man1/vexamo.1.gz
usr/share/metainfo/$ID.metainfo.xml
usr/share/vexamo/Config.ini
usr/share/vexamo/EmoticonsList.dat
usr/share/vexamo/Skins/MacOS.skn
usr/share/vexamo/image/"
for size in 16 22 24 32 48 64 128 256; do
  expected+=$'\n'"usr/share/icons/hicolor/${size}x${size}/apps/$ID.png"
done
actual="$(cd "$ROOT" && { find . -type f -o -type l; find . -type d -empty -printf '%p/\n'; } | sed 's|^\./||' | sort)"
diff <(sort <<<"$expected") <(echo "$actual") || fail "the package's files differ from the layout above (< expected, > packaged)"
[ -x "$ROOT/usr/bin/vexamo" ] || fail "usr/bin/vexamo is not executable"
cmp "$ROOT/usr/share/vexamo/Config.ini" "$SOURCE/data/Config.ini" || fail "default Config.ini"
cmp "$ROOT/usr/share/vexamo/EmoticonsList.dat" "$SOURCE/data/EmoticonsList.dat" || fail "default catalogue"
python3 - "$ROOT/usr/share/icons/hicolor" "$ID" <<'PY' || fail "icon sizes"
import struct, sys, os
root, ident = sys.argv[1], sys.argv[2]
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    with open(os.path.join(root, f"{size}x{size}", "apps", ident + ".png"), "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{size}: not a PNG"
    w, h = struct.unpack(">II", head[16:24])
    assert (w, h) == (size, size), f"{size}x{size} icon is {w}x{h}"
PY
grep -q '<svg' "$ROOT/usr/share/icons/hicolor/scalable/apps/$ID.svg" || fail "the scalable icon is no SVG"
gzip -dc "$ROOT/usr/share/man/man1/vexamo.1.gz" | grep -q '^\.TH VEXAMO 1' || fail "manual page"
grep -qx "Icon=$ID" "$ROOT/usr/share/applications/$ID.desktop" || fail "the menu entry names another icon"
grep -qx "Exec=vexamo" "$ROOT/usr/share/applications/$ID.desktop" || fail "the menu entry starts something else"
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$ROOT/usr/share/metainfo/$ID.metainfo.xml" ||
  fail "the AppStream file names another menu entry"

echo "== desktop-file-validate"
desktop-file-validate "$ROOT/usr/share/applications/$ID.desktop" || fail "desktop-file-validate"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$ID.metainfo.xml" || fail "appstreamcli validate"
grep -q '<screenshot type="default">' "$ROOT/usr/share/metainfo/$ID.metainfo.xml" || fail "no screenshot"
grep -q '<release version="[^"]*" date="' "$ROOT/usr/share/metainfo/$ID.metainfo.xml" || fail "no release entry"

echo "== the unpacked program as a normal user"
# Root runs the program as nobody, so that read-only folders are read-only to it.
if [ "$(id -u)" -eq 0 ]; then
  AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  new_home() { install -d -m 755 -o nobody -g nogroup "$1"; }
else
  AS_USER=()
  new_home() { install -d -m 755 "$1"; }
fi
as_user() { "${AS_USER[@]}" "$@"; }
snapshot() { (cd "$1" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }

start_xvfb || fail "no display"
# Starts program $1 with HOME $2 and waits until its main window is shown: by then
# the settings object has chosen and seeded its folder.
run_until_shown() {
  # env and setpriv exec, so $! is the program itself.
  env -i HOME="$2" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    "${AS_USER[@]}" "$1" >"$T/program.log" 2>&1 &
  APID=$!
  local i
  for i in $(seq 1 600); do
    xwininfo -name Vexamo 2>/dev/null | grep -q "Map State: IsViewable" && return 0
    kill -0 "$APID" 2>/dev/null || { cat "$T/program.log" >&2; fail "$1 exited before its window was shown"; }
    sleep 0.1
  done
  cat "$T/program.log" >&2
  fail "$1: no main window within 60 s"
}
stop_program() {
  kill "$APID" 2>/dev/null || true
  wait "$APID" 2>/dev/null || true
  APID=""
  # The window goes with the process; the next start must not see it.
  local i
  for i in $(seq 1 100); do xwininfo -name Vexamo >/dev/null 2>&1 || return 0; sleep 0.1; done
  fail "the window outlived its program"
}
same() { cmp -s "$1" "$2" || fail "$2 differs from $1"; }

# Installed: the prefix is read-only; the user's folder is created and seeded.
chmod -R a-w "$ROOT/usr"
before="$(snapshot "$ROOT")"
new_home "$T/home-installed"
run_until_shown "$ROOT/usr/bin/vexamo" "$T/home-installed"
stop_program
DATA="$T/home-installed/.local/share/vexamo"
[ -d "$DATA" ] || fail "no data folder $DATA"
same "$ROOT/usr/share/vexamo/Config.ini" "$DATA/Config.ini"
same "$ROOT/usr/share/vexamo/EmoticonsList.dat" "$DATA/EmoticonsList.dat"
same "$ROOT/usr/share/vexamo/Skins/MacOS.skn" "$DATA/Skins/MacOS.skn"
[ -d "$DATA/image" ] || fail "no image folder in $DATA"
[ "$(stat -c %U "$DATA/Config.ini")" = "$(as_user id -un)" ] || fail "the seeded files do not belong to the user"
[ "$before" = "$(snapshot "$ROOT")" ] || fail "the program changed its installation"
echo "installed: seeded $DATA, prefix unchanged"

# The user's own settings survive the next start.
as_user sh -c "printf '[Config]\nSkinFile=MacOS.skn\nUpdateServer=http://127.0.0.1:9/\n' >'$DATA/Config.ini'; rm '$DATA/Skins/MacOS.skn'"
run_until_shown "$ROOT/usr/bin/vexamo" "$T/home-installed"
stop_program
grep -q '^UpdateServer=http://127.0.0.1:9/' "$DATA/Config.ini" || fail "the user's Config.ini was replaced"
same "$ROOT/usr/share/vexamo/Skins/MacOS.skn" "$DATA/Skins/MacOS.skn"
echo "installed again: the user's Config.ini kept, the missing skin restored"

# A read-only portable folder: the user's folder is seeded from it.
P="$T/portable-ro"
mkdir -p "$P/image" "$P/Skins"
cp "$ROOT/usr/bin/vexamo" "$P/"
printf '[Config]\nSkinFile=MacOS.skn\nUpdateServer=http://127.0.0.1:9/portable\n' >"$P/Config.ini"
cp "$ROOT/usr/share/vexamo/EmoticonsList.dat" "$P/"
cp "$ROOT/usr/share/vexamo/Skins/MacOS.skn" "$P/Skins/"
chmod -R a-w "$P"
new_home "$T/home-ro"
run_until_shown "$P/vexamo" "$T/home-ro"
stop_program
same "$P/Config.ini" "$T/home-ro/.local/share/vexamo/Config.ini"
echo "read-only portable folder: seeded the user's folder from it"

# A writable portable folder is the program folder; no per-user folder appears.
W="$T/portable-rw"
cp -R "$P" "$W"
chmod -R u+w "$W"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$W"
new_home "$T/home-rw"
run_until_shown "$W/vexamo" "$T/home-rw"
stop_program
[ ! -e "$T/home-rw/.local/share/vexamo" ] || fail "a portable start created $T/home-rw/.local/share/vexamo"
echo "writable portable folder: used as it is"
echo "== package checks passed"
