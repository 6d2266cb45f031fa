#!/usr/bin/env bash
# The desktop program's figures under Xvfb: the Google Benchmark cases of
# app_bench (loading a 5120 x 2880 JPEG, the convert click to the art on
# screen, start-up), the whole process from start to both windows shown
# (hyperfine), and the peak memory of the real mozarina through a whole
# session at 300 columns: start, load, convert, copy, exit.
#   bench/app/run.sh [BUILD_DIR]    (default: build)
set -euo pipefail
if [[ -z "${MOZARINA_BENCH_INNER:-}" ]]; then
    "$(dirname "$0")/../../scripts/setup" hyperfine time
    export MOZARINA_BENCH_INNER=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build}")
bench="$build/bench/app/app_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM

"$bench"
hyperfine --warmup 2 --runs 15 "$bench --start-only"

mkdir -p "$work/app"
cp "$build/app/mozarina" "$work/app/"
"$bench" --make-picture "$work/large.jpg"
printf '[Section]\r\nIMG_PATH=%s\r\nCol_Size= 300\r\nFont_Size= 5\r\n' "$work" >"$work/app/モザリナ.ini"
await() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "no window $1" >&2; exit 1
}
openbox --config-file /dev/null >/dev/null 2>&1 & wm=$!
sleep 0.5
/usr/bin/time -f "peak memory of a whole session: %M KiB" "$work/app/mozarina" & timed=$!
await モザリナ
menu=$(xdotool search --onlyvisible --name '^モザリナ$' | tail -1)
sleep 0.5
xdotool mousemove --window "$menu" 122 36 click 1
await 'ﾌｧｲﾙを開く'
sleep 0.5
xdotool type --delay 5 "$work/large.jpg"
xdotool key Return
sleep 1.5
xdotool mousemove --window "$menu" 122 144 click 1
sleep 1
xdotool mousemove --window "$menu" 122 200 click 1
sleep 0.5
xdotool key Return
sleep 0.3
xdotool mousemove --window "$menu" 202 248 click 1
wait "$timed"
kill "$wm"
