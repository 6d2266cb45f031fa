#!/usr/bin/env python3
"""Writes the made-up pictures of this folder: hostile ones (bombs, data cut
short) and ones of a layout worth checking pixel by pixel. Each is built
byte by byte, so what it holds is stated here.

    tests/data/make-pictures.py [FOLDER]               the fixtures
    tests/data/make-pictures.py --bomb KIND W H FILE   a big one, for bench/hostile

KIND: png8, png16 (8- or 16-bit RGBA of zeros), stripes (red and blue
columns in a 1-bit palette), scans (lawful scans, far too many),
repeated-scan, gif-screen (a 1 x 1 image on a W x H screen), gif-outside (a
1 x 1 image beyond a W x H screen), gif-empty-lzw (a W x H frame of no LZW
data), gif-wide-frame (a frame 65535 wide on a W x H screen, its LZW data
whole and short), rle (an 8-bit RLE BMP of nothing but its end marker).
"""
import random
import struct
import subprocess
import sys
import zlib
from pathlib import Path


# --- PNG -------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour, rows, extra=b"", interlace=0):
    """rows: the filtered bytes of every row (filter byte first), joined."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def png_rgb16_trns():
    """4 x 2, 16-bit RGB with a tRNS colour, gray 40606: the top row all that
    colour (white when composed), the bottom row that colour, black, white
    and a colour one off it (40606, 40606, 40607), which stays opaque and
    comes to gray 158."""
    key = (40606, 40606, 40606)
    top = [key] * 4
    bottom = [(40606, 40606, 40606), (0, 0, 0), (65535, 65535, 65535), (40606, 40606, 40607)]
    rows = b""
    for row in (top, bottom):
        rows += b"\0" + b"".join(struct.pack(">HHH", *p) for p in row)
    return png(4, 2, 16, 2, rows, png_chunk(b"tRNS", struct.pack(">HHH", *key)))


def png_rgb8_trns():
    """The same at 8 bits, key gray 158: the top row all white when composed,
    the bottom row white, black, white and (158, 158, 159), which stays."""
    key = (158, 158, 158)
    bottom = [key, (0, 0, 0), (255, 255, 255), (158, 158, 159)]
    rows = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in ([key] * 4, bottom))
    return png(4, 2, 8, 2, rows, png_chunk(b"tRNS", struct.pack(">HHH", *key)))


def png_gray16_ramp():
    """256 x 256 16-bit gray, pixel (x, y) of value y * 256 + x: every 16-bit
    value once, for the rounding to 8 bits."""
    rows = b"".join(b"\0" + b"".join(struct.pack(">H", y * 256 + x) for x in range(256)) for y in range(256))
    return png(256, 256, 16, 0, rows)


def png_interlaced():
    """8 x 8 Adam7 interlaced 8-bit RGB: pixel (x, y) is (32x, 32y, 255 - 16(x+y))."""
    def pixel(x, y):
        return bytes((32 * x, 32 * y, 255 - 16 * (x + y)))
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    data = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, 8, dy):
            xs = range(x0, 8, dx)
            if xs:
                data += b"\0" + b"".join(pixel(x, y) for x in xs)
    return png(8, 8, 8, 2, data, interlace=1)


def png_bomb(width, height, out, depth=16):
    """RGBA of zeros (transparent, white when composed), written a row at a
    time: a few bytes a row once deflated."""
    comp = zlib.compressobj(9)
    row = b"\0" * (1 + width * depth // 2)
    idat = b"".join(comp.compress(row) for _ in range(height)) + comp.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)
    out.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))


def png_stripes(width, height, out):
    """A 1-bit palette picture of one-pixel red and blue columns: a few bytes
    a row once deflated, and a colour change at every character of its art."""
    comp = zlib.compressobj(9)
    row = b"\0" + b"\x55" * ((width + 7) // 8)
    idat = b"".join(comp.compress(row) for _ in range(height)) + comp.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 3, 0, 0, 0)
    out.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"PLTE", b"\xff\0\0\0\0\xff")
              + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))


# --- JPEG ------------------------------------------------------------------

def jpeg_segment(marker, data):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data


def bits_to_bytes(bits):
    """A string of '0' and '1' padded with ones, 0xFF stuffed."""
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        b = int(bits[i:i + 8], 2)
        out.append(b)
        if b == 0xFF:
            out.append(0)
    return bytes(out)


def jpeg_scans(width, height, scans, count_limit=None):
    """A flat gray progressive JPEG (every coefficient 0: gray 128) of the
    given AC scans (Ss, Ah, Al), each coding all blocks as one run of
    end-of-bands, after the one DC scan."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = b"\xff\xd8"
    out += jpeg_segment(0xDB, b"\x00" + b"\x01" * 64)
    out += jpeg_segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    # DC table: category 0 only; AC table: end-of-band runs EOB0..EOB14.
    out += jpeg_segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    eobs = list(range(0x00, 0xF0, 0x10))  # EOBr: run 2^r + r extra bits
    lengths = [0] * 16
    lengths[3] = 8
    lengths[4] = 7
    out += jpeg_segment(0xC4, b"\x10" + bytes(lengths) + bytes(eobs))
    codes = {}
    code = 0
    for length in range(1, 17):
        for _ in range(lengths[length - 1]):
            codes[eobs[len(codes)]] = format(code, "0%db" % length)
            code += 1
        code <<= 1

    def runs(n):
        bits = ""
        while n:
            r = min(n.bit_length() - 1, 14)
            take = min(n, (1 << (r + 1)) - 1)
            bits += codes[r << 4] + (format(take - (1 << r), "0%db" % r) if r else "")
            n -= take
        return bits

    out += jpeg_segment(0xDA, b"\x01\x01\x00" + bytes([0, 0, 0])) + bits_to_bytes("0" * blocks)
    for ss, ah, al in scans:
        out += jpeg_segment(0xDA, b"\x01\x01\x00" + bytes([ss, ss, (ah << 4) | al])) + bits_to_bytes(runs(blocks))
    return out + b"\xff\xd9"


def legal_scans(count):
    """`count` AC scans of a lawful progression: for each coefficient a
    first scan at the lowest bit, then one refinement per bit."""
    scans = []
    for k in range(1, 64):
        scans.append((k, 0, 13))
        scans += [(k, a, a - 1) for a in range(13, 0, -1)]
    return scans[:count]


# --- GIF -------------------------------------------------------------------

def lzw_ones(count):
    """LZW data (2-bit code size) of `count` pixels of index 1, as short as
    LZW makes it: each code one pixel longer than the one before, and once
    the table is full (no clear code) the longest string again and again."""
    data, acc, nbits = bytearray(), 0, 0

    def put(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    size, next_code, longest, left = 3, 6, 1, count
    put(4, size)
    codes = {1: 1}  # length of a run of 1s: its code
    while left > 0:
        run = min(longest, left)
        put(codes[run], size)
        left -= run
        if next_code >= 1 << size and size < 12:
            size += 1
        if left > 0 and next_code < 4096:
            codes[run + 1] = next_code
            longest = max(longest, run + 1)
            next_code += 1
    put(5, size)
    if nbits:
        data.append(acc)
    return data


def gif(width, height, image=True, pixels=None, at=(0, 0), screen=None, interlaced=False, short=False):
    """All index 1 (white); `pixels` of them only when given (the LZW data
    then ends early), the frame at `at` on a screen of `screen`. `short`
    codes them as LZW does best, else each after a clear code."""
    sw, sh = screen or (width, height)
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    if image:
        count = width * height if pixels is None else pixels
        if short:
            data = lzw_ones(count)
        else:
            # Each pixel after a clear code so that the codes stay 3 bits
            # wide; then the end code.
            codes = [4, 1] * count + [5] if count else []
            bits, nbits, data = 0, 0, bytearray()
            for c in codes:
                bits |= c << nbits
                nbits += 3
                while nbits >= 8:
                    data.append(bits & 0xFF)
                    bits >>= 8
                    nbits -= 8
            if nbits:
                data.append(bits)
        flags = 0x40 if interlaced else 0
        out += b"\x2c" + struct.pack("<HHHHB", at[0], at[1], width, height, flags) + b"\x02"
        for i in range(0, len(data), 255):
            chunk = bytes(data[i:i + 255])
            out += bytes([len(chunk)]) + chunk
        out += b"\x00"
    return out + b"\x3b"


# --- BMP and ICO -----------------------------------------------------------

def bmp_rle8_cut(width, height):
    """An 8-bit RLE BMP whose runs cover the first rows only, without an end
    marker: its data ends before its rows."""
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    runs = b""
    for _ in range(height // 3):
        runs += bytes((width, 0)) if width < 256 else b"".join(bytes((min(255, width - x), 0)) for x in range(0, width, 255))
        runs += b"\x00\x00"
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(runs), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(runs), 0, 0, offset) + info + palette + runs


def bmp_rle8_empty(width, height):
    """An 8-bit RLE BMP that ends at once: every pixel left blank, as meant."""
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    runs = b"\x00\x01"
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(runs), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(runs), 0, 0, offset) + info + palette + runs


def bmp_rle(width, height, bits, runs, palette):
    """An RLE8 (bits 8) or RLE4 (bits 4) BMP of the given run-length data."""
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 1 if bits == 8 else 2, len(runs), 2835, 2835,
                       len(palette), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(runs), 0, 0, offset) + info + table + runs


# Entry 0 a colour no run uses, so that a pixel left unset shows.
RLE_PALETTE = [(0x30, 0x60, 0x90), (255, 255, 255), (0, 0, 0)]


def bmp_rle8_early_end():
    """8 x 6 RLE8: the bottom row white, the next two pixels of the first
    colour then black (an absolute run of three, a run of three), then the
    end marker: the four rows above are never set."""
    runs = bytes((8, 1, 0, 0)) + bytes((2, 0)) + bytes((0, 3, 2, 2, 2, 0)) + bytes((3, 2)) + bytes((0, 1))
    return bmp_rle(8, 6, 8, runs, RLE_PALETTE)


def bmp_rle4_delta_past():
    """8 x 6 RLE4: the bottom row white, black, white, black from the left,
    a delta to x = 6 a row up and two black there, then a delta past the
    picture's top and runs that land nowhere."""
    runs = (bytes((4, 0x12)) + bytes((0, 2, 2, 1)) + bytes((2, 0x22)) + bytes((0, 2, 0, 10)) + bytes((5, 0x11))
            + bytes((0, 0)) + bytes((8, 0x22)) + bytes((0, 1)))
    return bmp_rle(8, 6, 4, runs, RLE_PALETTE + [(9, 9, 9)] * 13)


def gif_screen(width, height):
    """A 1 x 1 image on a width x height screen."""
    one = gif(1, 1)
    return one[:6] + struct.pack("<HH", width, height) + one[10:]


def bmp_v3(width, height):
    """32-bit BMP with the 56-byte header (masks R, G, B, A): pixel (x, y),
    y from the top, is red 40x, green 40y, blue 200, alpha 255 on the left
    half and 0 (white when composed) on the right half."""
    pixels = b""
    for y in reversed(range(height)):
        for x in range(width):
            alpha = 255 if x < width // 2 else 0
            pixels += bytes((200, 40 * y, 40 * x, alpha))
    offset = 14 + 56
    info = struct.pack("<IiiHHIIiiII", 56, width, height, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    info += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + pixels


def ico_image(size, bits, colour):
    """A DIB of an icon, all one colour; the 32-bit one has alpha 128."""
    mask_row = ((size + 31) // 32) * 4
    if bits == 32:
        palette = b""
        row = bytes((colour[2], colour[1], colour[0], 128)) * size
    else:
        entries = 1 << bits
        palette = bytes((colour[2], colour[1], colour[0], 0)) + b"\0\0\0\0" * (entries - 1)
        row = b"\0" * ((size * bits + 31) // 32 * 4)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    return info + palette + row * size + b"\0" * (mask_row * size)


def ico(images):
    """images: (size, bits, colour) in directory order."""
    data = [ico_image(*i) for i in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits, _), d in zip(images, data):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0 if bits >= 8 else 1 << bits, 0, 1, bits, len(d), offset)
        offset += len(d)
    return out + b"".join(data)


def ico_png_entry(png_bytes):
    """An icon of one entry holding a PNG."""
    return (struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png_bytes), 22)
            + png_bytes)


def jpeg_arithmetic_cut():
    """A 48 x 32 arithmetic-coded JPEG (by libjpeg-turbo's cjpeg) cut at 60 %."""
    ppm = b"P6 48 32 255\n" + b"".join(bytes(((x * 5) % 256, (y * 8) % 256, (x * y) % 256))
                                        for y in range(32) for x in range(48))
    whole = subprocess.run(["cjpeg", "-arithmetic"], input=ppm, capture_output=True, check=True).stdout
    return whole[: len(whole) * 6 // 10]


def jpeg_flat_bottom(arithmetic):
    """32 x 256, gray noise in the top 32 rows, white below, by cjpeg:
    arithmetic-coded, its data ends (trailing zero bytes dropped, as the
    coder may) long before its last rows, and it is whole all the same."""
    noise = random.Random(7)
    ppm = b"P5 32 256 255\n" + bytes(noise.randrange(256) if y < 32 else 255 for y in range(256) for _ in range(32))
    command = ["cjpeg", "-grayscale"] + (["-arithmetic"] if arithmetic else [])
    return subprocess.run(command, input=ppm, capture_output=True, check=True).stdout


def fixtures(folder):
    gif_full = gif(40, 30)
    files = {
        "rgb16-trns.png": png_rgb16_trns(),
        "rgb8-trns.png": png_rgb8_trns(),
        "gray16-ramp.png": png_gray16_ramp(),
        "interlaced.png": png_interlaced(),
        "v3-header.bmp": bmp_v3(6, 4),
        # Same size at 4, 8 and 32 bits, after a smaller 32-bit one: the
        # 32-bit image of the largest size (red at half alpha) is the one.
        "icon-depths.ico": ico([(8, 32, (0, 0, 255)), (16, 4, (0, 0, 0)), (16, 8, (0, 255, 0)),
                                (16, 32, (255, 0, 0)), (16, 8, (0, 0, 255))]),
        # Hostile: refused, each in its own way.
        "scan-bomb.jpg": jpeg_scans(64, 64, legal_scans(400)),
        "repeated-scan.jpg": jpeg_scans(64, 64, [(1, 0, 13)] * 2000),
        "cut.gif": gif_full[: len(gif_full) * 6 // 10],
        "no-image-data.gif": gif(11000, 11000, image=False),
        # The frame's LZW data: none at all, or ending at a third.
        "empty-lzw.gif": gif(11000, 11000, pixels=0),
        "cut-lzw.gif": gif(40, 30, pixels=400),
        # Frames whose lines are decoded whole however little of them the
        # screen shows: 65535 wide on a screen 1 wide, and interlaced, 8000
        # tall on a screen 8 tall (the passes read through all but the last).
        "wide-frame.gif": gif(65535, 4200, pixels=8, screen=(1, 4200)),
        "tall-interlaced-frame.gif": gif(65535, 8000, pixels=8, screen=(1, 8), interlaced=True),
        "short-run-lengths.bmp": bmp_rle8_cut(11000, 30),
        "rle8-early-end.bmp": bmp_rle8_early_end(),
        "rle4-delta-past.bmp": bmp_rle4_delta_past(),
        # Sizes whose product overflows 64 bits when chosen among the images.
        "icon-huge-png.ico": ico_png_entry(png(0xFFFFFFFF, 0xFF0E0020, 8, 6, b"")),
        "icon-no-entries.ico": struct.pack("<HHH", 0, 1, 0),
    }
    # The image data's CRC changed, the data left as it was.
    crc = bytearray(png_interlaced())
    crc[crc.index(b"IEND") - 8] ^= 0x40
    files["crc-error.png"] = bytes(crc)
    # The bomb declares more than 512 MiB at 4 bytes a pixel; only its
    # header is read.
    bomb = png(8200, 16400, 16, 6, b"")
    files["png16-bomb.png"] = bomb[: bomb.index(b"IDAT") + 4] + b"\x78\x9c"
    files["arithmetic-cut.jpg"] = jpeg_arithmetic_cut()
    files["arithmetic-flat-bottom.jpg"] = jpeg_flat_bottom(True)
    files["huffman-flat-bottom.jpg"] = jpeg_flat_bottom(False)
    files["many-scans.jpg"] = jpeg_scans(64, 64, legal_scans(99))
    for name, data in files.items():
        (folder / name).write_bytes(data)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--bomb":
        kind, width, height, target = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        makers = {
            "scans": lambda: jpeg_scans(width, height, legal_scans(882)),
            "repeated-scan": lambda: jpeg_scans(width, height, [(1, 0, 13)] * 5000),
            "gif-screen": lambda: gif_screen(width, height),
            "gif-outside": lambda: gif(1, 1, at=(width + 1000, height + 1000), screen=(width, height)),
            "gif-empty-lzw": lambda: gif(width, height, pixels=0),
            "gif-wide-frame": lambda: gif(65535, height, screen=(width, height), short=True),
            "rle": lambda: bmp_rle8_empty(width, height),
        }
        if kind not in ("png8", "png16", "stripes") and kind not in makers:
            sys.exit("unknown bomb " + kind)
        with open(target, "wb") as out:
            if kind == "stripes":
                png_stripes(width, height, out)
            elif kind in ("png8", "png16"):
                png_bomb(width, height, out, int(kind[3:]))
            else:
                out.write(makers[kind]())
        return
    fixtures(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent)


if __name__ == "__main__":
    main()
