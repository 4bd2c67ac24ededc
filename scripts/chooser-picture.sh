#!/usr/bin/env bash
# Makes docs/chooser.png, the README's picture of the editor chooser as a
# user meets it: a few stand-in editors registered as their setups register
# them, no Scrivlet, and qhost starting an edit on its own Xvfb display.
#   scripts/chooser-picture.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${QH_BUILD:-$ROOT/build}
OUT=${1:-$ROOT/docs/chooser.png}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
. "$ROOT/scripts/apt.sh"
# xwd takes the window; ImageMagick turns it into a PNG.
command -v xwd >/dev/null || apt_install x11-apps
convert -list format 2>/dev/null | grep -q XWD || apt_install imagemagick
"$ROOT/scripts/setup.sh" --module
[ -f "$BUILD/bin/qhost.exe" ] || ninja -C "$BUILD" qhost standin-code standin-notepad++ standin-gvim
. "$ROOT/scripts/xsession.sh"
QH_OWN_DISPLAY=yes
qh_start_session
export LC_ALL=C
wine() { "$BUILD/wine-run" "$@"; }

# The stand-ins where the editors' setups put them, each under an uninstall
# entry of the current user that names its program by "DisplayIcon".
programs=$(winepath -u 'C:\users\Public\QhChooserPicture' 2>/dev/null || echo "$WINEPREFIX/drive_c/users/Public/QhChooserPicture")
rm -rf "$programs"
uninstall='HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
register() {  # KEY FOLDER (with /) PROGRAM STAND-IN
    mkdir -p "$programs/$2"
    cp "$BUILD/bin/standin-$4.exe" "$programs/$2/$3"
    wine reg add "$uninstall\\$1" /v DisplayIcon /d "C:\\users\\Public\\QhChooserPicture\\${2//\//\\}\\$3" /f >/dev/null
}
register QhPictureCode 'Microsoft VS Code' Code.exe code
register QhPictureNpp 'Notepad++' notepad++.exe notepad++
register QhPictureVim 'Vim/vim91' gvim.exe gvim
"$BUILD/wine-run" "$BUILD/bin/qhost.exe" unregister-editor >/dev/null 2>&1 || true
"$BUILD/wine-run" "$BUILD/bin/qhost.exe" clear-editor-path >/dev/null 2>&1 || true
page='C:\users\Public\QhChooserPicture\page.html'
echo '<p>A page</p>' > "$programs/page.html"

"$BUILD/wine-run" "$BUILD/bin/qhost.exe" "$BUILD/bin/Quillhaven.dll" run "$page" >/dev/null 2>&1 &
host=$!
# The window as mapped on screen (Wine may make and replace an X window for
# it first), once its icons are drawn.
id=
for _ in $(seq 300); do
    id=$(xwininfo -name "Quillhaven: choose an editor" 2>/dev/null |
         awk '/Window id:/ {id = $4} /Map State: IsViewable/ {print id}' || true)
    [ -n "$id" ] && break
    sleep 0.1
done
status=0
if [ -n "$id" ]; then
    sleep 1
    xwd -silent -id "$id" | convert xwd:- "$OUT"
    echo "wrote $OUT"
else
    echo "error: the chooser did not show within 30 s" >&2
    status=1
fi
kill "$host" 2>/dev/null || true
wait "$host" 2>/dev/null || true
for key in QhPictureCode QhPictureNpp QhPictureVim; do
    wine reg delete "$uninstall\\$key" /f >/dev/null 2>&1 || true
done
rm -rf "$programs"
exit $status
