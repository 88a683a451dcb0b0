#!/usr/bin/env bash
# Copies the README's pictures from the latest run of the ReadmeTour test (build/ui-pictures/docs/) into docs/.
# Run the test first, e.g.:
#   (cd build && QT_QPA_PLATFORM=offscreen ORVEK_SOURCE_DIR=$PWD/.. tests/UITestDriverTests --gtest_filter='Readme/*')
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
from="$build/ui-pictures/docs"
[ -d "$from" ] || { echo "readme-pictures: no pictures in $from (run the ReadmeTour test first)" >&2; exit 1; }
mkdir -p "$root/docs"
for picture in "$from"/*.png; do
  cp "$picture" "$root/docs/"
  echo "readme-pictures: docs/$(basename "$picture") ($(stat -c %s "$picture") bytes)"
done
