#!/usr/bin/env bash
# Names the apt-get line that brings whatever the build lacks.
missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }
need_cmd cmake cmake
need_cmd g++ g++
need_cmd ninja ninja-build
need_cmd pkg-config pkg-config
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/gmock/gmock.h libgmock-dev
pkg-config --exists libpng 2>/dev/null || missing+=(libpng-dev)
pkg-config --exists cfitsio 2>/dev/null || missing+=(libcfitsio-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "greyview needs packages that are not installed. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
optional=()
pkg-config --exists sdl2 2>/dev/null || optional+=(libsdl2-dev)
command -v Xvfb >/dev/null 2>&1 || optional+=(xvfb)
command -v xwd >/dev/null 2>&1 || optional+=(x11-apps)
command -v xdotool >/dev/null 2>&1 || optional+=(xdotool)
[ -e /usr/include/X11/Xlib.h ] || optional+=(libx11-dev)
if [ ${#optional[@]} -gt 0 ]; then
  echo "note: without ${optional[*]} the window and some tests are left out; to have them:" >&2
  echo "  sudo apt-get install -y ${optional[*]}" >&2
fi
exit 0
