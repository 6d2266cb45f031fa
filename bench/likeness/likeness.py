#!/usr/bin/python3
"""How much each tool's character art looks like its picture.

Each art is drawn in the font it was measured in, on the grid of the cell
mozarina measures (glyph_tones), dark glyphs on white. The drawing and the
picture (scaled to the drawing's width, keeping its proportions, in gray by
its luma as the eye weighs red, green and blue) are both blurred, by half a
cell and by one cell (that share of the cell's width across and of its
height down), and compared with SSIM after the
drawing's best affine tone stretch (least squares onto the picture); the
correlation of the two, texture aside, is summed up after the table.

  likeness.py --convert BUILD/cli/mozarina-convert --tones BUILD/bench/likeness/glyph_tones
              --out FOLDER [--columns 80,160] [--keep] PICTURE...

Prints one row per picture and width, then the means and how often each tool
scores best; with --keep the drawings are left in FOLDER to be looked at.
--spread prints, per glyph, how far PIL's FreeType drawing of the same glyph
lies from the engine's mean lightness.
"""

import argparse
import os
import shlex
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy.ndimage import gaussian_filter
from skimage.metrics import structural_similarity

FACE = "DejaVu Sans Mono"
POINTS = 12


def font_file(family):
    return subprocess.run(["fc-match", "-f", "%{file}", family], check=True, capture_output=True,
                          text=True).stdout


def engine_cell(tones, family, points):
    lines = subprocess.run([tones, family, str(points)], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    _, w, h = lines[0].split()
    means = {chr(int(code)): float(mean) for code, _, mean, *_ in (line.split() for line in lines[1:])}
    return int(w), int(h), means


class Drawer:
    """Draws text on a fixed grid of cells, each glyph from the top-left
    corner of its cell as the engine draws it when it measures."""

    def __init__(self, family, points, cell_w, cell_h):
        self.family, self.size = family, round(points * 96 / 72)
        self.font = ImageFont.truetype(font_file(family), size=self.size)
        self.cell_w, self.cell_h = cell_w, cell_h
        self.tiles = {}
        self.fallbacks = {}

    def font_for(self, ch):
        """The family's font, or for a braille pattern (which PIL cannot
        borrow) the font fontconfig falls back to, as the engine does."""
        if not 0x2800 <= ord(ch) <= 0x28FF:
            return self.font
        if ch not in self.fallbacks:
            self.fallbacks[ch] = ImageFont.truetype(font_file(f"{self.family}:charset={ord(ch):x}"), size=self.size)
        return self.fallbacks[ch]

    def tile(self, ch):
        if ch not in self.tiles:
            image = Image.new("L", (self.cell_w, self.cell_h), 255)
            ImageDraw.Draw(image).text((0, 0), ch, font=self.font_for(ch), fill=0, anchor="la")
            self.tiles[ch] = np.asarray(image, dtype=np.float64)
        return self.tiles[ch]

    def draw(self, rows):
        width = max((len(r) for r in rows), default=0)
        out = np.full((len(rows) * self.cell_h, width * self.cell_w), 255.0)
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch != " ":
                    out[y * self.cell_h:(y + 1) * self.cell_h, x * self.cell_w:(x + 1) * self.cell_w] = self.tile(ch)
        return out


def gray_picture(path):
    image = Image.open(path)
    image.seek(0)
    image = image.convert("RGBA")
    white = Image.new("RGBA", image.size, (255, 255, 255, 255))
    return Image.alpha_composite(white, image).convert("RGB")


def likeness(drawing, picture, cell_w, cell_h, blur):
    h = max(1, round(drawing.shape[1] * picture.height / picture.width))
    reference = np.asarray(picture.resize((drawing.shape[1], h), Image.BOX).convert("L"), dtype=np.float64)
    art = np.asarray(Image.fromarray(drawing.astype(np.uint8)).resize((reference.shape[1], h), Image.BOX),
                     dtype=np.float64)
    # A share of the cell along each axis: a blur of half the cell's width
    # in both would leave a quarter of the stripes of the rows' line gaps
    # (a period of the cell's height) while it wipes out the columns'.
    sigma = (blur * cell_h * h / drawing.shape[0], blur * cell_w)
    reference = gaussian_filter(reference, sigma)
    art = gaussian_filter(art, sigma)
    # The best affine tone stretch of the art onto the picture.
    a = np.vstack([art.ravel(), np.ones(art.size)]).T
    (scale, offset), *_ = np.linalg.lstsq(a, reference.ravel(), rcond=None)
    art = art * scale + offset
    return structural_similarity(reference, art, data_range=255.0), float(np.corrcoef(reference.ravel(),
                                                                                       art.ravel())[0, 1])


def rows_of(text):
    rows = text.rstrip("\n").split("\n")
    return [r.rstrip("\r") for r in rows]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert", required=True)
    parser.add_argument("--tones", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--columns", default="80,160")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--spread", action="store_true")
    parser.add_argument("--shapes", action="store_true",
                        help="ours by shape, with blocks and with braille, beside chafa's block symbols")
    parser.add_argument("pictures", nargs="*")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    cell_w, cell_h, means = engine_cell(args.tones, FACE, POINTS)
    drawer = Drawer(FACE, POINTS, cell_w, cell_h)
    if args.spread:
        # Sizes of a whole number of pixels at 96 dpi: this PIL takes no fractions.
        for points in (3, 6, 9, 12, 15):
            w, h, m = engine_cell(args.tones, FACE, points)
            d = Drawer(FACE, points, w, h)
            spread = [abs(d.tile(ch).mean() - mean) for ch, mean in m.items()]
            print(f"{FACE} {points} pt, cell {w} x {h}: PIL against the engine, mean lightness differs by "
                  f"{np.mean(spread):.1f} on average, {np.percentile(spread, 90):.1f} at the 90th percentile, "
                  f"{max(spread):.1f} at most")
        return

    ratio = f"{cell_w}/{cell_h}"
    # Each tool's command for a picture (a PNG) at a width: its text is
    # drawn in FACE at POINTS on the engine's cell. jp2a takes the size
    # whole, its rows worked out for the cell; chafa fits the width in its
    # own way for the same cell's ratio.
    # Ours as on a terminal whose font is FACE: that font, ASCII (a
    # terminal's art, printed to a pipe here, is made as it would be shown
    # there).
    def ours(*options):
        return lambda png, cols, rows: [args.convert, "-c", str(cols), "--font", FACE, "-s", str(POINTS),
                                        *options, png]

    tools = {
        "ours": ours("--ascii"),
        "jp2a": lambda png, cols, rows: ["jp2a", "--background=light", f"--size={cols}x{rows}", png],
        "chafa": lambda png, cols, rows: ["chafa", "-f", "symbols", "-c", "none", "--symbols", "ascii",
                                          f"--font-ratio={ratio}", "-s", f"{cols}x{4 * rows + 8}", "--invert",
                                          "--animate=off", png],
    }
    if args.shapes:
        tools["shape"] = ours("--ascii", "--match", "shape")
        tools["blocks"] = ours("--symbols", "blocks")
        tools["braille"] = ours("--symbols", "braille")
        tools["chafa-blk"] = lambda png, cols, rows: tools["chafa"](png, cols, rows)[:6] + [
            "block+half+quad+space"] + tools["chafa"](png, cols, rows)[7:]
    extra = os.environ.get("LIKENESS_OURS_OPTIONS")
    if extra:
        tools["ours+"] = lambda png, cols, rows: tools["ours"](png, cols, rows)[:-1] + shlex.split(extra) + [png]

    names = list(tools)
    blurs = (0.5, 1.0)
    scores = {}
    correlations = {}
    header = f"{'picture':24} {'cols':>4} " + " ".join(f"{n + '@' + str(b):>10}" for b in blurs for n in names)
    print(header)
    for path in args.pictures:
        stem = os.path.splitext(os.path.basename(path))[0]
        picture = gray_picture(path)
        png = os.path.join(args.out, stem + ".png")
        picture.save(png)
        for cols in (int(c) for c in args.columns.split(",")):
            rows = max(1, round(cols * picture.height / picture.width * cell_w / cell_h))
            line = f"{stem[:24]:24} {cols:>4} "
            row = {}
            for name in names:
                result = subprocess.run(tools[name](png, cols, rows), capture_output=True)
                if result.returncode != 0:
                    sys.exit(f"{name} failed on {path}: {result.stderr.decode(errors='replace')}")
                drawing = drawer.draw(rows_of(result.stdout.decode("utf-8", errors="replace")))
                if args.keep:
                    Image.fromarray(drawing.astype(np.uint8)).save(os.path.join(args.out, f"{stem}-{cols}-{name}.png"))
                for blur in blurs:
                    row[(name, blur)], r = likeness(drawing, picture, cell_w, cell_h, blur)
                    scores.setdefault((name, blur), []).append(row[(name, blur)])
                    correlations.setdefault((name, blur), []).append(0.0 if np.isnan(r) else r)
            line += " ".join(f"{row[(n, b)]:>10.3f}" for b in blurs for n in names)
            print(line, flush=True)
    print("mean" + " " * 26 + " ".join(f"{np.mean(scores[(n, b)]):>10.3f}" for b in blurs for n in names))
    for blur in blurs:
        table = np.array([scores[(n, blur)] for n in names])
        best = np.argmax(table, axis=0)
        print(f"best at a blur of {blur} cell: " + ", ".join(f"{n} {int(np.sum(best == i))}" for i, n in
                                                              enumerate(names)) + f" of {table.shape[1]}")
    # How closely the art's tones follow the picture's, texture aside.
    for blur in blurs:
        print(f"mean correlation of the tones at a blur of {blur} cell: "
              + ", ".join(f"{n} {np.mean(correlations[(n, blur)]):.3f}" for n in names))


if __name__ == "__main__":
    main()
