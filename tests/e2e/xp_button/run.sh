#!/usr/bin/env bash
# Runs the screenshot test on a private X server under openbox; the
# screenshots stay in the given folder for a look.
set -euo pipefail
program=$1
work=$2
mkdir -p "$work"
rm -f "$work"/*.png
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -uo pipefail
  program=$1
  work=$2
  openbox >/dev/null 2>&1 &
  wm=$!
  trap "kill $wm 2>/dev/null || true" EXIT
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  MOZARINA_SHOT_DIR=$work QT_QPA_PLATFORM=xcb "$program"
' run "$program" "$work"
