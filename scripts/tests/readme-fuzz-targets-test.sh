#!/usr/bin/env bash
# The README's list of fuzz targets names exactly the targets in fuzz/ (one per fuzz/<Target>Fuzz.cpp).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# The paragraph that starts with "Targets (", up to the first ". " after it, as one line of names.
listed=$(awk '/^Targets \(/ { on = 1 } on { print } on && /\. / { exit }' "$root/README.md" | tr '\n' ' ' |
  sed -e 's/^Targets ([^)]*): //' -e 's/\. .*//' | tr ',' '\n' | sed -e 's/^ *//' -e 's/ *$//' | { grep -v '^$' || true; } |
  sort)
present=$(cd "$root/fuzz" && ls -- *Fuzz.cpp | sed 's/Fuzz\.cpp$//' | sort)
if [ -z "$listed" ]; then
  echo "readme-fuzz-targets: README.md has no \"Targets (...)\" paragraph" >&2
  exit 1
fi
missing=$(comm -13 <(echo "$listed") <(echo "$present"))
extra=$(comm -23 <(echo "$listed") <(echo "$present"))
status=0
[ -z "$missing" ] || { echo "readme-fuzz-targets: fuzz/ holds targets the README does not list:" $missing >&2; status=1; }
[ -z "$extra" ] || { echo "readme-fuzz-targets: the README lists targets fuzz/ does not hold:" $extra >&2; status=1; }
[ $status -ne 0 ] || echo "readme-fuzz-targets: the README lists the $(echo "$present" | wc -l) targets of fuzz/"
exit $status
