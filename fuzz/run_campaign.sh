#!/usr/bin/env bash
# A long fuzzing campaign: runs a list of chunks, each "TARGET RUNS BUILD [FLAGS...]", at most
# CAMPAIGN_JOBS fuzzers at a time, the chunks of one target sharing one growing corpus (seeded
# from fuzz/corpus/TARGET), and sums the executions of each target at the end.
#
#   fuzz/run_campaign.sh FOLDER < chunks        (FOLDER gets corpus/, logs/, findings/)
#
# A chunk that finds a crash, a hang over a second or an out-of-memory stops early; its input is
# in FOLDER/findings/ and the summary says FAILED.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "$1")
jobs=${CAMPAIGN_JOBS:-4}
mkdir -p "$folder/corpus" "$folder/logs" "$folder/findings"
root=$PWD

chunks=()
while read -r line; do
  [ -n "$line" ] && [ "${line:0:1}" != "#" ] && chunks+=("$line")
done
for index in "${!chunks[@]}"; do
  read -r name _ <<<"${chunks[$index]}"
  if [ ! -d "$folder/corpus/$name" ]; then
    mkdir -p "$folder/corpus/$name"
    cp fuzz/corpus/"$name"/* "$folder/corpus/$name/"
  fi
done

run_chunk() {
  local index=$1 name runs build flags
  read -r name runs build flags <<<"$2"
  # shellcheck disable=SC2086
  "$root/$build/fuzz/fuzz_$name" "$folder/corpus/$name" -runs="$runs" -timeout=1 \
    -rss_limit_mb=2048 -print_final_stats=1 -reload=30 \
    -artifact_prefix="$folder/findings/$name-" $flags >"$folder/logs/$name-$index.log" 2>&1 ||
    echo "chunk $index ($name) FAILED" >>"$folder/logs/failures"
}

for index in "${!chunks[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_chunk "$index" "${chunks[$index]}" &
done
wait

for name in $(for c in "${chunks[@]}"; do echo "${c%% *}"; done | sort -u); do
  runs=$(cat "$folder/logs/$name"-*.log | awk '/stat::number_of_executed_units:/ {s += $2} END {print s + 0}')
  peak=$(cat "$folder/logs/$name"-*.log | awk '/stat::peak_rss_mb:/ {if ($2 > m) m = $2} END {print m + 0}')
  status=ok
  grep -q "($name)" "$folder/logs/failures" 2>/dev/null && status=FAILED
  echo "fuzz_$name: $status, $runs executions, peak RSS ${peak} MB"
done
