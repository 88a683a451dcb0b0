#!/usr/bin/env bash
# The Debian package, made as the README makes it, from the programs already built in the build folder ($1, else
# $ORVEK_BUILD_DIR, else build/): `cpack` makes it (gzip-compressed, in a scratch folder); lintian finds no error and
# no warning in it (what the package's own overrides accept, each with its reason, is all it may set aside, and every
# override must still be needed), and
# no hardening tag either (the programs and modules are built with the distribution's hardening); it
# holds both programs, their manual pages, the copyright file and the changelog; and the programs unpacked from it
# (dpkg-deb -x, nothing installed) start: the app in fixture mode on the offscreen platform shows its first window and
# draws a highlighted code block from the resources unpacked beside it, and the share agent takes its folders and
# exits once idle. scripts/test.sh runs it after the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${ORVEK_BUILD_DIR:-$root/build}}"
build="$(cd "$build" && pwd)"
for program in orvek orvek-share-agent; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "check-package: $build/bin/$program is not built (ORVEK_TARGETS=orvek bash scripts/build.sh)" >&2
    exit 1
  fi
done
for tool in cpack lintian dpkg-deb timeout nm ldd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "check-package: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "check-package: FAIL $*" >&2; failures=$((failures + 1)); }

# 1. The package. A build of this folder waits meanwhile (scripts/build.sh takes the same lock), so the programs are
# not relinked under cpack.
exec {build_lock}>"$build/.build.lock"
if command -v flock >/dev/null 2>&1 && ! flock -n "$build_lock"; then
  echo "check-package: waiting for a build of $build to finish" >&2
  flock "$build_lock"
fi
started=$SECONDS
# The package is made in the scratch folder with gzip instead of xz: the same files, the same control data and the same
# lintian findings, in a tenth of the processor time (xz takes some 20 s of it here, which a busy CI machine stretches
# to many minutes). The package that `cpack` leaves in the build folder stays the xz one.
if ! (cd "$build" && cpack -B "$scratch/package" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip) >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi
exec {build_lock}>&-
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$scratch/cpack.log" | tail -n 1)"
if [ -z "$deb" ] || [ ! -s "$deb" ]; then
  cat "$scratch/cpack.log" >&2
  echo "check-package: cpack named no package" >&2
  exit 1
fi
echo "check-package: $deb made in $((SECONDS - started)) s"

# 2. lintian: errors and warnings fail; an override that no longer matches anything is stale and fails too.
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"
if grep -Eq '^[A-Z]: [^ ]+: (unused|mismatched)-override ' "$scratch/lintian.log"; then
  fail "packaging/lintian-overrides holds overrides lintian no longer needs"
fi
# lintian reports a program or module built without the distribution's hardening (cmake/OrvekTargets.cmake: checked
# functions, stack protection, relro and bind-now, position-independent programs) as information only; here it fails.
hardening="$(grep -E '^[A-Z]: [^ ]+: hardening-' "$scratch/lintian.log" | sed 's/^[A-Z]: [^ ]*: //' || true)"
[ -z "$hardening" ] || fail "built without the distribution's hardening: $(echo "$hardening" | paste -sd ';' -)"

# 3. What it holds.
unpacked="$scratch/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for file in usr/bin/orvek usr/bin/orvek-share-agent usr/lib/orvek/liborvek-web.so usr/lib/orvek/liborvek-media.so \
  usr/lib/orvek/liborvek-keychain.so usr/lib/orvek/liborvek-net.so \
  usr/share/man/man1/orvek.1.gz \
  usr/share/man/man1/orvek-share-agent.1.gz usr/share/doc/orvek/copyright usr/share/doc/orvek/changelog.gz \
  usr/share/lintian/overrides/orvek usr/share/applications/dev.orvek.app.desktop; do
  [ -s "$unpacked/$file" ] || fail "the package has no $file"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "the package's dependencies name no shared libraries"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6webenginecore6 (>= ' || fail "the package does not depend on the web engine"
dpkg-deb -f "$deb" Depends | grep -q 'libgstreamer1.0-0 (>= ' || fail "the package does not depend on GStreamer"
# The modules beside the program, which loads them with their first use (the web engine's with the first web view, the
# media module's with the first recording, call, voice session or camera still, the keychain module's with the first
# secret read or stored): every symbol each leaves undefined
# is one the unpacked program exports or one of the module's own libraries defines (the loader's own aside).
for module in "$unpacked"/usr/lib/orvek/liborvek-*.so; do
  [ -s "$module" ] || continue
  nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$scratch/module-needs"
  { nm -D --defined-only "$unpacked/usr/bin/orvek"
    ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | xargs -r nm -D --defined-only; } |
    awk '{print $NF}' | sed 's/@.*//' | sort -u >"$scratch/module-finds"
  missing="$(comm -23 "$scratch/module-needs" "$scratch/module-finds" |
    grep -Ev '^(_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__|__tls_get_addr)$' || true)"
  [ -z "$missing" ] || fail "$(basename "$module") needs symbols the program does not export: $(echo "$missing" | head -5)"
done

# 4. The unpacked app: its first window and a highlighted code block in fixture mode, with settings and runtime folders
# of its own, no display, no session bus, and neither the source tree nor the build folder named in the environment.
mkdir -p "$scratch/home" "$scratch/run" "$scratch/elsewhere"
chmod 700 "$scratch/run"
picture="$scratch/launch.png"
status=0
(cd "$scratch/elsewhere" && exec env -u ORVEK_SOURCE_DIR -u ORVEK_ICONS_DIR -u ORVEK_BINARY_DIR -u DISPLAY \
  -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/run/no-bus" QT_QPA_PLATFORM=offscreen \
  timeout --kill-after=10 180 "$unpacked/usr/bin/orvek" -UITestFixtureMode 1 -UITestLaunchPicture "$picture") \
  >"$scratch/app.out" 2>"$scratch/app.err" || status=$?
line="$(grep '^launch picture: ' "$scratch/app.out" || true)"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  fail "the unpacked app showed no window with a highlighted code block in 180 s: $(tail -5 "$scratch/app.err")"
elif [ "$status" -ne 0 ] || [ -z "$line" ]; then
  fail "the unpacked app ended with status $status: $(tail -5 "$scratch/app.err")"
else
  echo "check-package: $line"
  bundle="$unpacked/usr/share/orvek/TolverDiffs_TolverDiffsHighlight.bundle"
  case "$line" in *"highlighter resources: $bundle;"*) ;; *) fail "the app did not read the unpacked highlighter resources" ;; esac
  case "$line" in *"icons: $unpacked/usr/share/orvek/icons;"*) ;; *) fail "the app did not read the unpacked icons" ;; esac
  [ -s "$picture" ] || fail "the app saved no launch picture"
fi

# 5. The unpacked share agent: it takes its runtime folder (its lock) and, with nothing to do, exits once idle.
status=0
env XDG_RUNTIME_DIR="$scratch/run" timeout --kill-after=10 60 "$unpacked/usr/bin/orvek-share-agent" \
  --state-dir "$scratch/agent-state" --runtime-dir "$scratch/run/agent" --idle-exit-ms 100 \
  >"$scratch/agent.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -e "$scratch/run/agent/lock" ]; then
  fail "the unpacked share agent ended with status $status without taking its folder: $(tail -5 "$scratch/agent.out")"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures failures" >&2
  exit 1
fi
echo "check-package: ok ($((SECONDS - started)) s)"
