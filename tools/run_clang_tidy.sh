#!/usr/bin/env bash
# The fault-finding checks of .clang-tidy over every source of the tree, as the build BUILD-DIR
# compiles it (its compile_commands.json), on every core. Exits non-zero on any finding.
# Usage: tools/run_clang_tidy.sh BUILD-DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$1
test -f "$build/compile_commands.json" || { echo "no $build/compile_commands.json" >&2; exit 2; }
tidy=$(command -v run-clang-tidy || ls /usr/bin/run-clang-tidy-* 2>/dev/null | head -1)
folders='(app|bench|core|display|fits|fuzz|host|input|look|pc|tests|tools)'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$tidy" -p "$build" -j "$(nproc)" -quiet "$source_dir/$folders/" >"$log" 2>&1 || true
if grep -E '(warning|error):' "$log"; then
  echo "clang-tidy: the findings above" >&2
  exit 1
fi
echo "clang-tidy: no finding in $(grep -c '^clang-tidy' "$log") files"
