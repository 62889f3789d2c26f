#!/usr/bin/env bash
# Starts the most complete program of the suite that is built, under the Wine
# environment that ./suite run has brought up, and prints the screenshots.
# The program runs from an emulated drive (LUN 0 holds the built programs)
# that is plugged in first; VQ_DRIVE names it.
set -euo pipefail
bin=$1
# A new drive goes to the enrolment program first, as the launcher would send it.
candidates=(KXMenu.exe KXEnroll.exe KXPassid.exe Veilock.exe Dudarara.exe Radizav.exe)

letters=
if [ -f "$bin/vqdrive.exe" ]; then
  drive="$WINE_ROOT/drive" cd="$WINE_ROOT/drive-cd"
  rm -rf "$drive" "$cd" && mkdir -p "$cd"
  for f in "${candidates[@]}"; do [ -f "$bin/$f" ] && cp "$bin/$f" "$cd/"; done
  cp "$bin"/*.dll "$bin"/*.DLL "$cd/" 2>/dev/null || true
  # The mail client and the libraries it loads, in the folder the launcher
  # copies to the private unit.
  if [ -f "$bin/KXMail.exe" ]; then
    mkdir -p "$cd/mailem"
    for f in KXMail.exe DRVKEY.dll BASE64.dll; do [ -f "$bin/$f" ] && cp "$bin/$f" "$cd/mailem/"; done
  fi
  if /usr/lib/wine/wine64 "$bin/vqdrive.exe" create "$drive" --cd "$cd" &&
     letters=$(/usr/lib/wine/wine64 "$bin/vqdrive.exe" plug "$drive" | tr -d '\r'); then
    export VQ_DRIVE="$drive"
    echo "emulated drive $drive plugged in as ${letters:0:1}: (CD-ROM) and ${letters:1:1}:"
  fi
fi

for exe in "${candidates[@]}"; do
  if [ -f "$bin/$exe" ]; then
    mode=-headless
    [ -n "${VQ_USE_DISPLAY:-}" ] && mode=
    echo "starting $exe"
    winexe="Z:${bin//\//\\}\\$exe"
    [ -n "$letters" ] && winexe="${letters:0:1}:\\$exe"
    args=()
    # The launcher starts the unlock program with "/M"; without it, it does nothing.
    [ "$exe" = KXPassid.exe ] && args=(/M)
    exec /usr/lib/wine/wine64 "$bin/suite_runner.exe" $mode "$winexe" "${args[@]}"
  fi
done
echo "No program of the suite is built yet; the build holds: $(cd "$bin" && ls *.exe *.dll 2>/dev/null | tr '\n' ' ')"
