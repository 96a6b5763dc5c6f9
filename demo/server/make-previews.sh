#!/usr/bin/env bash
# Draws the demo update server's preview images: one small animated GIF per new
# pack (a bouncing badge in the pack's colour with a short label), written to
# download/pic/, then signs the tree's manifest again with the demo key. Needs
# ImageMagick's convert and minisign. Run it again after changing a row.
set -euo pipefail
OUT="$(cd "$(dirname "$0")" && pwd)/download/pic"
mkdir -p "$OUT"

# name, badge colour, label
PACKS=(
  "party   orchid       Yay!"
  "hearts  crimson      <3"
  "weather deepskyblue  Sun"
  "animals peru         Moo"
  "food    orange       Yum"
  "sports  forestgreen  Go!"
)

for row in "${PACKS[@]}"; do
  read -r name colour label <<<"$row"
  frames=()
  # Four frames: the badge rises and falls back, 64 x 64 on white.
  for dy in 0 -4 -7 -4; do
    cy=$((34 + dy))
    frames+=( \( -size 64x64 xc:white
      -fill "$colour" -stroke black -strokewidth 2 -draw "circle 32,$cy 32,$((cy - 24))"
      -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 15 -gravity center
      -annotate "+0+$((dy + 2))" "$label" \) )
  done
  convert -delay 20 -loop 0 "${frames[@]}" -colors 32 -layers Optimize "$OUT/$name.gif"
done
ls -l "$OUT"
# The tree changed: sign its manifest again with the demo key.
"$(dirname "$0")/../../tools/signtree/signtree.sh" -s "$(dirname "$0")/../keys/demo-update.key" "$OUT/.."
