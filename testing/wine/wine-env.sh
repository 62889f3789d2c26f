# Shell functions that bring up and tear down the Wine test environment:
# a private prefix, a display, a resident wineserver and a keep-alive
# program (without it every launch pays for a desktop start-up).
# Sourced by ./suite; expects WINE_ROOT (a folder of its own) to be set.

WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_export_env() {
  export WINEPREFIX="$WINE_ROOT/prefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

# Starts Xvfb on a free display unless a display is wanted from outside.
wine_start_display() {
  if [ -n "${VQ_USE_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  wine_start_xvfb "$WINE_ROOT" || return 1
  export DISPLAY=":$(head -n1 "$WINE_ROOT/xvfb.display")"
}

# An Xvfb of its own for the folder: its display number in <folder>/xvfb.display.
wine_start_xvfb() {
  local dir="$1" fdfile="$1/xvfb.display"
  rm -f "$fdfile"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 </dev/null &
  echo $! >"$dir/xvfb.pid"
  local i
  for i in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; return 1; }
}

wine_stop_display() {
  if [ -f "$WINE_ROOT/xvfb.pid" ]; then
    kill "$(cat "$WINE_ROOT/xvfb.pid")" 2>/dev/null || true
    rm -f "$WINE_ROOT/xvfb.pid"
  fi
}

# A new prefix, with the settings that make Wine quick and quiet headless.
wine_new_prefix() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINE_ROOT"
  "$WINE64" wineboot -i >/dev/null 2>&1 </dev/null
  "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f >/dev/null 2>&1 </dev/null
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
}

# Keeps the server and the desktop process up for the whole run.
wine_start_server() {
  local keepalive="$1"
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null
  "$WINE64" wineboot >/dev/null 2>&1 </dev/null
  if [ -n "$keepalive" ] && [ -f "$keepalive" ]; then
    "$WINE64" "$keepalive" >/dev/null 2>&1 </dev/null &
    echo $! >"$WINE_ROOT/keepalive.pid"
  fi
}

wine_stop_server() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -f "$WINE_ROOT/keepalive.pid"
}

# Lanes: copies of the fresh prefix, each with its own display, server and
# keep-alive. Tests that plug drives, take the suite's mutex or use the
# screen run in a lane of their own, so that they can run side by side
# (ctest hands them out as the resource "winelane"; testing/wine/wine-run
# enters the lane). Call after wine_new_prefix, before wine_start_server.
wine_start_lanes() {  # count, keep-alive program
  local count="$1" keepalive="$2" i pids=()
  rm -rf "$WINE_ROOT/lanes"
  mkdir -p "$WINE_ROOT/lanes"
  for i in $(seq 0 $((count - 1))); do
    wine_start_lane "$WINE_ROOT/lanes/$i" "$keepalive" &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  local spec="$WINE_ROOT/lanes/spec.json" sep=""
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"winelane": ['
    for i in $(seq 0 $((count - 1))); do
      [ -f "$WINE_ROOT/lanes/$i/ready" ] || { echo "Wine lane $i did not start" >&2; return 1; }
      printf '%s{"id": "%s", "slots": 1}' "$sep" "$i"
      sep=", "
    done
    printf ']}]}\n'
  } >"$spec"
}

wine_start_lane() {  # folder, keep-alive program
  local dir="$1" keepalive="$2"
  mkdir -p "$dir"
  # The system's binaries (about 700 MB) are linked, not copied: nothing
  # writes them. Every other file (registry, ini files, logs) is the lane's own.
  cp -al "$WINEPREFIX" "$dir/prefix"
  find "$dir/prefix" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.nls' -o -iname '*.sys' \
    -o -iname '*.drv' -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.ds' \
    -o -iname '*.manifest' -o -iname '*.msstyles' \) -print0 |
    while IFS= read -r -d '' f; do cp -p "$f" "$f.lane" && mv -f "$f.lane" "$f"; done
  wine_start_xvfb "$dir" || return 1
  (
    export WINEPREFIX="$dir/prefix" DISPLAY=":$(head -n1 "$dir/xvfb.display")" WINE_ROOT="$dir"
    wine_start_server "$keepalive"
  ) || return 1
  touch "$dir/ready"
}

wine_stop_lanes() {
  local dir
  for dir in "$WINE_ROOT"/lanes/*/; do
    [ -d "$dir/prefix" ] || continue
    WINEPREFIX="$dir/prefix" "$WINESERVER" -k >/dev/null 2>&1 || true
    if [ -f "$dir/xvfb.pid" ]; then
      kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
      rm -f "$dir/xvfb.pid"
    fi
  done
  for dir in "$WINE_ROOT"/lanes/*/; do
    [ -d "$dir/prefix" ] && WINEPREFIX="$dir/prefix" "$WINESERVER" -w >/dev/null 2>&1 || true
  done
}
