#!/usr/bin/env bash
# Draws the panel's pictures with ImageMagick into pictures/. The results are committed; run this
# again after changing a drawing. Backgrounds are JPEG (no transparency needed), icons are GIF with a
# transparent background so they sit on both the light and the dark style.
set -euo pipefail
cd "$(dirname "$0")"
out=pictures
mkdir -p "$out"
im() { convert "$@"; }
common=(-strip -define png:exclude-chunks=date)

# Block backgrounds: the object header (358 x 76) and the item row (352 x 27), light and dark.
object_background() {  # top colour, bottom colour, line colour, page colour, file
    im -size 358x76 "gradient:$1-$2" \
       -fill "$3" -draw "rectangle 4,2 353,2" \
       -fill "$4" -draw "rectangle 0,75 357,75" \
       "${common[@]}" -quality 92 "$out/$5"
}
object_background '#F7FAFF' '#D9E6FB' '#A9C1EE' '#FFFFFF' IDR_OBJECT.jpg
object_background '#183A86' '#001859' '#4C6DB5' '#001859' IDR_OBJECT_ALT.jpg

item_background() {  # page colour, top colour, bottom colour, border colour, file
    im -size 352x27 "xc:$1" \
       \( -size 348x25 "gradient:$2-$3" \) -geometry +0+1 -composite \
       \( -size 352x27 xc:none -fill none -stroke "$4" -draw "roundrectangle 0,1 347,25 6,6" \) -composite \
       \( -size 352x27 xc:none -stroke none -fill "$1" -draw "rectangle 348,0 351,26" \) -composite \
       "${common[@]}" -quality 92 "$out/$5"
}
item_background '#FFFFFF' '#F6F6F6' '#E3E3E3' '#CFCFCF' IDR_ITEM.jpg
item_background '#001859' '#16337A' '#0A2463' '#3A5AA6' IDR_ITEM_ALT.jpg

# 16 x 16 icons.
icon() {  # file, drawing arguments...
    local file=$1
    shift
    im -size 16x16 xc:none "$@" "${common[@]}" "$out/$file"
}
# A network card: a green board with gold contacts and a jack; collapsed shows a closed arrow, expanded an open one.
card=(-fill '#2E8B57' -stroke '#1D5E3A' -draw 'rectangle 1,3 11,10'
      -stroke none -fill '#E8C547' -draw 'rectangle 2,11 10,12'
      -fill '#C0C0C0' -stroke '#707070' -draw 'rectangle 8,5 11,8'
      -stroke none -fill '#1D5E3A' -draw 'rectangle 3,5 6,7')
icon IDR_ADAPTER.gif "${card[@]}" -fill '#3060D0' -draw 'polygon 12,6 15,9 12,12'
icon IDR_ADAPTER_EXPANDED.gif "${card[@]}" -fill '#3060D0' -draw 'polygon 11,11 15,11 13,14'
# A processor: a dark chip with pins on all sides and a light core.
icon IDR_CPU.gif -fill '#A0A0A0' \
     -draw 'rectangle 4,1 4,14' -draw 'rectangle 7,1 7,14' -draw 'rectangle 10,1 10,14' \
     -draw 'rectangle 1,4 14,4' -draw 'rectangle 1,7 14,7' -draw 'rectangle 1,10 14,10' \
     -fill '#303848' -stroke '#101820' -draw 'rectangle 3,3 12,12' \
     -stroke none -fill '#6A8FD8' -draw 'rectangle 6,6 9,9'
# A disk drive: a grey case with a slot and a green light.
icon IDR_DISK.gif -fill '#C8CCD4' -stroke '#6A707C' -draw 'roundrectangle 1,4 14,12 2,2' \
     -stroke none -fill '#8A909C' -draw 'rectangle 3,7 9,8' \
     -fill '#30C030' -draw 'rectangle 11,9 12,10'

# The legend strip under an adapter's rates: down colour on the left, up colour on the right.
im -size 66x3 xc:none -fill '#7B9BEB' -draw 'rectangle 0,0 31,2' -fill '#9F696A' -draw 'rectangle 34,0 65,2' \
   "${common[@]}" "$out/IDR_UP_DOWN.gif"
im -size 66x3 xc:none "${common[@]}" "$out/IDR_UP_DOWN_EMPTY.gif"

# The move handle (14 x 13): a cross of four arrows. The close button (13 x 13): a cross in a box.
im -size 14x13 xc:none -fill '#6E7F9E' \
   -draw 'rectangle 6,2 7,10' -draw 'rectangle 2,6 11,6' \
   -draw 'polygon 6,0 7,0 9,2 4,2' -draw 'polygon 6,12 7,12 9,10 4,10' \
   -draw 'polygon 0,6 2,4 2,8' -draw 'polygon 13,6 11,4 11,8' \
   "${common[@]}" "$out/IDR_MOVE.gif"
im -size 13x13 xc:none -fill '#E9ECF2' -stroke '#8A95AB' -draw 'roundrectangle 0,0 12,12 2,2' \
   -stroke '#B03A3A' -strokewidth 1.6 -draw 'line 3.5,3.5 8.5,8.5' -draw 'line 8.5,3.5 3.5,8.5' \
   "${common[@]}" "$out/IDR_CLOSE.gif"

identify "$out"/*
