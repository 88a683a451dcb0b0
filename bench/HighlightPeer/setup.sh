#!/usr/bin/env bash
# Installs the reference tokenizer that the highlighter benchmark compares against (npm packages pinned here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund
  touch node_modules
fi
