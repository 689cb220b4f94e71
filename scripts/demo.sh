#!/usr/bin/env bash
# The main job, step by step: each command is shown, then its output.
set -euo pipefail
bin=${QUVAR_BIN:-build/quvar}
run() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@"; }

if [ ! -x "$bin" ]; then
  echo "The quvar program is not built yet; the libraries and their tests are:"
  ls build/*/*_tests 2>/dev/null || true
  exit 0
fi
run "$bin" --version
