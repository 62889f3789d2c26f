#!/bin/sh
# The shipped programs and libraries carry no emulated drive: its state file's
# header text and its frame file's name are the emulator's own and appear in
# nothing else. Prints each file's size, fails on the first that has them.
status=0
for f in "$@"; do
  if [ ! -f "$f" ]; then
    echo "missing: $f"
    status=1
    continue
  fi
  printf '%8d bytes  %s\n' "$(wc -c <"$f")" "$(basename "$f")"
  if grep -q -a -e 'vqdrive-state' -e 'swipe.frames' "$f"; then
    echo "  holds the emulated drive"
    status=1
  fi
done
exit $status
