#!/usr/bin/env bash
# Writes a seed corpus for printed_image_fuzzer into DIR: a page with a few
# dark lines in every format the reader decodes, in the layouts that reach
# the most decoder code (progressive JPEG, lossless WebP, an animated GIF;
# TIFF as group 4 fax, 16-bit grey and colour with alpha, tiled, planar and
# with JPEG inside; BMP with bit fields; every portable map), each behind
# the mode byte that sends it under an accepted prefix, and two data URLs
# as text.
#
#   printed_image_fuzzer.seeds.sh DIR [--small]
#
# --small makes 64x48 files with no mode byte, for image_source_fuzzer.
set -euo pipefail
dir=${1:?usage: printed_image_fuzzer.seeds.sh DIR [--small]}
small=false
[[ "${2:-}" == --small ]] && small=true
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
size=540x620
$small && size=64x48
if $small; then
  page=(-size $size xc:white -fill black -draw 'rectangle 4,4 40,8'
        -draw 'rectangle 4,30 50,36')
else
  page=(-size $size xc:white -fill black
        -draw 'rectangle 40,40 400,60' -draw 'rectangle 40,300 300,330'
        -draw 'rectangle 40,560 500,590')
fi
# name, mode byte (the prefix: 1 png, 2 jpeg, 3 webp), convert options
seeds=(
  "page.png 1 -"
  "grey16-alpha.png 1 -colorspace gray -depth 16 -alpha on"
  "page.jpg 2 -quality 60"
  "progressive.jpg 2 -interlace JPEG"
  "page.webp 3 -"
  "lossless.webp 3 -define webp:lossless=true"
  "page.gif 1 -"
  "group4.tif 1 -monochrome -compress Group4"
  "grey16.tif 2 -colorspace gray -depth 16 -alpha off -compress lzw"
  "grey16-alpha.tif 3 -colorspace gray -depth 16 -alpha on -compress zip"
  "rgba16.tif 1 -type TrueColorAlpha -depth 16 -compress zip"
  "tiled.tif 2 -alpha off -define tiff:tile-geometry=64x64"
  "planar.tif 3 -type TrueColor -interlace plane -compress lzw"
  "jpeg.tif 1 -type TrueColor -compress jpeg"
  "page.bmp 2 -type TrueColor -alpha off"
  "bitfields.bmp 3 -type TrueColorAlpha"
  "page.pbm 1 -"
  "page.pgm 2 -"
  "page.ppm 3 -"
  "page.pam 1 -colorspace gray"
)
for seed in "${seeds[@]}"; do
  read -r name mode options <<<"$seed"
  [[ "$options" == - ]] && options=
  # shellcheck disable=SC2086  # the options are words
  convert "${page[@]}" $options "$tmp/$name"
  if $small; then
    cp "$tmp/$name" "$dir/$name"
  else
    { printf "\\x0$mode"; cat "$tmp/$name"; } >"$dir/$name"
  fi
done
convert -size $size xc:white xc:black "$tmp/animated.gif"
if $small; then
  cp "$tmp/animated.gif" "$dir/animated.gif"
  exit 0
fi
{ printf '\x01'; cat "$tmp/animated.gif"; } >"$dir/animated.gif"
{ printf '\x00data:image/png;base64,'; base64 -w0 "$tmp/page.png"; } >"$dir/url-png"
printf '\x00data:image/jpeg;base64,/9j/' >"$dir/url-short"
