#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each from its seed corpus, at most FUZZ_JOBS fuzzers at a time. The corpora in the
# repository are read, never written: what a run adds goes to a scratch folder.
#
#   fuzz/run_fuzz.sh [SECONDS [TARGET...]]      default: 30 seconds, every target
#
# FUZZ_BUILD   build folder (build-fuzz)
# FUZZ_JOBS    fuzzers at once (4)
# FUZZ_FLAGS   more libFuzzer flags, for example "-workers=4 -jobs=4" or "-max_len=4096"
# A crash, a hang over a second or an out-of-memory stops that target; its input is kept in
# BUILD/fuzz-findings/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-4}
generator=$(command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER=clang++ -DGREYVIEW_FUZZ=ON \
    -DGREYVIEW_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || {
  tail -n 40 "$build/build.log" >&2
  exit 1
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings="$PWD/$build/fuzz-findings"
mkdir -p "$findings"
root=$PWD

# Each fuzzer runs in a folder of its own, where libFuzzer's -jobs put their logs.
run_one() {
  local name=$1
  mkdir -p "$scratch/$name/corpus"
  cd "$scratch/$name"
  # shellcheck disable=SC2086
  "$root/$build/fuzz/fuzz_$name" corpus "$root/fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" ${FUZZ_FLAGS:-} >main.log 2>&1
}

declare -A pids=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
  pids[$name]=$!
done

failed=0
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(cat "$scratch/$name"/*.log | awk '/stat::number_of_executed_units:/ {s += $2} END {print s + 0}')
  echo "fuzz_$name: $status, $runs executions in ${seconds}s"
  if [ "$status" = FAILED ]; then
    cat "$scratch/$name"/*.log | grep -E 'ERROR|SUMMARY|fuzz_|Test unit written' | head -20 || true
  fi
done
exit "$failed"
