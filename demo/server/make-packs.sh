#!/usr/bin/env bash
# Builds the demo update server's emoticon packs: for every pack of the demo
# catalogue one Pidgin smiley theme (a folder holding a flat "theme" file and
# its images) packed as packs/<file>.tar.gz, with as many smileys as the
# catalogue's EmoticonsCount. The art is ours: small round faces drawn by
# ImageMagick's convert, each pack in its own colours, eyes and mouths varying
# from smiley to smiley. The archives are reproducible (sorted entries, fixed
# owner, mode and time, gzip without name or time), so running the script
# again without changes leaves them byte for byte the same.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="$HERE/packs"
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$OUT"

# file name (without .tar.gz), first hue, smiley count, pack name (as in the catalogue)
PACKS=(
  "cute-faces         40 30 Cute Faces"
  "funny-letters     280 44 Funny Letters"
  "big-grins          20 24 Big Grins"
  "happy-faces        50 30 Happy Faces"
  "bubble-words      190 40 Bubble Words"
  "greetings         120 26 Greetings"
  "gifts-and-flowers 320 20 Gifts and Flowers"
  "signs-and-symbols 220 52 Signs and Symbols"
  "party-time        300 28 Party Time"
  "hearts              0 24 Hearts"
  "weather           200 18 Weather"
  "animals            30 32 Animals"
  "food-and-drinks    35 22 Food and Drinks"
  "sports            110 20 Sports"
)

# Eyes and mouths on a 24 x 24 face centred at (11.5, 11.5).
EYES=(
  "-fill black -draw 'circle 8,9 8,10.5' -draw 'circle 15,9 15,10.5'"
  "-fill none -stroke black -draw 'line 6,9 10,9' -stroke none -fill black -draw 'circle 15,9 15,10.5'"
  "-fill white -stroke black -draw 'circle 8,9 8,11.5' -draw 'circle 15,9 15,11.5' -stroke none -fill black -draw 'point 8,9' -draw 'point 15,9'"
)
MOUTHS=(
  "-fill none -stroke black -draw 'arc 7,10 16,18 20,160'"
  "-fill white -stroke black -draw 'arc 7,12 16,19 0,180' -draw 'line 7,15.5 16,15.5'"
  "-fill black -stroke none -draw 'ellipse 11.5,16 2.5,2 0,360'"
  "-fill none -stroke black -draw 'arc 7,15 16,21 200,340'"
)
CHEEKS=(
  ""
  "-fill 'rgba(255,80,80,0.6)' -stroke none -draw 'circle 5,13 5,14.5' -draw 'circle 18,13 18,14.5'"
)

for row in "${PACKS[@]}"; do
  read -r file hue count name <<<"$row"
  dir="$STAGE/$file"
  mkdir -p "$dir"
  short="${file%%-*}"
  {
    echo "Name=$name"
    echo "Description=$name: $count emoticons from the Vexamo demo server."
    echo "Icon=01.gif"
    echo "Author=Vexamo demo art"
    echo
    echo "[default]"
  } >"$dir/theme"
  for ((i = 0; i < count; i++)); do
    n=$(printf '%02d' $((i + 1)))
    h=$(((hue + i * 29) % 360))
    eyes="${EYES[$((i % 3))]}"
    mouth="${MOUTHS[$(((i / 3) % 4))]}"
    cheeks="${CHEEKS[$(((i / 12) % 2))]}"
    eval convert -size 24x24 xc:none \
      -fill "'hsl($h,75%,60%)'" -stroke black -strokewidth 1 -draw "'circle 11.5,11.5 11.5,1.5'" \
      -stroke none "$cheeks" "$eyes" "$mouth" -colors 16 "'$dir/$n.gif'"
    echo "$n.gif :$short$((i + 1)):" >>"$dir/theme"
  done
  tar --sort=name --format=ustar --owner=0 --group=0 --numeric-owner --mode='u+rw,go+r,go-w,a+X' \
      --mtime='2026-01-01 00:00:00Z' -C "$STAGE" -cf - "$file" | gzip -9n >"$OUT/$file.tar.gz"
done
ls -l "$OUT"
