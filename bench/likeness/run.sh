#!/usr/bin/env bash
# The likeness table: mozarina-convert, jp2a and chafa's ASCII on real
# pictures that Debian packages ship, at 80 and 160 columns.
#   bench/likeness/run.sh [--shapes] [--keep] [PICTURE...]
# --shapes adds ours by shape (ASCII), with blocks and with braille, and
# chafa's block symbols.
# LIKENESS_OURS_OPTIONS="--measure white" adds a column of ours with those
# options besides. Drawings (with --keep) go to BUILD/likeness.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/setup" jp2a chafa python3-skimage python3-pil python3-scipy fonts-dejavu-core
MOZARINA_TARGETS="mozarina-convert glyph_tones" "$root/scripts/build"
build=${MOZARINA_BUILD_DIR:-$root/build}
keep=()
shapes=()
[[ "${1:-}" == --shapes ]] && { shapes=(--shapes); shift; }
[[ "${1:-}" == --keep ]] && { keep=(--keep); shift; }
data=/usr/lib/python3/dist-packages/skimage/data
pictures=("$@")
if [[ ${#pictures[@]} -eq 0 ]]; then
  pictures=(
    "$data/astronaut.png"     # portrait, colour photo
    "$data/camera.png"        # portrait, gray photo
    "$data/chelsea.png"       # a cat, photo
    "$data/coffee.png"        # still life, photo
    "$data/rocket.jpg"        # photo, JPEG
    "$data/motorcycle_left.png" # busy photo
    "$data/moon.png"          # low contrast
    "$data/page.png"          # a scanned page of text
    "$data/text.png"          # text on a textured ground
    "$data/horse.png"         # a silhouette, line drawing
    "$data/logo.png"          # a logo with transparency
    /usr/share/pixmaps/debian-logo.png  # an icon
    "$root/tests/data/IMG_0001.JPG"     # a phone photo
  )
fi
export XDG_CACHE_HOME="$build/likeness-cache"
exec /usr/bin/python3 "$root/bench/likeness/likeness.py" --convert "$build/cli/mozarina-convert" \
  --tones "$build/bench/likeness/glyph_tones" --out "$build/likeness" "${keep[@]}" "${shapes[@]}" "${pictures[@]}"
