#!/usr/bin/env bash
# End to end: the real mozarina under Xvfb with openbox, driven with xdotool.
# Loads a picture through the real open dialog, converts, copies, compares
# the clipboard with mozarina-convert, exits with the button and checks the
# settings file and that the art is still on the clipboard (no clipboard
# manager runs); does the same with a picture named on the command line
# and the close box; compares the clipboard again on screens scaled by 2;
# drops a text file (refused) and the picture (loaded) through XDND from
# DRAG_SOURCE; then checks without a window manager that the control window
# comes back above the output window.
#   run.sh MOZARINA MOZARINA_CONVERT PICTURE SHOT_FOLDER DRAG_SOURCE
set -euo pipefail
if [[ -z "${MOZARINA_E2E_INNER:-}" ]]; then
    export MOZARINA_E2E_INNER=1
    # -noreset: the server would otherwise reset whenever its last client
    # leaves (between sessions below) and refuse connections meanwhile.
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

app=$1 convert=$2 picture=$(realpath "$3") shots=$4 drag_source=$5
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}" $(holders); do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
# The program's clipboard holders: processes of this run's copy of it.
holders() {
    local p
    for p in /proc/[0-9]*; do
        [[ "$(readlink "$p/exe" 2>/dev/null)" == "$work/app/mozarina" ]] && echo "${p#/proc/}"
    done
    return 0
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
export LANG=C.UTF-8
# The glyph cache of this run only.
export XDG_CACHE_HOME="$work/cache"

fail() { echo "FAIL: $*" >&2; exit 1; }
shot() { import -window root "$shots/$1.png"; }
# The first window with this exact title that is mapped.
await_window() {
    local title=$1 id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -1 || true)
        [[ -n "$id" ]] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail "no window \"$title\""
}
# Waits until `test` succeeds, at most `limit` seconds; says how long it took.
within() {
    local limit=$1 what=$2; shift 2
    local start=$(date +%s%N)
    until "$@"; do
        (( ($(date +%s%N) - start) / 1000000 > limit * 1000 )) && fail "$what: not within ${limit} s"
        sleep 0.05
    done
    echo "$what: $(( ($(date +%s%N) - start) / 1000000 )) ms"
}
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
count_is() { (( $(windows_named "$1") == $2 )); }
count_at_least() { (( $(windows_named "$1") >= $2 )); }
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
clipboard_is() { timeout 5 xclip -o -selection clipboard 2>/dev/null | cmp -s - "$1"; }
no_holder() { [[ -z "$(holders)" ]]; }
# Once something else is copied, the program's holder ends.
copy_something_else() {
    printf 'something else' | timeout 60 xclip -quiet -selection clipboard >/dev/null 2>&1 & pids+=($!)
    within 5 "the holder ended after another copy" no_holder
    [[ "$(timeout 5 xclip -o -selection clipboard)" == "something else" ]] || fail "the other copy is not on the clipboard"
}
menu_on_top_wm() {
    local top
    top=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*, //; s/.*# //')
    (( top == menu ))
}
# xwininfo lists the root's children top first.
menu_on_top_bare() {
    local order
    order=$(xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r w; do
        if (( w == menu )); then echo menu; elif (( w == output )); then echo output; fi; done | tr '\n' ' ')
    [[ "$order" == "menu output " ]]
}
# Clicks at a place of the control window's client area, in pixels.
click() {
    xdotool mousemove --window "$menu" "$1" "$2" click 1
    last_click=$(date +%s%N)
}
# A second click at the same spot closer than the double-click interval
# (400 ms) is a double click, which raises no Click: a person is slower.
click_again() {
    local wait=$(( 600 - ($(date +%s%N) - last_click) / 1000000 ))
    (( wait > 0 )) && sleep "0.$(printf %03d "$wait")"
    xdotool click 1
    last_click=$(date +%s%N)
}
# The colour of a pixel of the control window's client area, as RRGGBB.
pixel() { import -window "$menu" -crop "1x1+$1+$2" -depth 8 txt:- | awk 'NR == 2 {print substr($3, 2, 6)}'; }
# The Hot state's top highlight line, one pixel below the button's top edge.
hot_at() { [[ $(pixel "$1" "$2") == FFF3CE ]]; }

mkdir -p "$work/app" "$work/pictures"
cp "$app" "$work/app/mozarina"
cp "$picture" "$work/pictures/"
picture="$work/pictures/$(basename "$picture")"

openbox --config-file /dev/null >/dev/null 2>&1 & pids+=($!)
sleep 0.5
"$work/app/mozarina" & app_pid=$!; pids+=($app_pid)
menu=$(await_window モザリナ)
output=$(await_window Dorvane)
sleep 0.5
shot 1-start
xprop -id "$output" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the output window shows in the taskbar"
# A close box only: the Motif functions are move (4) and close (32), and
# openbox offers neither maximise nor resizing (it keeps minimise on every
# normal window).
[[ "$(xprop -id "$menu" _MOTIF_WM_HINTS)" == *"= 0x3, 0x24, 0x1a,"* ]] || fail "hints: $(xprop -id "$menu" _MOTIF_WM_HINTS)"
actions=$(xprop -id "$menu" _NET_WM_ALLOWED_ACTIONS)
[[ "$actions" != *MAXIMIZE* && "$actions" != *RESIZE* ]] || fail "allowed: $actions"

# The control window stays above the full-screen output window.
xdotool mousemove 900 900 click 1
xdotool windowactivate "$output" 2>/dev/null || true
xdotool windowraise "$output"
# Half a second is the aim; a loaded test machine gets some slack.
within 2 "control window back on top (openbox)" menu_on_top_wm

# A window closed above the resting pointer loses no click: cancel the
# dialog, click again at the same spot without a move.
click 122 36
await_window 'ﾌｧｲﾙを開く' >/dev/null
xdotool key Escape
within 5 "dialog closed with Escape" count_is 'ﾌｧｲﾙを開く' 0
within 2 "load button Hot under the resting pointer" hot_at 74 25
click_again

# Load: the real open dialog, a typed path.
dialog=$(await_window 'ﾌｧｲﾙを開く')
sleep 0.5
# Into the folder first: the camera's upper-case name must be listed.
xdotool type --delay 5 "$work/pictures"
xdotool key Return
sleep 0.5
shot 2-dialog
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$picture"
xdotool key Return
within 5 "dialog closed with the picture chosen" count_is 'ﾌｧｲﾙを開く' 0
within 5 "control window active again" hot_at 74 25
shot 3-picture

# Convert, then copy.
click 122 144
sleep 0.7
shot 4-art
click 122 200
within 10 "message box after copy" count_at_least モザリナ 2
sleep 0.3
shot 5-copied
xclip -o -selection clipboard >"$work/clipboard.txt"
xdotool key Return
within 5 "message box closed with Enter" count_is モザリナ 1
# The same spot again, the pointer not moved.
within 2 "copy button Hot under the resting pointer" hot_at 74 189
click_again
within 10 "message box after a second copy at the same spot" count_at_least モザリナ 2
xdotool key Return
within 5 "second message box closed with Enter" count_is モザリナ 1
"$convert" --crlf --columns 128 --font-size 5 "$picture" >"$work/expected.txt"
[[ -s "$work/clipboard.txt" ]] || fail "clipboard empty"
cmp "$work/clipboard.txt" "$work/expected.txt" || fail "clipboard differs from mozarina-convert"

# Exit with the button: the settings file, from scratch.
click 202 248
within 5 "ended after the exit button" app_ended
printf '[Section]\r\nIMG_PATH=%s\r\nCol_Size= 128\r\nFont_Size= 5\r\n' "$work/pictures" >"$work/expected.ini"
cmp "$work/app/モザリナ.ini" "$work/expected.ini" || fail "settings file: $(od -c "$work/app/モザリナ.ini" | head)"
# The art outlives the program, held by a process of its own.
within 5 "the art on the clipboard after the exit button" clipboard_is "$work/expected.txt"
[[ -n "$(holders)" ]] || fail "no holder"
copy_something_else

# A picture named on the command line loads as if chosen; the close box
# ends the process at once, writes nothing, and the art copied stays.
cp "$work/app/モザリナ.ini" "$work/before.ini"
(cd "$work" && exec "$work/app/mozarina" "pictures/$(basename "$picture")") & app_pid=$!; pids+=($app_pid)
menu=$(await_window モザリナ)
sleep 0.5
click 122 144
sleep 0.7
click 122 200
within 10 "message box after copy (picture from the command line)" count_at_least モザリナ 2
xdotool key Return
within 5 "message box closed" count_is モザリナ 1
# The close box sits at the right end of the title bar above the client area.
info=$(xwininfo -id "$menu")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
width=$(awk '/Width:/ {print $2}' <<<"$info")
xdotool mousemove $((x + width - 8)) $((y - 10))
sleep 0.2
shot 6-close-box
xdotool click 1
within 5 "ended after the close box" app_ended
cmp "$work/app/モザリナ.ini" "$work/before.ini" || fail "the close box changed the settings file"
within 5 "the art of the named picture on the clipboard after the close box" clipboard_is "$work/expected.txt"
copy_something_else

# The same text at any screen resolution and scale factor: a session on a
# screen that Qt scales by 2, through the server's Xft.dpi or Qt's own factor.
# The windows are drawn twice as large, so the clicks land twice as far.
scaled_session() {
    local name=$1; shift
    # A glyph cache of its own, so that the glyphs are measured on this screen.
    env XDG_CACHE_HOME="$work/cache-$name" "$@" "$work/app/mozarina" & app_pid=$!; pids+=($app_pid)
    menu=$(await_window モザリナ)
    await_window Dorvane >/dev/null
    click 244 72
    await_window 'ﾌｧｲﾙを開く' >/dev/null
    xdotool type --delay 5 "$picture"
    xdotool key Return
    within 5 "$name: dialog closed" count_is 'ﾌｧｲﾙを開く' 0
    # The control window active again: a click before that only activates.
    within 5 "$name: load button Hot under the resting pointer" hot_at 148 50
    click 244 288
    click 244 400
    within 10 "$name: message box after copy" count_at_least モザリナ 2
    shot "$name"
    xclip -o -selection clipboard >"$work/clipboard-$name.txt"
    xdotool key Return
    kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
    cmp "$work/clipboard-$name.txt" "$work/expected.txt" || fail "$name: clipboard differs from mozarina-convert"
}
scaled_session scale-factor-2 QT_SCALE_FACTOR=2
echo "Xft.dpi: 192" | xrdb -merge
scaled_session xft-dpi-192
xrdb -remove

# Drags `file` from a new drag source onto the control window and drops it;
# the drop's result (1 copied, 0 refused) in $dropped. A drag that is to be
# taken is dropped only once the window has said it takes it.
source_pid=
drag_onto_menu() {
    local file=$1 taken=$2 log="$work/drag.log" source
    [[ -n "$source_pid" ]] && { kill "$source_pid"; wait "$source_pid" 2>/dev/null || true; }
    : >"$log"
    "$drag_source" "$file" >"$log" 2>/dev/null & source_pid=$!; pids+=($source_pid)
    source=$(await_window 'drag source')
    sleep 0.3
    xdotool mousemove --window "$source" 40 40 mousedown 1
    for i in $(seq 8); do
        xdotool mousemove --window "$menu" $((100 + i * 4)) 128
        sleep 0.05
    done
    if [[ $taken == yes ]]; then
        within 5 "the control window takes the drag" grep -q '^action 1$' "$log"
    else
        sleep 0.5
    fi
    xdotool mouseup 1
    within 5 "the drag ended" grep -q '^result' "$log"
    dropped=$(sed -n 's/^result //p' "$log")
}
"$work/app/mozarina" & app_pid=$!; pids+=($app_pid)
menu=$(await_window モザリナ)
await_window Dorvane >/dev/null
sleep 0.5
printf 'not a picture\n' >"$work/pictures/notes.txt"
drag_onto_menu "$work/pictures/notes.txt" no
[[ $dropped == 0 ]] || fail "a text file dropped was taken ($dropped)"
# Nothing changed: convert and copy are still disabled.
click 122 144
click 122 200
sleep 0.5
count_is モザリナ 1 || fail "a message box after a refused drop"
drag_onto_menu "$picture" yes
[[ $dropped == 1 ]] || fail "the picture dropped was not taken as a copy ($dropped)"
[[ -f "$picture" ]] || fail "the dropped picture is gone"
click 122 144
sleep 0.7
shot 9-dropped
click 122 200
within 10 "message box after copy (dropped picture)" count_at_least モザリナ 2
xdotool key Return
within 5 "message box closed" count_is モザリナ 1
timeout 5 xclip -o -selection clipboard >"$work/clipboard-dropped.txt"
cmp "$work/clipboard-dropped.txt" "$work/expected.txt" || fail "the dropped picture's art differs from mozarina-convert"
kill "$app_pid" "$source_pid"; wait "$app_pid" "$source_pid" 2>/dev/null || true

# Without a window manager the timer brings the control window back on top.
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
sleep 0.3
"$work/app/mozarina" & app_pid=$!; pids+=($app_pid)
menu=$(await_window モザリナ)
output=$(await_window Dorvane)
sleep 0.3
xdotool windowraise "$output"
within 2 "control window back on top (no window manager)" menu_on_top_bare
shot 7-no-window-manager
# Buttons answer clicks without a window manager too; cancelling the dialog
# changes nothing.
click 122 36
await_window 'ﾌｧｲﾙを開く' >/dev/null
sleep 0.3
shot 8-no-window-manager-dialog
xdotool key Escape
within 5 "dialog closed with Escape" count_is 'ﾌｧｲﾙを開く' 0
echo "e2e app: ok"
