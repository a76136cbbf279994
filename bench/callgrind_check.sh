#!/usr/bin/env bash
# The speed check of CI, immune to a noisy machine: instructions counted by callgrind for
# greyview (Zoom 7, headless, capture written) and for the floor program on the 4096 x 4096
# FITS image in the viewer's own byte order (least significant byte first, as its default reading
# reads it). Fails when greyview needs more than BUDGET times the floor's count.
#
#   bench/callgrind_check.sh [BUILD]      BUILD defaults to build-callgrind
#
# Only the counts are compared: valgrind works x87 arithmetic in 64 bits, so what the programs
# print under it is not checked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-callgrind}
budget=${CALLGRIND_BUDGET:-0.9}
zoom=7

command -v valgrind >/dev/null || { echo "callgrind_check: valgrind is not installed" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGREYVIEW_ZOOM=$zoom \
    -DGREYVIEW_BENCH=ON -DGREYVIEW_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }
build=$(cd "$build" && pwd)
out="$build/callgrind"
mkdir -p "$out"
"$build/bench/greyview_make_images" "$build/images" --form ofit 4096x4096
image="$build/images/sky-4096x4096-o.fit"
printf '\n' >"$out/newline.txt"

# Instructions executed by the whole process, start-up included.
count() {
  local name=$1
  shift
  rm -f "$out/$name.out"
  valgrind --tool=callgrind --callgrind-out-file="$out/$name.out" "$@" \
    <"$out/newline.txt" >"$out/$name.stdout" 2>"$out/$name.valgrind"
  awk '/^summary:/ { print $2 }' "$out/$name.out"
}

greyview=$(cd "$build" && GREYVIEW_SCREEN=none GREYVIEW_CAPTURE="$out/capture.png" \
  count greyview ./greyview "$image")
floor=$(count floor "$build/bench/greyview_floor" "$image" $zoom)
ratio=$(awk -v g="$greyview" -v f="$floor" 'BEGIN { printf "%.3f", g / f }')
echo "callgrind, 4096 x 4096 FITS at Zoom $zoom: greyview $greyview instructions," \
  "floor $floor, ratio $ratio (budget $budget)"
if awk -v r="$ratio" -v b="$budget" 'BEGIN { exit !(r > b) }'; then
  echo "callgrind_check: greyview is over its instruction budget" >&2
  exit 1
fi
