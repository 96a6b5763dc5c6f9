#!/usr/bin/env bash
# Draws the eight preview images built into Vexamo (app/previews/*.gif) with
# ImageMagick: friendly emoticon-pack previews made of faces, lettering, a gift
# and a symbol sheet. Everything is drawn from the shapes below, so anyone can
# rebuild the pictures:  tools/mkpreviews/mkpreviews.sh [OUTDIR]
# MYBIGFACE is 388 wide, the others 354; heights lie between 114 and 205.
# MYFONT1 has three frames, MYFACE2 two, the others one.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
OUT="${1:-$ROOT/app/previews}"
mkdir -p "$OUT"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

BOLD=DejaVu-Sans-Bold
SANS=DejaVu-Sans

# face CX CY R MOOD -> ImageMagick draw primitives for a round emoticon face.
# MOOD: smile, grin, wink, laugh, wow, cool, blink, love
face() {
  local cx=$1 cy=$2 r=$3 mood=$4
  local ex=$((r * 35 / 100)) ey=$((r * 25 / 100)) er=$((r * 11 / 100 + 1))
  local lx=$((cx - ex)) rx=$((cx + ex)) eyy=$((cy - ey))
  local mw=$((r * 50 / 100)) my=$((cy + r * 20 / 100)) mh=$((r * 35 / 100))
  local sw=$((r / 12 + 1))
  # head with a darker rim and a small highlight
  printf "fill #FFD43B stroke #C98A00 stroke-width %d circle %d,%d %d,%d " "$sw" "$cx" "$cy" "$((cx + r))" "$cy"
  printf "fill #FFE98A stroke none ellipse %d,%d %d,%d 200,250 " "$((cx - r / 3))" "$((cy - r / 2))" "$((r / 4))" "$((r / 7))"
  # eyes
  case $mood in
    wink)
      printf "fill #3B2A00 stroke none ellipse %d,%d %d,%d 0,360 " "$lx" "$eyy" "$er" "$((er * 3 / 2))"
      printf "fill none stroke #3B2A00 stroke-width %d line %d,%d %d,%d " "$sw" "$((rx - er))" "$eyy" "$((rx + er))" "$eyy" ;;
    blink|laugh)
      printf "fill none stroke #3B2A00 stroke-width %d arc %d,%d %d,%d 180,360 " "$sw" \
        "$((lx - er))" "$((eyy - er))" "$((lx + er))" "$((eyy + er))"
      printf "fill none stroke #3B2A00 stroke-width %d arc %d,%d %d,%d 180,360 " "$sw" \
        "$((rx - er))" "$((eyy - er))" "$((rx + er))" "$((eyy + er))" ;;
    cool)
      printf "fill #1E1E1E stroke none roundrectangle %d,%d %d,%d 4,4 " "$((lx - er * 2))" "$((eyy - er * 3 / 2))" "$((lx + er * 2))" "$((eyy + er * 3 / 2))"
      printf "fill #1E1E1E stroke none roundrectangle %d,%d %d,%d 4,4 " "$((rx - er * 2))" "$((eyy - er * 3 / 2))" "$((rx + er * 2))" "$((eyy + er * 3 / 2))"
      printf "fill none stroke #1E1E1E stroke-width %d line %d,%d %d,%d " "$sw" "$((lx + er * 2))" "$eyy" "$((rx - er * 2))" "$eyy" ;;
    love)
      for x in $lx $rx; do
        printf "fill #E8364F stroke none circle %d,%d %d,%d " "$((x - er / 2 - 1))" "$((eyy - er / 2))" "$((x - 1))" "$((eyy - er / 2))"
        printf "fill #E8364F stroke none circle %d,%d %d,%d " "$((x + er / 2 + 1))" "$((eyy - er / 2))" "$((x + er + 1))" "$((eyy - er / 2))"
        printf "fill #E8364F stroke none polygon %d,%d %d,%d %d,%d " "$((x - er - 1))" "$((eyy - er / 3))" "$((x + er + 1))" "$((eyy - er / 3))" "$x" "$((eyy + er + 2))"
      done ;;
    *)
      printf "fill #3B2A00 stroke none ellipse %d,%d %d,%d 0,360 " "$lx" "$eyy" "$er" "$((er * 3 / 2))"
      printf "fill #3B2A00 stroke none ellipse %d,%d %d,%d 0,360 " "$rx" "$eyy" "$er" "$((er * 3 / 2))" ;;
  esac
  # mouth
  case $mood in
    grin|laugh)
      printf "fill #7A1F1F stroke #3B2A00 stroke-width %d path 'M %d,%d L %d,%d A %d,%d 0 0,1 %d,%d Z' " "$sw" \
        "$((cx - mw))" "$my" "$((cx + mw))" "$my" "$mw" "$mh" "$((cx - mw))" "$my"
      printf "fill #FFFFFF stroke none rectangle %d,%d %d,%d " "$((cx - mw * 2 / 3))" "$((my + 1))" "$((cx + mw * 2 / 3))" "$((my + mh / 4))" ;;
    wow)
      printf "fill #7A1F1F stroke #3B2A00 stroke-width %d ellipse %d,%d %d,%d 0,360 " "$sw" "$cx" "$((my + mh / 3))" "$((mw / 3))" "$((mh / 2))" ;;
    *)
      printf "fill none stroke #3B2A00 stroke-width %d arc %d,%d %d,%d 20,160 " "$((sw + 1))" \
        "$((cx - mw))" "$((my - mh))" "$((cx + mw))" "$((my + mh / 2))" ;;
  esac
  # cheeks
  case $mood in
    smile|love|blink|laugh)
      printf "fill #FF9F7A stroke none ellipse %d,%d %d,%d 0,360 " "$((cx - r * 6 / 10))" "$((cy + r / 6))" "$((r / 8))" "$((r / 14 + 1))"
      printf "fill #FF9F7A stroke none ellipse %d,%d %d,%d 0,360 " "$((cx + r * 6 / 10))" "$((cy + r / 6))" "$((r / 8))" "$((r / 14 + 1))" ;;
  esac
}

# star CX CY R -> a five-pointed star
star() {
  local cx=$1 cy=$2 r=$3 pts=""
  for i in 0 1 2 3 4 5 6 7 8 9; do
    local rr=$r
    [ $((i % 2)) -eq 1 ] && rr=$((r * 45 / 100))
    pts+="$(awk -v cx="$cx" -v cy="$cy" -v r="$rr" -v i="$i" 'BEGIN{a=-1.5707963+i*0.6283185; printf "%d,%d ", cx+r*cos(a), cy+r*sin(a)}')"
  done
  printf "polygon %s " "$pts"
}

# heart CX CY R
heart() {
  local cx=$1 cy=$2 r=$3
  printf "circle %d,%d %d,%d circle %d,%d %d,%d polygon %d,%d %d,%d %d,%d " \
    "$((cx - r / 2))" "$((cy - r / 4))" "$((cx - r / 2))" "$((cy - r * 3 / 4 - 1))" \
    "$((cx + r / 2))" "$((cy - r / 4))" "$((cx + r / 2))" "$((cy - r * 3 / 4 - 1))" \
    "$((cx - r))" "$((cy - r / 8))" "$((cx + r))" "$((cy - r / 8))" "$cx" "$((cy + r))"
}

# canvas W H BG -> base image options
render() {  # render OUT W H BG DRAW [extra convert options...]
  local out=$1 w=$2 h=$3 bg=$4 draw=$5
  shift 5
  eval "convert -size ${w}x${h} xc:'$bg' -draw \"$draw\" $* '$out'"
}

# caption IMG TEXT SIZE COLOUR X Y
caption() {
  convert "$1" -font "$BOLD" -pointsize "$3" -fill "$4" -stroke none \
    -gravity NorthWest -annotate "+$5+$6" "$2" "$1"
}

togif() {  # togif OUT.gif [transparent] frames... (delay in 1/100 s before each frame as "@N")
  local out=$1; shift
  local args=()
  local trans=0
  if [ "$1" = transparent ]; then trans=1; shift; fi
  for f in "$@"; do
    case $f in
      @*) args+=(-delay "${f#@}") ;;
      *) args+=("$f") ;;
    esac
  done
  if [ $trans -eq 1 ]; then
    convert "${args[@]}" -dither None -colors 63 -transparent '#FFFFFF' -loop 0 -strip "$out"
  else
    convert "${args[@]}" -dither None -colors 64 -loop 0 -strip "$out"
  fi
}

# ---- MYBIGFACE: 388 x 205, one big grinning face among smaller friends
d="$(face 194 98 80 grin) $(face 60 70 38 wink) $(face 328 70 38 love) $(face 52 165 26 smile) $(face 336 165 26 cool)"
render "$TMP/bigface.png" 388 205 '#FFFFFF' "$d"
caption "$TMP/bigface.png" "Big Faces" 20 '#E0672B' 146 178
togif "$OUT/MYBIGFACE.gif" "$TMP/bigface.png"

# ---- MYFACE: 354 x 154, a row of moods with their names
d=""
x=42
for m in smile grin wink wow cool love; do
  d+="$(face $x 62 25 $m) "
  x=$((x + 54))
done
render "$TMP/face.png" 354 154 '#FFFFFF' "$d"
caption "$TMP/face.png" "Smileys for every mood" 19 '#2B7BE0' 58 112
togif "$OUT/MYFACE.gif" "$TMP/face.png"

# ---- MYFACE2: 354 x 150, two frames: the faces wink and laugh in turn
for i in 0 1; do
  if [ $i -eq 0 ]; then a=smile; b=grin; else a=wink; b=laugh; fi
  d="$(face 70 68 46 $a) $(face 177 68 46 $b) $(face 284 68 46 $a)"
  render "$TMP/face2-$i.png" 354 150 '#FFFFFF' "$d"
  caption "$TMP/face2-$i.png" "Winks & Grins" 20 '#2FA84F' 108 120
done
togif "$OUT/MYFACE2.gif" @60 "$TMP/face2-0.png" @60 "$TMP/face2-1.png"

# ---- MYFONT1: 354 x 120, three frames of bouncing rainbow lettering
colours=('#E8364F' '#F08A24' '#F2C11B' '#2FA84F' '#2B7BE0' '#8E44C9')
word=Hello!
for f in 0 1 2; do
  convert -size 354x120 xc:'#FFFFFF' "$TMP/font1-$f.png"
  x=26
  for ((i = 0; i < ${#word}; i++)); do
    ch="${word:$i:1}"
    c=${colours[$(((i + f) % ${#colours[@]}))]}
    y=$((14 + ((i + f) % 3) * 8))
    convert "$TMP/font1-$f.png" -font "$BOLD" -pointsize 64 -fill "$c" -stroke '#5A3D00' -strokewidth 2 \
      -gravity NorthWest -annotate "+$x+$y" "$ch" "$TMP/font1-$f.png"
    case $ch in H) x=$((x + 54)) ;; l) x=$((x + 25)) ;; !) x=$((x + 28)) ;; *) x=$((x + 44)) ;; esac
  done
  convert "$TMP/font1-$f.png" -draw "$(face 318 62 26 smile)" "$TMP/font1-$f.png"
  # plain text: a white outline would turn into holes once white is transparent
  convert "$TMP/font1-$f.png" -font "$SANS" -pointsize 14 -fill '#555555' -stroke none \
    -gravity NorthWest -annotate +108+98 "Fun lettering packs" "$TMP/font1-$f.png"
done
togif "$OUT/MYFONT1.gif" transparent @50 "$TMP/font1-0.png" @50 "$TMP/font1-1.png" @50 "$TMP/font1-2.png"

# ---- MYFONT2: 354 x 114, outlined lettering
convert -size 354x114 xc:'#FFFFFF' -font "$BOLD" -pointsize 56 -fill '#2B7BE0' -stroke '#0E3A73' -strokewidth 3 \
  -gravity Center -annotate +0-10 'LOL :-)' \
  -font "$SANS" -pointsize 14 -fill '#6B6B6B' -stroke none -annotate +0+38 'big bold words for your chats' "$TMP/font2.png"
togif "$OUT/MYFONT2.gif" "$TMP/font2.png"

# ---- MYFONT3: 354 x 130, striped lettering with hearts
d="fill #E8364F $(heart 30 40 16) fill #E8364F $(heart 324 40 16)"
render "$TMP/font3.png" 354 130 '#FFFFFF' "$d"
convert "$TMP/font3.png" -font "$BOLD" -pointsize 54 -fill '#8E44C9' -stroke '#4A1F6E' -strokewidth 2 \
  -gravity North -annotate +0+12 'Thanks!' \
  -font "$SANS" -pointsize 14 -fill '#6B6B6B' -stroke none -annotate +0+92 'say it with letters' "$TMP/font3.png"
togif "$OUT/MYFONT3.gif" "$TMP/font3.png"

# ---- MYGIFT: 354 x 180, a wrapped present with a bow
d="fill #E8364F stroke #8C1B2B stroke-width 2 rectangle 112,70 242,160"
d+=" fill #F0485F stroke #8C1B2B stroke-width 2 rectangle 102,50 252,76"
d+=" fill #F2C11B stroke none rectangle 168,50 186,160"
d+=" fill #F2C11B stroke #B8860B stroke-width 2 ellipse 154,40 24,14 0,360 ellipse 200,40 24,14 0,360"
d+=" fill #F7D24A stroke #B8860B stroke-width 2 circle 177,44 177,54"
d+=" fill #F2C11B stroke none $(star 60 60 20) $(star 296 60 20) $(star 74 132 12) $(star 282 132 12)"
render "$TMP/gift.png" 354 180 '#FFFFFF' "$d"
convert "$TMP/gift.png" -draw "$(face 300 150 18 love)" "$TMP/gift.png"
caption "$TMP/gift.png" "Gifts" 18 '#E0672B' 150 4
togif "$OUT/MYGIFT.gif" "$TMP/gift.png"

# ---- MYSYMBOL: 354 x 170, a sheet of symbols in a grid
d=""
cols=('#E8364F' '#F2C11B' '#2B7BE0' '#2FA84F' '#8E44C9' '#F08A24')
for row in 0 1; do
  for col in 0 1 2 3 4 5; do
    cx=$((34 + col * 57)); cy=$((40 + row * 62)); c=${cols[$(((row * 6 + col) % 6))]}
    d+="fill #F4F4F4 stroke #CFCFCF stroke-width 1 roundrectangle $((cx - 25)),$((cy - 25)) $((cx + 25)),$((cy + 25)) 8,8 "
    case $((row * 6 + col)) in
      0) d+="fill $c stroke none $(heart $cx $((cy + 2)) 15)" ;;
      1) d+="fill $c stroke #B8860B stroke-width 1 $(star $cx $cy 18)" ;;
      2) d+="fill $c stroke none circle $((cx - 5)),$((cy + 10)) $((cx + 2)),$((cy + 10)) rectangle $((cx + 1)),$((cy - 16)) $((cx + 4)),$((cy + 10)) polygon $((cx + 4)),$((cy - 16)) $((cx + 14)),$((cy - 9)) $((cx + 4)),$((cy - 6))" ;;
      3) d+="fill none stroke $c stroke-width 5 polyline $((cx - 13)),$((cy + 1)) $((cx - 4)),$((cy + 11)) $((cx + 14)),$((cy - 12))" ;;
      4) d+="fill $c stroke none circle $cx,$cy $((cx + 9)),$cy fill none stroke $c stroke-width 3 line $cx,$((cy - 19)) $cx,$((cy - 13)) line $cx,$((cy + 13)) $cx,$((cy + 19)) line $((cx - 19)),$cy $((cx - 13)),$cy line $((cx + 13)),$cy $((cx + 19)),$cy" ;;
      5) d+="fill $c stroke none polygon $((cx - 4)),$((cy - 18)) $((cx + 10)),$((cy - 18)) $((cx + 2)),$((cy - 2)) $((cx + 12)),$((cy - 2)) $((cx - 8)),$((cy + 20)) $((cx - 2)),$((cy + 3)) $((cx - 11)),$((cy + 3))" ;;
      6) d+="$(face $cx $cy 17 smile)" ;;
      7) d+="fill #8FB8E8 stroke none circle $((cx - 9)),$((cy + 3)) $((cx - 1)),$((cy + 3)) circle $((cx + 3)),$((cy - 4)) $((cx + 14)),$((cy - 4)) circle $((cx + 11)),$((cy + 5)) $((cx + 18)),$((cy + 5)) rectangle $((cx - 9)),$((cy + 3)) $((cx + 11)),$((cy + 11))" ;;
      8) d+="fill #F2C11B stroke none circle $cx,$cy $((cx + 16)),$cy fill #F4F4F4 circle $((cx + 8)),$((cy - 5)) $((cx + 22)),$((cy - 5))" ;;
      9) d+="fill #2B7BE0 stroke none circle $cx,$((cy + 6)) $((cx + 10)),$((cy + 6)) polygon $((cx - 9)),$((cy + 2)) $((cx + 9)),$((cy + 2)) $cx,$((cy - 18))" ;;
      10) d+="fill #F08A24 stroke none circle $cx,$((cy - 9)) $((cx + 6)),$((cy - 9)) circle $cx,$((cy + 9)) $((cx + 6)),$((cy + 9)) circle $((cx - 9)),$cy $((cx - 3)),$cy circle $((cx + 9)),$cy $((cx + 15)),$cy fill #F2C11B circle $cx,$cy $((cx + 5)),$cy" ;;
      11) d+="fill #8E44C9 stroke none polygon $cx,$((cy - 18)) $((cx + 14)),$cy $cx,$((cy + 18)) $((cx - 14)),$cy" ;;
    esac
    d+=" "
  done
done
render "$TMP/symbol.png" 354 170 '#FFFFFF' "$d"
caption "$TMP/symbol.png" "Symbols & Signs" 17 '#2B7BE0' 104 138
togif "$OUT/MYSYMBOL.gif" transparent "$TMP/symbol.png"

ls -l "$OUT"/*.gif
