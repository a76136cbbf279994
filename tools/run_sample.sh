#!/usr/bin/env bash
# Shows a bundled sample: in a window when a display is there, else into a PNG capture.
# Usage: tools/run_sample.sh BUILD-DIR SAMPLE   (SAMPLE relative to the source tree)
# greyview runs from the build folder, where the driver file lies next to it.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$1
sample=$2
cd "$build" || exit 1
args=()
if [ -n "$sample" ]; then
  case $sample in
    /*) path=$sample ;;
    *) path=$source_dir/$sample ;;
  esac
  if [ -f "$path" ]; then
    args=("$path")
  else
    echo "no sample $sample: greyview starts without an image" >&2
  fi
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${GREYVIEW_CAPTURE:-}" ]; then
  export GREYVIEW_CAPTURE="$PWD/greyview-run.png"
  echo "no display: the screen goes to $GREYVIEW_CAPTURE" >&2
fi
echo "Type a line and Enter to switch the grey palette; an empty line ends." >&2
exec ./greyview "${args[@]}"
