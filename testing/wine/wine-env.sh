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
  local fdfile="$WINE_ROOT/xvfb.display"
  rm -f "$fdfile"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 </dev/null &
  echo $! >"$WINE_ROOT/xvfb.pid"
  local i
  for i in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$fdfile")"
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
