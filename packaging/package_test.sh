#!/usr/bin/env bash
# The Debian package as a user meets it: lintian finds no error or warning in it; apt-get
# installs it; the installed greyview runs headless (report and capture checked against this
# build's own binary) and in a window on a private X server; greyview-export runs; apt-get
# removes it again, leaving nothing behind.
#
#   packaging/package_test.sh [--private] [BUILD]     BUILD defaults to build
#
# The package is BUILD/greyview_<version>_<arch>.deb (`make package`); BUILD/greyview is the
# reference. With --private the machine's /usr, /etc and /var are seen through a copy-on-write
# layer in a mount namespace of the script's own, so the install is visible to nothing else
# and vanishes with the script (root only; for a shared machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

private=false
if [ "${1:-}" = "--private" ]; then
  private=true
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)

if $private && [ -z "${GREYVIEW_PACKAGE_TEST_LAYER:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "package_test: --private needs root" >&2; exit 1; }
  layer=$(mktemp -d)
  trap 'rm -rf "$layer"' EXIT
  status=0
  GREYVIEW_PACKAGE_TEST_LAYER=$layer unshare --mount --propagation private \
    "$0" --private "$build" || status=$?
  exit $status
fi
if [ -n "${GREYVIEW_PACKAGE_TEST_LAYER:-}" ]; then
  for dir in usr etc var; do
    mkdir -p "$GREYVIEW_PACKAGE_TEST_LAYER/$dir/upper" "$GREYVIEW_PACKAGE_TEST_LAYER/$dir/work"
    mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$GREYVIEW_PACKAGE_TEST_LAYER/$dir/upper,workdir=$GREYVIEW_PACKAGE_TEST_LAYER/$dir/work" "/$dir"
  done
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
shopt -s nullglob
packages=("$build"/greyview_*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "package_test: want one $build/greyview_*.deb, found ${#packages[@]}" >&2; exit 1; }
deb=${packages[0]}
if dpkg-query -W -f '${Status}' greyview 2>/dev/null | grep -q installed; then
  echo "package_test: greyview is installed already; not touching it" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  if dpkg-query -W -f '${Status}' greyview 2>/dev/null | grep -q installed; then
    $sudo apt-get remove -y --purge greyview >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

echo "== lintian $(basename "$deb")"
lintian --fail-on error,warning "$deb"

echo "== apt-get install $(basename "$deb")"
$sudo apt-get install -y --no-install-recommends "$deb"
for file in /usr/bin/greyview /usr/bin/greyview-export /usr/bin/greyview-look \
  /usr/share/greyview/SVGA256.BGI /usr/share/man/man1/greyview.1.gz \
  /usr/share/man/man1/greyview-export.1.gz /usr/share/man/man1/greyview-look.1.gz \
  /usr/share/applications/greyview-look.desktop /usr/share/thumbnailers/greyview.thumbnailer \
  /usr/share/doc/greyview/copyright; do
  [ -e "$file" ] || fail "$file is not installed"
done
/usr/bin/greyview --version

sample=$root/samples/starfield.cam
cd "$work"  # no driver file here

echo "== headless: header levels, automatic levels with GREYVIEW_BGI_DIR, and automatic levels"
echo "   with the driver found where the package put it"
for form in header auto found; do
  if [ $form = header ]; then
    arguments=("$sample" /usr/share/greyview)
    reference_arguments=("$sample" "$build")
    bgi_dir=()
  else
    arguments=("$sample")
    reference_arguments=("$sample")
    bgi_dir=()
    [ $form = found ] || bgi_dir=(GREYVIEW_BGI_DIR=/usr/share/greyview)
  fi
  printf '\n' | env GREYVIEW_SCREEN=none GREYVIEW_CAPTURE="$work/$form.png" "${bgi_dir[@]}" \
    /usr/bin/greyview "${arguments[@]}" >"$work/$form.out" 2>"$work/$form.err" ||
    fail "$form: exit code $?: $(cat "$work/$form.err")"
  printf '\n' | (cd "$build" && GREYVIEW_SCREEN=none GREYVIEW_CAPTURE="$work/$form-reference.png" \
    ./greyview "${reference_arguments[@]}") >"$work/$form-reference.out"
  [ ! -s "$work/$form.err" ] || fail "$form: standard error: $(cat "$work/$form.err")"
  cmp -s "$work/$form.out" "$work/$form-reference.out" ||
    fail "$form: report '$(cat "$work/$form.out")', expected '$(cat "$work/$form-reference.out")'"
  cmp -s "$work/$form.png" "$work/$form-reference.png" || fail "$form: the capture differs"
  echo "$form: $(cat "$work/$form.out"), capture as the build's"
done

echo "== in a window on a private X server"
exec 3>"$work/display-number"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display-number" ] && break
  sleep 0.1
done
[ -s "$work/display-number" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display-number")"
mkfifo "$work/input"
GREYVIEW_SCREEN=window /usr/bin/greyview "$sample" /usr/share/greyview \
  <"$work/input" >"$work/window.out" 2>"$work/window.err" &
viewer=$!
exec 4>"$work/input"
timeout 20 xdotool search --sync --onlyvisible --name '^greyview' >/dev/null ||
  fail "no window appeared: $(cat "$work/window.err")"
printf '\n' >&4
exec 4>&-
status=0
wait "$viewer" || status=$?
[ $status -eq 0 ] || fail "window run: exit code $status: $(cat "$work/window.err")"
[ ! -s "$work/window.err" ] || fail "window run: standard error: $(cat "$work/window.err")"
cmp -s "$work/window.out" "$work/header-reference.out" || fail "window run: report $(cat "$work/window.out")"
echo "window: shown, $(cat "$work/window.out")"

echo "== greyview-export, and its file in the standard reading"
/usr/bin/greyview-export --version
/usr/bin/greyview-export -o "$work" "$sample" >"$work/export.out" 2>&1 ||
  fail "greyview-export: $(cat "$work/export.out")"
printf '\n' | GREYVIEW_SCREEN=none GREYVIEW_FITS=standard GREYVIEW_BGI_DIR=/usr/share/greyview \
  /usr/bin/greyview "$work/starfield.fits" >"$work/standard.out" 2>"$work/standard.err" ||
  fail "standard reading: exit code $?: $(cat "$work/standard.err")"
[ ! -s "$work/standard.err" ] || fail "standard reading: standard error: $(cat "$work/standard.err")"
cmp -s "$work/standard.out" "$work/auto-reference.out" ||
  fail "standard reading: report '$(cat "$work/standard.out")', expected '$(cat "$work/auto-reference.out")'"
echo "exported and read back: $(cat "$work/standard.out")"

echo "== greyview-look: its desktop entry, a picture and a thumbnail as the thumbnailer asks"
desktop-file-validate /usr/share/applications/greyview-look.desktop
/usr/bin/greyview-look --version
/usr/bin/greyview-look --png "$work/look.png" "$sample" 2>"$work/look.err" ||
  fail "greyview-look --png: $(cat "$work/look.err")"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/greyview.thumbnailer)
exec_line=${exec_line//%s/128}
exec_line=${exec_line//%i/$sample}
exec_line=${exec_line//%o/$work/thumbnail.png}
# shellcheck disable=SC2086 # the thumbnailer's line is split at blanks, as file managers do
$exec_line 2>"$work/thumbnail.err" || fail "thumbnailer: $(cat "$work/thumbnail.err")"
[ "$(file -b "$work/thumbnail.png" | cut -d, -f1-2)" = "PNG image data, 128 x 96" ] ||
  fail "thumbnail: $(file -b "$work/thumbnail.png")"
echo "greyview-look: picture and thumbnail written"

echo "== apt-get remove greyview"
$sudo apt-get remove -y --purge greyview
for file in /usr/bin/greyview /usr/bin/greyview-export /usr/bin/greyview-look /usr/share/greyview \
  /usr/share/doc/greyview /usr/share/applications/greyview-look.desktop; do
  [ ! -e "$file" ] || fail "$file is left after the removal"
done
echo "package_test: passed"
