#!/usr/bin/env bash
# Shows a bundled sample: in a window when a display is there, else into a PNG capture.
build=$1
sample=$2
cd "$build" || exit 1
if [ ! -f "../$sample" ]; then sample=""; fi
args=()
[ -n "$sample" ] && args=("../$sample")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${GREYVIEW_CAPTURE:-}" ]; then
  export GREYVIEW_CAPTURE="$PWD/greyview-run.png"
  echo "no display: the screen goes to $GREYVIEW_CAPTURE" >&2
fi
echo "Type a line and Enter to switch the grey palette; an empty line ends." >&2
exec ./greyview "${args[@]}"
