#!/usr/bin/env bash
# Peak memory of the printed image reader on the largest image it admits in
# each format: 12,000,000 pixels (4000x3000) in a file that fits a data URL of
# 6,000,000 bytes, in the layouts that make a decoder hold the most (16-bit
# samples with alpha, one strip for the whole TIFF, a progressive JPEG,
# lossless WebP). Each file is read once by the fuzz build's
# printed_image_fuzzer, as the fuzzers read them (with the small quarantine
# scripts/test gives them), and the largest resident
# set of that process is printed: the figure that the fuzzers' memory limit
# in scripts/test must stay above.
#
#   bench/ocr/decoder_memory.sh [BUILD_DIR [KEEP_DIR]]
#
# BUILD_DIR defaults to build-fuzz; the inputs stay in KEEP_DIR if given.
set -euo pipefail
build=${1:-build-fuzz}
keep=${2:-}
fuzzer=$build/fuzz/printed_image_fuzzer
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
[[ -x "$fuzzer" ]] || { echo "no $fuzzer: build with -DQUENDLE_FUZZ=ON" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A page of print: lines of text over the whole sheet, so that every band
# has work, and some grey so that colour formats keep their samples.
page=(-size 4000x3000 xc:white -font DejaVu-Serif -pointsize 40 -fill black)
for y in $(seq 100 60 2950); do
  page+=(-annotate "+100+$y" "Line $y of the largest page the reader admits, read once.")
done
page+=(-fill gray60 -draw 'rectangle 3000,100 3900,900')
# name, convert options
files=(
  "png16-rgba.png -type TrueColorAlpha -depth 16"
  "progressive.jpg -interlace JPEG -quality 90"
  "lossless.webp -define webp:lossless=true"
  "page.gif -"
  "tiff16-rgba-one-strip.tif -type TrueColorAlpha -depth 16 -compress zip -define tiff:rows-per-strip=3000"
  "tiff16-grey-alpha-tiled.tif -colorspace gray -depth 16 -alpha on -compress zip -define tiff:tile-geometry=512x512"
  "group4.tif -monochrome -compress Group4"
  "bilevel.bmp -monochrome"
  "bilevel.pbm -monochrome"
)
printf '%-34s %10s %12s\n' image "file MB" "peak MiB"
for entry in "${files[@]}"; do
  read -r name options <<<"$entry"
  [[ "$options" == - ]] && options=
  # shellcheck disable=SC2086  # the options are words
  convert "${page[@]}" $options "$tmp/$name"
  # Mode byte 1: the bytes go under the PNG prefix, as any format may.
  { printf '\x01'; cat "$tmp/$name"; } >"$tmp/$name.in"
  size=$(stat -c %s "$tmp/$name")
  if (( size * 4 / 3 + 30 > 6000000 )); then
    printf '%-34s %10.2f %12s\n' "$name" "$(bc -l <<<"$size/1000000")" "too large"
    continue
  fi
  /usr/bin/time -o "$tmp/peak" -f '%M' "$fuzzer" -rss_limit_mb=0 \
    "$tmp/$name.in" >/dev/null 2>&1
  peak=$(cat "$tmp/peak")
  [[ -n "$keep" ]] && mkdir -p "$keep" && cp "$tmp/$name.in" "$keep/"
  printf '%-34s %10.2f %12.1f\n' "$name" "$(bc -l <<<"$size/1000000")" \
    "$(bc -l <<<"$peak/1024")"
done
