#!/usr/bin/env bash
# Shows the frame under a private X server with a window manager, takes a
# screenshot of the whole screen and checks its pixels.
set -euo pipefail
demo=$1
work=$2
mkdir -p "$work"
rm -f "$work/position" "$work/shot.png"
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  demo=$1; work=$2
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 0.5
  QT_QPA_PLATFORM=xcb "$demo" show "$work/position" &
  app=$!
  trap "kill $app $wm 2>/dev/null || true" EXIT
  xdotool search --sync --name "frame" >/dev/null
  for _ in $(seq 50); do [[ -s $work/position ]] && break; sleep 0.1; done
  sleep 0.3
  import -window root "$work/shot.png"
  read -r x y <"$work/position"
  QT_QPA_PLATFORM=offscreen "$demo" check "$work/shot.png" "$x" "$y"
' run "$demo" "$work"
