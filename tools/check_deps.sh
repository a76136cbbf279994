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
pkg-config --exists zlib 2>/dev/null || missing+=(zlib1g-dev)
pkg-config --exists libseccomp 2>/dev/null || missing+=(libseccomp-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "greyview needs packages that are not installed. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
# What each optional package adds; without it the build and the tests still pass.
notes=()
pkg-config --exists sdl2 2>/dev/null ||
  notes+=("libsdl2-dev: without it greyview is built with no window (a PNG capture still works)")
pkg-config --exists SDL2_ttf 2>/dev/null ||
  notes+=("libsdl2-ttf-dev: without it greyview-look's window cannot be built")
pkg-config --exists fontconfig 2>/dev/null ||
  notes+=("libfontconfig-dev: without it greyview-look's window cannot be built")
[ -e /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] ||
  notes+=("fonts-dejavu-core: without it greyview-look's window has no font for its text")
[ -e /usr/include/X11/Xlib.h ] ||
  notes+=("libx11-dev: without it the window tests are left out of the test binary")
command -v Xvfb >/dev/null 2>&1 ||
  notes+=("xvfb: without it the window tests are skipped")
command -v desktop-file-validate >/dev/null 2>&1 ||
  notes+=("desktop-file-utils: without it the check of greyview-look's desktop entry is skipped")
[ -e /usr/include/bzlib.h ] ||
  notes+=("libbz2-dev: without it the FITS decoder links the shared CFITSIO and starts about 8 ms slower")
command -v clang-tidy >/dev/null 2>&1 ||
  notes+=("clang-tidy: without it tools/run_clang_tidy.sh (CI's static checks) cannot run")
command -v xdotool >/dev/null 2>&1 ||
  notes+=("xdotool: without it the three tests that type into the window are skipped")
/usr/bin/python3 -c "import astropy.io.fits, numpy" >/dev/null 2>&1 ||
  notes+=("python3-astropy: without it the test of the files astropy writes is skipped")
if [ ${#notes[@]} -gt 0 ]; then
  packages=()
  for note in "${notes[@]}"; do
    echo "note: ${note}" >&2
    packages+=("${note%%:*}")
  done
  echo "  to have them: sudo apt-get install -y ${packages[*]}" >&2
fi
exit 0
