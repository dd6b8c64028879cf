#!/usr/bin/env bash
# Writes a seed corpus for image_source_fuzzer into DIR: small files of every
# format, made as printed_image_fuzzer's are.
set -euo pipefail
exec "$(dirname "$0")/printed_image_fuzzer.seeds.sh" "${1:?usage: image_source_fuzzer.seeds.sh DIR}" --small
