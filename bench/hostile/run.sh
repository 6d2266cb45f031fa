#!/usr/bin/env bash
# Time and peak memory of hostile pictures (bombs), on one core: for
# mozarina-convert, for the desktop program's decoding (load_picture) and,
# where it reads the format, for jp2a in the same hyperfine run. The bombs
# are made by tests/data/make-pictures.py; none may take more than 2 s (but
# the tall PNG at 4096 columns, measured for its memory, which writes 67 MB
# of art), nor either program more than 600 MB.
#   bench/hostile/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/setup" hyperfine jp2a time
MOZARINA_TARGETS="mozarina-convert load_picture" "$root/scripts/build"
build=${MOZARINA_BUILD_DIR:-$root/build}
convert="$build/cli/mozarina-convert"
load="$build/bench/hostile/load_picture"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make() { python3 "$root/tests/data/make-pictures.py" --bomb "$@"; }
make png16 6688 6688 "$dir/png16-6688.png"      # the most pixels let through
make png16 11000 11000 "$dir/png16-11000.png"   # refused by its size
make scans 8000 8000 "$dir/scans.jpg"           # 882 lawful scans
make repeated-scan 8000 8000 "$dir/repeated-scan.jpg"
make gif-screen 11000 11000 "$dir/gif-screen.gif"
make gif-outside 11000 11000 "$dir/gif-outside.gif"     # a 1 x 1 frame beyond the screen
make gif-empty-lzw 11000 11000 "$dir/gif-empty-lzw.gif" # a frame of no LZW data
make gif-wide-frame 2000 2100 "$dir/gif-wide-frame.gif"  # 65535 wide, the most decoding let through
make gif-wide-frame 2000 4200 "$dir/gif-wider-frame.gif" # refused by what it decodes
make rle 10000 10000 "$dir/rle.bmp"
# Rows that arrive long before the cell is measured (--ascii takes no glyphs
# from the cache), at the most columns.
make png8 4000 28000 "$dir/tall-4096.png"

printf '%-20s %9s %-26s %8s %9s  %s\n' picture "file KiB" program "time s" "peak MiB" outcome
for picture in "$dir"/*; do
  name=$(basename "$picture")
  case "$name" in *-4096.*) options=(-c 4096 --ascii) ;; *) options=(-c 300) ;; esac
  commands=(-n mozarina-convert "$convert ${options[*]} $picture" -n load_picture "$load $picture")
  case "$name" in *.jpg | *.png) commands+=(-n jp2a "jp2a --width=300 $picture") ;; esac
  json="$dir/$name.json"
  taskset -c 0 hyperfine --style none -N -i --warmup 0 --runs 2 --export-json "$json" "${commands[@]}" >/dev/null
  for program in mozarina-convert load_picture jp2a; do
    case "$program" in
      mozarina-convert) run=("$convert" "${options[@]}" "$picture") ;;
      load_picture) run=("$load" "$picture") ;;
      jp2a) [[ "$name" == *.jpg || "$name" == *.png ]] || continue; run=(jp2a --width=300 "$picture") ;;
    esac
    peak=$(taskset -c 0 /usr/bin/time -f %M "${run[@]}" 2>&1 >/dev/null | tail -1 || true)
    if [[ $program == load_picture ]]; then
      outcome=$("${run[@]}" 2>/dev/null || true)
    else
      outcome=$("${run[@]}" 2>&1 >/dev/null | head -1 | sed 's/^[^:]*: [^:]*: //' || true)
    fi
    outcome=${outcome:0:60}
    mean=$(python3 -c 'import json,sys; r={x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}; print("%.2f" % r[sys.argv[2]]["mean"])' "$json" "$program")
    printf '%-20s %9d %-26s %8s %9.0f  %s\n' "$name" $(( $(stat -c %s "$picture") / 1024 )) "$program" "$mean" "$(( peak / 1024 ))" "${outcome:-converted}"
  done
done

# Art far bigger than its picture, written as it is made: the stripes (a
# colour change at every character) at the most columns in every style,
# and 32 copies of a 1 x 20000 picture (tens of MiB of art each) to a pipe
# and to one file, on every core (the most pictures in flight). Each peak
# must stay under 600 MB.
make stripes 4096 28672 "$dir/stripes.png"
copies=()
for i in $(seq 1 32); do
  cp "$root/tests/data/too-tall.png" "$dir/tall-$i.png"
  copies+=("$dir/tall-$i.png")
done
printf '\n%-48s %8s %9s %9s\n' "art written as it is made" "time s" "peak MiB" "art MiB"
# NAME COMMAND...: the command's time and peak (its children's too), and
# the size of $dir/art, where its art goes.
measure() {
  local name=$1 report
  shift
  report=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
  printf '%-48s %8s %9d %9d\n' "$name" "${report% *}" "$(( ${report#* } / 1024 ))" \
    "$(( $(stat -c %s "$dir/art") / 1048576 ))"
  rm -f "$dir/art"
}
for style in "" "--colour 256" "--colour truecolor" "--format html --colour truecolor"; do
  # shellcheck disable=SC2086 # the style's words
  measure "stripes -c 4096 ${style:-text}" bash -c '"$@" > "$0"' "$dir/art" "$convert" -c 4096 $style "$dir/stripes.png"
done
measure "32 x (1 x 20000) -c 60 to a pipe" bash -c '"$@" | cat > "$0"' "$dir/art" "$convert" -c 60 "${copies[@]}"
measure "32 x (1 x 20000) -c 60 -o" "$convert" -c 60 -o "$dir/art" "${copies[@]}"
