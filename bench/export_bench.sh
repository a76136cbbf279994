#!/usr/bin/env bash
# Times greyview-export on a folder of 1000 camera files of 800 x 600 against the physical floor,
# cp copying the same files (every byte read and written once), and against fitspng turning the
# same images, as standard FITS, into PNG files.
#
# Usage: bench/export_bench.sh BUILD   (BUILD holds greyview-export and bench/greyview_make_images,
# as `make bench` makes it). Environment: EXPORT_FILES (default 1000), EXPORT_RUNS (default 5),
# EXPORT_FITSPNG=0 leaves out the one-process fitspng run (about two minutes).
#
# Command names hold no comma: the CSV of hyperfine is split at commas.
# Each timed command starts on an empty output folder after `sync`, so that no run pays for the
# write-back of the one before; the inputs are in the page cache (warm-up runs).
set -euo pipefail
build=$(cd "${1:?usage: bench/export_bench.sh BUILD}" && pwd)
out="$build/bench-results"
work="$build/export-bench"
files=${EXPORT_FILES:-1000}
runs=${EXPORT_RUNS:-5}
jobs=$(nproc)
mkdir -p "$out" "$work"
command -v hyperfine >/dev/null || { echo "export_bench: hyperfine is missing" >&2; exit 1; }
command -v fitspng >/dev/null || { echo "export_bench: fitspng is missing" >&2; exit 1; }

# One seeded 800 x 600 sky in each camera form, copied to the folder's file count.
"$build/bench/greyview_make_images" "$work/seed" --form cam --form ccam 800x600 >/dev/null
for form in raw compressed; do
  src="$work/seed/sky-800x600.cam"
  [ "$form" = compressed ] && src="$work/seed/sky-800x600-c.cam"
  dir="$work/$form"
  if [ "$(find "$dir" -name '*.cam' 2>/dev/null | wc -l)" -ne "$files" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    for i in $(seq -w 1 "$files"); do cp "$src" "$dir/sky$i.cam"; done
  fi
done
cat "$work"/raw/*.cam "$work"/compressed/*.cam >/dev/null

export_cmd="$build/greyview-export"
fresh="rm -rf $work/out && mkdir $work/out && sync"
table="$out/export.md"
{
  echo "| $files camera files of 800 × 600 | median | × cp |"
  echo "|---|---|---|"
} >"$table"

row() {  # name, median ms, cp median ms
  awk -v n="$1" -v t="$2" -v c="$3" 'BEGIN { printf "| %s | %.0f ms | %.2f |\n", n, t, t / c }' >>"$table"
}

for form in raw compressed; do
  dir="$work/$form"
  hyperfine --warmup 1 --runs "$runs" --style basic --prepare "$fresh" \
    --export-csv "$out/export-$form.csv" \
    -n cp "cp -r $dir/. $work/out/" \
    -n "greyview-export -j $jobs" "$export_cmd -o $work/out $dir/*.cam" \
    -n "greyview-export -j 1" "$export_cmd -j 1 -o $work/out $dir/*.cam" \
    >"$out/export-$form.log" 2>&1 || { cat "$out/export-$form.log" >&2; exit 1; }
  cp_ms=$(awk -F, '$1 == "cp" { print $4 * 1000 }' "$out/export-$form.csv")
  while IFS=, read -r name _ _ median _; do
    [ "$name" = command ] && continue
    row "$form: $name" "$(awk -v m="$median" 'BEGIN { print m * 1000 }')" "$cp_ms"
  done <"$out/export-$form.csv"
done

# fitspng on the same images as standard FITS (the raw files exported once), PNGs beside them.
fits="$work/fits"
rm -rf "$fits" && mkdir -p "$fits"
"$export_cmd" -o "$fits" "$work"/raw/*.cam 2>/dev/null
export_ms=$(awk -F, -v n="greyview-export -j $jobs" '$1 == n { print $4 * 1000 }' "$out/export-raw.csv")
clean_png="rm -f $fits/*.png && sync"
{
  echo
  echo "| fitspng on the same images | median | greyview-export -j $jobs ÷ it |"
  echo "|---|---|---|"
} >>"$table"
peer() {  # name, runs, command
  hyperfine --runs "$2" --style basic --prepare "$clean_png" --export-csv "$out/export-peer.csv" \
    -n "$1" "$3" >"$out/export-peer.log" 2>&1 || { cat "$out/export-peer.log" >&2; exit 1; }
  local ms
  ms=$(awk -F, 'NR == 2 { print $4 * 1000 }' "$out/export-peer.csv")
  awk -v n="$1" -v t="$ms" -v e="$export_ms" 'BEGIN { printf "| %s | %.0f ms | %.3f |\n", n, t, e / t }' >>"$table"
}
# fitspng writes each PNG into the current folder: both runs work in the images' own folder.
peer "fitspng in $jobs processes (xargs -P)" 3 "cd $fits && ls *.fits | xargs -P $jobs -n 20 fitspng"
if [ "${EXPORT_FITSPNG:-1}" != 0 ]; then
  peer "fitspng in one process" 1 "cd $fits && fitspng *.fits"
fi

echo
echo "greyview-export against cp and fitspng (median of runs, each on an empty output folder):"
echo
cat "$table"
