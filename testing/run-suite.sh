#!/usr/bin/env bash
# Starts a program of the suite as a user would, under the Wine environment
# that ./suite has brought up, and prints the screenshots of its windows.
#
#   run-suite.sh <bin folder> fresh [program [arguments...]]
#   run-suite.sh <bin folder> keep  [program [arguments...]]
#
# "fresh" makes a factory-fresh emulated drive with the built programs and
# the sounds on its CD-ROM unit; "keep" plugs the drive the last run left
# (or a fresh one when there is none). The program (KXMenu.exe when none is
# named; the ".exe" may be left out) starts from the CD-ROM unit when it is
# there, else from the bin folder, with VQ_DRIVE naming the drive.
set -euo pipefail
bin=$1 mode=$2
shift 2
program=${1:-KXMenu.exe}
[ $# -gt 0 ] && shift
case "$program" in *.exe | *.EXE) ;; *) program="$program.exe" ;; esac

wine=/usr/lib/wine/wine64
drive="$WINE_ROOT/drive" cd="$WINE_ROOT/drive-cd"
# What the drive's CD-ROM unit holds: the programs, their libraries, the sounds.
shipped=(KXMenu.exe KXEnroll.exe KXPassid.exe Veilock.exe Dudarara.exe Radizav.exe
         DRVKEY.dll qlmatch.dll encq.dll qlftSWP.dll Vmatcher.dll ding.wav chord.wav chimes.wav)

if [ "$mode" = fresh ] || [ ! -f "$drive/drive.state" ]; then
  rm -rf "$drive" "$cd" && mkdir -p "$cd"
  for f in "${shipped[@]}"; do [ -f "$bin/$f" ] && cp "$bin/$f" "$cd/"; done
  # The mail client and the libraries it loads, in the folder the launcher
  # copies to the private unit.
  if [ -f "$bin/KXMail.exe" ]; then
    mkdir -p "$cd/mailem"
    for f in KXMail.exe DRVKEY.dll BASE64.dll; do [ -f "$bin/$f" ] && cp "$bin/$f" "$cd/mailem/"; done
  fi
  "$wine" "$bin/vqdrive.exe" create "$drive" --cd "$cd"
  echo "new emulated drive in $drive"
fi
letters=$("$wine" "$bin/vqdrive.exe" plug "$drive" | tr -d '\r')
export VQ_DRIVE="$drive"
echo "drive plugged in as ${letters:0:1}: (CD-ROM unit) and ${letters:1:1}: (private unit)"

if [ -f "$drive/lun0/$program" ]; then
  winexe="${letters:0:1}:\\$program"
elif [ -f "$bin/$program" ]; then
  winexe="Z:${bin//\//\\}\\$program"
else
  echo "no program $program on the drive or in $bin" >&2
  exit 1
fi
runner=("$bin/suite_runner.exe")
[ -n "${VQ_USE_DISPLAY:-}" ] || runner+=(-headless)
echo "starting $winexe $*"
exec "$wine" "${runner[@]}" "$winexe" "$@"
