#!/usr/bin/env bash
# Starts the most complete program of the suite that is built, under the Wine
# environment that ./suite run has brought up, and prints the screenshots.
set -euo pipefail
bin=$1
candidates=(KXMenu.exe KXPassid.exe KXEnroll.exe Veilock.exe Dudarara.exe Radizav.exe)
for exe in "${candidates[@]}"; do
  if [ -f "$bin/$exe" ]; then
    mode=-headless
    [ -n "${VQ_USE_DISPLAY:-}" ] && mode=
    echo "starting $exe"
    winexe="Z:${bin//\//\\}\\$exe"
    exec /usr/lib/wine/wine64 "$bin/suite_runner.exe" $mode "$winexe"
  fi
done
echo "No program of the suite is built yet; the build holds: $(cd "$bin" && ls *.exe *.dll 2>/dev/null | tr '\n' ' ')"
