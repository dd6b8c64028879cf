#!/usr/bin/env bash
# Writes a small seed corpus for printed_image_fuzzer into DIR: valid PNG,
# JPEG, WebP and GIF pages with a few dark lines, each behind the mode byte
# that sends it under an accepted prefix, and two data URLs as text.
set -euo pipefail
dir=${1:?usage: printed_image_fuzzer.seeds.sh DIR}
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
page=(-size 540x620 xc:white -fill black
      -draw 'rectangle 40,40 400,60' -draw 'rectangle 40,300 300,330'
      -draw 'rectangle 40,560 500,590')
convert "${page[@]}" "$tmp/page.png"
convert "${page[@]}" -quality 60 "$tmp/page.jpg"
convert "${page[@]}" -interlace JPEG "$tmp/progressive.jpg"
convert "${page[@]}" "$tmp/page.webp"
convert "${page[@]}" -define webp:lossless=true "$tmp/lossless.webp"
convert "${page[@]}" "$tmp/page.gif"
convert -size 540x620 xc:white xc:black "$tmp/animated.gif"
for file in page.png:1 page.jpg:2 progressive.jpg:2 page.webp:3 \
            lossless.webp:3 page.gif:1 animated.gif:1; do
  name=${file%%:*}
  { printf "\\x0${file##*:}"; cat "$tmp/$name"; } >"$dir/$name"
done
{ printf '\x00data:image/png;base64,'; base64 -w0 "$tmp/page.png"; } >"$dir/url-png"
printf '\x00data:image/jpeg;base64,/9j/' >"$dir/url-short"
