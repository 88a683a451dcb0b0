#!/usr/bin/env bash
# Self-test of scripts/check-deps.sh: builds small scratch trees, each with one kind of violation, and checks that the
# script rejects them with the offending line, and accepts the same tree once it is fixed.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/check-deps.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

# make_tree: three modules; Low (a library), Mid (a library that uses Low privately) and App/Top (uses Mid).
make_tree() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree/Low" "$scratch/tree/Mid" "$scratch/tree/App/Top/tests"
  echo 'orvek_module(Low PUBLIC Qt6::Core)' > "$scratch/tree/Low/CMakeLists.txt"
  printf '#pragma once\n#include <QtCore/QString>\n' > "$scratch/tree/Low/Low.h"
  printf 'orvek_module(Mid PRIVATE Low)\n' > "$scratch/tree/Mid/CMakeLists.txt"
  printf '#pragma once\n' > "$scratch/tree/Mid/Mid.h"
  printf '#include "Mid/Mid.h"\n#include "Low/Low.h"\n' > "$scratch/tree/Mid/Mid.cpp"
  printf 'orvek_module(Top PUBLIC Mid Qt6::Widgets)\norvek_module_tests(Top)\n' > "$scratch/tree/App/Top/CMakeLists.txt"
  printf '#include "App/Top/Top.h"\n#include "Mid/Mid.h"\n#include <QtWidgets/QWidget>\n' > "$scratch/tree/App/Top/Top.cpp"
  printf '#pragma once\n' > "$scratch/tree/App/Top/Top.h"
  printf '#include "App/Top/Top.h"\n' > "$scratch/tree/App/Top/tests/TopTests.cpp"
}

# expect <name> <0|1> [text the output must hold]
expect() {
  local name="$1" want="$2" text="${3:-}" out rc=0
  out="$(bash "$check" --root "$scratch/tree" 2>&1)" || rc=$?
  if [ "$rc" != "$want" ] || { [ -n "$text" ] && [[ "$out" != *"$text"* ]]; }; then
    echo "FAIL $name: exit $rc (wanted $want)"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

make_tree
expect "a consistent tree passes" 0

make_tree
printf '#include "Low/Low.h"\n' >> "$scratch/tree/App/Top/Top.cpp"
expect "a private dependency of a dependency is not reachable" 1 \
  'App/Top/Top.cpp:4: include "Low/Low.h" but module Top does not declare Low'
sed -i 's/orvek_module(Top PUBLIC Mid Qt6::Widgets)/orvek_module(Top PUBLIC Mid Qt6::Widgets PRIVATE Low)/' \
  "$scratch/tree/App/Top/CMakeLists.txt"
expect "declaring it fixes the tree" 0

make_tree
printf '#include "Low/Low.h"\n' >> "$scratch/tree/App/Top/tests/TopTests.cpp"
expect "tests see only what their module and their DEPS reach" 1 'App/Top/tests/TopTests.cpp:2:'
sed -i 's/orvek_module_tests(Top)/orvek_module_tests(Top DEPS Low)/' "$scratch/tree/App/Top/CMakeLists.txt"
expect "a test dependency fixes the tree" 0

make_tree
printf '#include "App/Top/Top.h"\n' >> "$scratch/tree/Mid/Mid.cpp"
expect "a library never includes App/" 1 'Mid/Mid.cpp:3: include "App/Top/Top.h" but library module Mid must not include App/'

make_tree
printf '#include <QtWidgets/QLabel>\n' >> "$scratch/tree/Mid/Mid.cpp"
expect "only the app uses Qt Widgets" 1 'Mid/Mid.cpp:3: include <QtWidgets/QLabel> but module Mid must not use Qt Widgets'

make_tree
mkdir -p "$scratch/tree/App/Markdown"
echo 'orvek_module(Markdown PUBLIC Mid)' > "$scratch/tree/App/Markdown/CMakeLists.txt"
printf '#include "Mid/Mid.h"\n' > "$scratch/tree/App/Markdown/Engine.cpp"
expect "a widget-free module may link what brings no widgets" 0
printf 'orvek_module(Markdown PUBLIC Mid\n  PRIVATE Top)\n' > "$scratch/tree/App/Markdown/CMakeLists.txt"
expect "a widget-free module links nothing that brings Qt Widgets" 1 \
  'App/Markdown/CMakeLists.txt:2: module Markdown must not link Qt Widgets, which Top brings'

make_tree
printf '#include <QtNetwork/QTcpSocket>\n' >> "$scratch/tree/App/Top/Top.cpp"
expect "a Qt library must be declared" 1 'but module Top does not declare Qt6::Network'

make_tree
mkdir -p "$scratch/tree/DrevanWire" "$scratch/tree/DrevanKit"
echo 'orvek_module(DrevanWire PUBLIC DrevanKit)' > "$scratch/tree/DrevanWire/CMakeLists.txt"
echo 'orvek_module(DrevanKit)' > "$scratch/tree/DrevanKit/CMakeLists.txt"
printf '#pragma once\n' > "$scratch/tree/DrevanKit/Kit.h"
printf '#include "DrevanKit/Kit.h"\n' > "$scratch/tree/DrevanWire/Wire.cpp"
expect "a lower layer never includes a higher one" 1 'module DrevanWire sits below DrevanKit'

make_tree
sed -i 's/orvek_module(Mid PRIVATE Low)/orvek_module(Mid PUBLIC Low)/' "$scratch/tree/Mid/CMakeLists.txt"
printf '#include "Low/Low.h"\n' >> "$scratch/tree/App/Top/Top.cpp"
expect "a module reached only through another's public dependencies must be declared" 1 \
  'App/Top/Top.cpp:4: include "Low/Low.h" but module Top reaches Low only through another module; declare it'
sed -i 's/orvek_module(Top PUBLIC Mid Qt6::Widgets)/orvek_module(Top PUBLIC Mid Qt6::Widgets PRIVATE Low)/' \
  "$scratch/tree/App/Top/CMakeLists.txt"
expect "declaring it directly fixes the tree" 0

# make_frame: the window frame (App/Shell, module AppShell) over a shared layer (App/Look) beside a feature (App/Top).
make_frame() {
  make_tree
  mkdir -p "$scratch/tree/App/Look" "$scratch/tree/App/Shell/tests"
  echo 'orvek_module(Look PUBLIC Qt6::Widgets)' > "$scratch/tree/App/Look/CMakeLists.txt"
  printf '#pragma once\n' > "$scratch/tree/App/Look/Look.h"
  printf 'orvek_module(AppShell PUBLIC Look Qt6::Widgets)\norvek_module_tests(AppShell DEPS Top)\n' \
    > "$scratch/tree/App/Shell/CMakeLists.txt"
  printf '#pragma once\n#include "App/Look/Look.h"\n' > "$scratch/tree/App/Shell/Window.h"
  printf '#include "App/Shell/Window.h"\n' > "$scratch/tree/App/Shell/Window.cpp"
  # The frame's tests may check it with a feature.
  printf '#include "App/Shell/Window.h"\n#include "App/Top/Top.h"\n' > "$scratch/tree/App/Shell/tests/WindowTests.cpp"
}

make_frame
expect "the frame over a shared layer, its tests with a feature, passes" 0
sed -i 's/orvek_module(AppShell PUBLIC Look Qt6::Widgets)/orvek_module(AppShell PUBLIC Look Qt6::Widgets\n  PRIVATE Top)/' \
  "$scratch/tree/App/Shell/CMakeLists.txt"
expect "the frame declares no feature" 1 'App/Shell/CMakeLists.txt:2: frame module AppShell must not depend on feature Top'
printf '#include "App/Top/Top.h"\n' >> "$scratch/tree/App/Shell/Window.cpp"
expect "the frame includes no feature" 1 \
  'App/Shell/Window.cpp:2: include "App/Top/Top.h" but frame module AppShell must not include feature Top'

# make_feed: the home feed (App/HomeFeed) beside a feature (App/Top) and the composition that builds both.
make_feed() {
  make_tree
  mkdir -p "$scratch/tree/App/HomeFeed" "$scratch/tree/App/Composition"
  echo 'orvek_module(HomeFeed PUBLIC Qt6::Widgets)' > "$scratch/tree/App/HomeFeed/CMakeLists.txt"
  printf '#pragma once\n' > "$scratch/tree/App/HomeFeed/Feed.h"
  echo 'orvek_module(Composition PRIVATE HomeFeed Top)' > "$scratch/tree/App/Composition/CMakeLists.txt"
  printf '#include "App/HomeFeed/Feed.h"\n#include "App/Top/Top.h"\n' > "$scratch/tree/App/Composition/Compose.cpp"
}

make_feed
expect "the composition builds the feed and a feature" 0
sed -i 's/orvek_module(Top PUBLIC Mid Qt6::Widgets)/orvek_module(Top PUBLIC Mid HomeFeed Qt6::Widgets)/' \
  "$scratch/tree/App/Top/CMakeLists.txt"
expect "a feature declares no home feed" 1 'App/Top/CMakeLists.txt:1: module Top must not depend on HomeFeed'
printf '#include "App/HomeFeed/Feed.h"\n' >> "$scratch/tree/App/Top/Top.cpp"
expect "a feature includes no home feed" 1 \
  'App/Top/Top.cpp:4: include "App/HomeFeed/Feed.h" but module Top must not include HomeFeed'
make_feed
sed -i 's/orvek_module_tests(Top)/orvek_module_tests(Top DEPS HomeFeed)/' "$scratch/tree/App/Top/CMakeLists.txt"
printf '#include "App/HomeFeed/Feed.h"\n' >> "$scratch/tree/App/Top/tests/TopTests.cpp"
# The home feed's rule lets a feature's tests use it, but the include still runs up the layers (the feed sits as high
# as the feature), so it is counted and fails unless the tree already had it.
expect "a feature's tests that use the home feed run up the layers" 1 \
  'App/Top/tests/TopTests.cpp:2: include "App/HomeFeed/Feed.h" runs up the layers: module Top (layer 2) includes HomeFeed'

make_tree
sed -i 's/orvek_module(Low PUBLIC Qt6::Core)/orvek_module(Low PUBLIC Qt6::Core PRIVATE Mid)/' "$scratch/tree/Low/CMakeLists.txt"
expect "two modules that declare each other make a circle" 1 'Low/CMakeLists.txt:1: circle among modules: Low -> Mid -> Low'
make_tree
printf '#include "App/Top/Top.h"\n' >> "$scratch/tree/App/Top/tests/TopTests.cpp"
expect "a module's tests close no circle among modules" 0

make_tree
printf '#pragma once\n#include "Mid/Wheel.h"\n' > "$scratch/tree/Mid/Axle.h"
printf '#pragma once\n' > "$scratch/tree/Mid/Wheel.h"
printf '#include "Mid/Wheel.h"\n' > "$scratch/tree/Mid/Wheel.cpp"
printf '#pragma once\n#include "Mid/Mid.h"\n' > "$scratch/tree/Mid/MidPrivate.h"
printf '#include "Mid/MidPrivate.h"\n' >> "$scratch/tree/Mid/Mid.cpp"
expect "a class's private header beside its source makes no circle" 0
printf '#include "Mid/Axle.h"\n' >> "$scratch/tree/Mid/Wheel.cpp"
expect "a header whose include's source includes it back makes a circle among files" 1 \
  'Mid/Axle.h:2: circle among files: Mid/Axle -> Mid/Wheel -> Mid/Axle'

make_tree
mkdir -p "$scratch/tree/App/Upper"
echo 'orvek_module(Upper PUBLIC Top)' > "$scratch/tree/App/Upper/CMakeLists.txt"
printf '#pragma once\n#include "App/Top/Top.h"\n' > "$scratch/tree/App/Upper/Upper.h"
expect "a module above another passes" 0
sed -i 's/orvek_module_tests(Top)/orvek_module_tests(Top DEPS Upper)/' "$scratch/tree/App/Top/CMakeLists.txt"
printf '#include "App/Upper/Upper.h"\n' >> "$scratch/tree/App/Top/tests/TopTests.cpp"
expect "a test that includes a module above its own runs up the layers" 1 \
  'App/Top/tests/TopTests.cpp:2: include "App/Upper/Upper.h" runs up the layers: module Top (layer 2) includes Upper (layer 3)'

# The known circles and includes are the checked tree's own: run as the script of a tree that has none of them, every
# listed one is gone, and each fails until it is dropped from the lists. The copy lists a circle and an include of its
# own besides the tree's, so the check holds however short the tree's lists have become.
make_tree
mkdir -p "$scratch/tree/scripts"
python3 - "$check" "$scratch/tree/scripts/check-deps.sh" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
circle = 'frozenset({"Gone/A", "Gone/B"})'
known = lambda m: "KNOWN_FILE_CIRCLES = {" + circle + ("}" if m.group(1) == "set()" else ",")
text = re.sub(r"KNOWN_FILE_CIRCLES = (set\(\)|\{)", known, text, count=1)
gone = '("Gone/tests/ATests.cpp", "Gone/B.h")'
listed = lambda m: "KNOWN_RUNNING_UP = {" + gone + ("}" if m.group(1) == "set()" else ",")
text = re.sub(r"KNOWN_RUNNING_UP = (set\(\)|\{)", listed, text, count=1)
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
out="$(bash "$scratch/tree/scripts/check-deps.sh" 2>&1)" && rc=0 || rc=$?
if [ "$rc" = 1 ] && [[ "$out" == *"is gone or has changed; drop it from KNOWN_FILE_CIRCLES"* ]] &&
   [[ "$out" == *"no longer runs up the layers; drop it from KNOWN_RUNNING_UP"* ]]; then
  echo "ok   a known circle or include that is gone fails"
else
  echo "FAIL a known circle or include that is gone fails: exit $rc (wanted 1)"; echo "$out"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
