#!/usr/bin/env python3
"""Draws the swipe dialog's logo (bitmap 2004): 224 x 36 pixels, 32 bits per pixel, as a
Windows BMP. Run once; the result, logo.bmp, is committed beside the resource script."""
import math
import struct
import sys

W, H = 224, 36
FONT = {  # 5 x 7 capitals
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
}


def draw():
    px = [[(0, 0, 0)] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            t = x / (W - 1)
            px[y][x] = (int(20 + 30 * t), int(60 + 60 * t), int(120 + 80 * t))  # r, g, b
    # A fingertip of ridges on the left.
    cx, cy = 20, 22
    for y in range(H):
        for x in range(44):
            d = math.hypot((x - cx) * 1.0, (y - cy) * 1.25)
            if d < 17 and int(d) % 4 == 0 and not (y > cy + 6 and abs(x - cx) < 3):
                px[y][x] = (235, 240, 250)
    # The name in large block letters.
    scale, x0, y0 = 4, 48, 4
    for ch in "ZEPHLOCK":
        rows = FONT[ch]
        for ry, row in enumerate(rows):
            for rx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            y, x = y0 + ry * scale + dy, x0 + rx * scale + dx
                            if 0 <= x < W and 0 <= y < H:
                                px[y][x] = (255, 255, 255)
        x0 += 6 * scale - 3
    return px


def bmp(px):
    rows = b"".join(bytes(c for (r, g, b) in px[y] for c in (b, g, r, 255)) for y in range(H - 1, -1, -1))
    header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 32, 0, len(rows), 2835, 2835, 0, 0)
    filehdr = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(rows), 0, 0, 14 + len(header))
    return filehdr + header + rows


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "logo.bmp"
    with open(out, "wb") as f:
        f.write(bmp(draw()))
