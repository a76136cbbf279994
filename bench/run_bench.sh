#!/usr/bin/env bash
# Times greyview as a whole process against the floor program and two peer converters, and runs
# the kernels. Usage: bench/run_bench.sh BUILD   (BUILD: a Release build with GREYVIEW_BENCH=ON,
# made by `make bench`).
#
# Each image is shown by a greyview build whose Zoom is the smallest that fits it on the
# 800 x 600 screen; those builds go to BUILD-zoomN. greyview runs headless with its capture
# written (GREYVIEW_SCREEN=none, GREYVIEW_CAPTURE) and one empty line on standard input. The
# peers turn the same FITS file into a PNG shrunk by the same factor: fitspng with its own
# levels, fitscut with the viewer's 25 % / 99.99 % levels. All commands of one image run in one
# hyperfine call, side by side, with a warm page cache; the ratios are what counts, since the
# machine is shared and noisy.
#
# Environment: BENCH_KERNELS=0 skips the kernels, BENCH_EXTRA=0 the odd shapes and camera files,
# BENCH_EXPORT=0 the greyview-export batch (bench/export_bench.sh),
# BENCH_RUNS sets the runs per command of the small image (the large ones take fewer).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:?usage: bench/run_bench.sh BUILD}" && pwd)
out="$build/bench-results"
images="$build/images"
mkdir -p "$out"
runs_small=${BENCH_RUNS:-40}

# ---- Tools: hyperfine and the peers come from Debian.
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v fitspng >/dev/null || need+=(fitspng)
command -v fitscut >/dev/null || need+=(fitscut)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing ${need[*]}" >&2
  $sudo apt-get install -y --no-install-recommends "${need[@]}" >&2
fi

# ---- Images and the greyview build of each Zoom.
"$build/bench/greyview_make_images" "$images"

# The smallest Zoom that fits W x H on the screen: W <= 800 Zoom and H <= 600 Zoom.
zoom_for() {
  local w=$1 h=$2
  local zw=$(((w + 799) / 800)) zh=$(((h + 599) / 600))
  local z=$((zw > zh ? zw : zh))
  echo $((z < 1 ? 1 : z))
}

greyview_dir() {
  local zoom=$1
  if [ "$zoom" -eq 1 ]; then
    echo "$build"
    return
  fi
  local dir="$build-zoom$zoom"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGREYVIEW_ZOOM="$zoom" \
      -DGREYVIEW_TESTS=OFF -DGREYVIEW_BENCH=OFF >/dev/null
  fi
  cmake --build "$dir" -j >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; return 1; }
  echo "$dir"
}

newline="$out/newline.txt"
printf '\n' >"$newline"
floor="$build/bench/greyview_floor"
peak="$build/bench/greyview_peak_rss"

# A command line for hyperfine (run through its shell) for one tool on one image.
command_for() {
  local tool=$1 image=$2 zoom=$3 dir=$4
  case $tool in
  greyview)
    echo "cd $dir && GREYVIEW_SCREEN=none GREYVIEW_CAPTURE=$out/capture.png ./greyview $image <$newline" ;;
  floor) echo "$floor $image $zoom" ;;
  fitspng) echo "fitspng -s $zoom -o $out/fitspng.png $image" ;;
  fitscut)
    local factor
    factor=$(awk "BEGIN { printf \"%.12f\", 1 / $zoom }")
    echo "fitscut --png --all --autoscale=25,99.99 --zoom=$factor -f $image $out/fitscut.png" ;;
  esac
}

# Peak resident memory of a command, in KiB.
peak_of() {
  "$peak" sh -c "$1" 2>&1 >/dev/null | awk '/^peak_rss_kib/ { print $2 }' | tail -1
}

# Times the given tools on one image, side by side; leaves "tool median_ms" lines in
# $out/NAME.medians. The floor reads raw pixels only: it is given FLOOR_IMAGE, the raw file of
# the same pixels.
time_image() {
  local name=$1 image=$2 floor_image=$3 zoom=$4 runs=$5
  shift 5
  local dir
  dir=$(greyview_dir "$zoom")
  local args=() tool file
  for tool in "$@"; do
    file=$image
    [ "$tool" = floor ] && file=$floor_image
    args+=(-n "$tool" "$(command_for "$tool" "$file" "$zoom" "$dir")")
  done
  hyperfine --warmup 3 --runs "$runs" --style basic --export-csv "$out/$name.csv" "${args[@]}" \
    >"$out/$name.log" 2>&1 || { cat "$out/$name.log" >&2; return 1; }
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  awk -F, 'NR > 1 { printf "%s %.1f\n", $1, $4 * 1000 }' "$out/$name.csv" >"$out/$name.medians"
  # The levels greyview reports must be the floor's.
  local report expected
  report=$(cd "$dir" && GREYVIEW_SCREEN=none GREYVIEW_CAPTURE="$out/capture.png" ./greyview "$image" <"$newline")
  expected=$("$floor" "$floor_image" "$zoom" | head -1)
  if [ "$report" != "$expected" ]; then
    echo "warning: $name: greyview reports '$report', the floor '$expected'" >&2
  fi
  peak_of "$(command_for greyview "$image" "$zoom" "$dir")" >"$out/$name.peak"
}

median() { awk -v t="$2" '$1 == t { print $2 }' "$out/$1.medians"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# ---- Kernels.
if [ "${BENCH_KERNELS:-1}" != 0 ]; then
  echo "== kernels (items are pixels unless labelled)"
  "$build/bench/greyview_bench" --benchmark_min_time=0.2 \
    --benchmark_out="$out/kernels.json" --benchmark_out_format=json | tee "$out/kernels.txt"
fi

# ---- Whole processes: the three sizes against the floor and the peers.
main_table="$out/table.md"
{
  echo "| image (16-bit FITS) | Zoom | greyview | floor | fitspng | fitscut | × the floor | × fastest peer | greyview peak memory |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$main_table"
for shape in 800x600 4096x4096 8992x8192; do
  w=${shape%x*}
  h=${shape#*x}
  zoom=$(zoom_for "$w" "$h")
  runs=$runs_small
  [ "$w" -gt 800 ] && runs=15
  [ "$w" -gt 4096 ] && runs=10
  echo "== $shape (Zoom $zoom)" >&2
  time_image "fits-$shape" "$images/sky-$shape.fit" "$images/sky-$shape.fit" "$zoom" "$runs" \
    greyview floor fitspng fitscut
  g=$(median "fits-$shape" greyview)
  f=$(median "fits-$shape" floor)
  p1=$(median "fits-$shape" fitspng)
  p2=$(median "fits-$shape" fitscut)
  best=$(awk -v a="$p1" -v b="$p2" 'BEGIN { print (a < b ? a : b) }')
  mem=$(awk '{ printf "%.1f MB", $1 / 1024 }' "$out/fits-$shape.peak")
  echo "| ${w} × ${h} | $zoom | $g ms | $f ms | $p1 ms | $p2 ms | $(ratio "$g" "$f") | $(ratio "$g" "$best") | $mem |" >>"$main_table"
done

# ---- The standard reading (GREYVIEW_FITS=standard, through CFITSIO) on the standard 16-bit
# files, against fitspng, which reads them through the same library, and against greyview's
# original reading of the same pixels stored the original way (sky-WxH-o.fit). The reports of
# the two readings must agree.
std_table="$out/standard.md"
{
  echo "| image (standard 16-bit FITS) | Zoom | greyview, standard reading | greyview, original reading of the same pixels | fitspng | × original | × fitspng | peak memory |"
  echo "|---|---|---|---|---|---|---|---|"
} >"$std_table"
for shape in 4096x4096 8992x8192; do
  w=${shape%x*}
  h=${shape#*x}
  zoom=$(zoom_for "$w" "$h")
  runs=15
  [ "$w" -gt 4096 ] && runs=10
  echo "== standard reading, $shape (Zoom $zoom)" >&2
  "$build/bench/greyview_make_images" "$images" --form ofit "$shape"
  dir=$(greyview_dir "$zoom")
  standard="GREYVIEW_FITS=standard $(command_for greyview "$images/sky-$shape.fit" "$zoom" "$dir" | sed 's/^cd [^&]* && //')"
  standard="cd $dir && $standard"
  original=$(command_for greyview "$images/sky-$shape-o.fit" "$zoom" "$dir")
  name="standard-$shape"
  hyperfine --warmup 2 --runs "$runs" --style basic --export-csv "$out/$name.csv" \
    -n standard "$standard" -n original "$original" \
    -n fitspng "$(command_for fitspng "$images/sky-$shape.fit" "$zoom" "$dir")" \
    >"$out/$name.log" 2>&1 || { cat "$out/$name.log" >&2; exit 1; }
  awk -F, 'NR > 1 { printf "%s %.1f\n", $1, $4 * 1000 }' "$out/$name.csv" >"$out/$name.medians"
  report_standard=$(sh -c "$standard")
  report_original=$(sh -c "$original")
  if [ "$report_standard" != "$report_original" ]; then
    echo "warning: $name: the standard reading reports '$report_standard', the original '$report_original'" >&2
  fi
  peak_of "$standard" >"$out/$name.peak"
  s=$(median "$name" standard)
  o=$(median "$name" original)
  p=$(median "$name" fitspng)
  mem=$(awk '{ printf "%.1f MB", $1 / 1024 }' "$out/$name.peak")
  echo "| ${w} × ${h} | $zoom | $s ms | $o ms | $p ms | $(ratio "$s" "$o") | $(ratio "$s" "$p") | $mem |" >>"$std_table"
done

# ---- Odd shapes and camera files against the floor.
extra_table="$out/extra.md"
if [ "${BENCH_EXTRA:-1}" != 0 ]; then
  {
    echo "| file | Zoom | greyview | floor | × the floor | greyview peak memory |"
    echo "|---|---|---|---|---|---|"
  } >"$extra_table"
  extra_row() {
    local file=$1 floor_file=$2 w=$3 h=$4 runs=$5
    local zoom name
    zoom=$(zoom_for "$w" "$h")
    name=${file//./-}
    echo "== $file (Zoom $zoom)" >&2
    time_image "$name" "$images/$file" "$images/$floor_file" "$zoom" "$runs" greyview floor
    local g f mem
    g=$(median "$name" greyview)
    f=$(median "$name" floor)
    mem=$(awk '{ printf "%.1f MB", $1 / 1024 }' "$out/$name.peak")
    echo "| $file | $zoom | $g ms | $f ms | $(ratio "$g" "$f") | $mem |" >>"$extra_table"
  }
  for shape in 1x1 8992x600 800x8192; do
    extra_row "sky-$shape.fit" "sky-$shape.fit" "${shape%x*}" "${shape#*x}" 20
  done
  for shape in 800x600 4096x4096 8992x8192; do
    runs=20
    [ "${shape%x*}" -gt 4096 ] && runs=8
    extra_row "sky-$shape.cam" "sky-$shape.cam" "${shape%x*}" "${shape#*x}" "$runs"
    extra_row "sky-$shape-c.cam" "sky-$shape.cam" "${shape%x*}" "${shape#*x}" "$runs"
  done
fi

echo
echo "Whole process, median of side-by-side runs (greyview headless, capture written):"
echo
cat "$main_table"
echo
echo "The standard reading of the same files, against fitspng and the original reading:"
echo
cat "$std_table"
if [ -f "$extra_table" ] && [ "${BENCH_EXTRA:-1}" != 0 ]; then
  echo
  echo "Other shapes and camera files (compressed files against the floor on the raw file):"
  echo
  cat "$extra_table"
fi
# ---- greyview-export on 1000 camera files against cp and fitspng.
if [ "${BENCH_EXPORT:-1}" != 0 ]; then
  echo "== greyview-export" >&2
  "$here/export_bench.sh" "$build"
fi

echo
echo "Results and hyperfine logs: $out"
