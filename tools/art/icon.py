"""Writes the recovery program's icon: a drive with a circular arrow, 32 x 32
and 16 x 16, 32-bit with alpha, in one .ico file.

Usage: icon.py <out.ico>
"""
import math
import struct
import sys


def draw(size):
    """Rows top to bottom of (r, g, b, a)."""
    s = size / 32.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            fx, fy = (x + 0.5) / s, (y + 0.5) / s
            px = (0, 0, 0, 0)
            # The drive body: a rounded bar across the lower half.
            if 3 <= fx <= 29 and 17 <= fy <= 28:
                edge = min(fx - 3, 29 - fx, fy - 17, 28 - fy)
                px = (47, 111, 176, 255) if edge > 1.2 else (28, 62, 104, 255)
                if 22 <= fx <= 26 and 21 <= fy <= 24:
                    px = (120, 230, 120, 255)  # the activity light
            # The circular arrow above it.
            dx, dy = fx - 16, fy - 10
            r = math.hypot(dx, dy)
            angle = math.degrees(math.atan2(dy, dx)) % 360
            if 5.0 <= r <= 8.0 and not (300 <= angle <= 350):
                px = (220, 120, 30, 255)
            # Its head, pointing down the gap.
            hx, hy = fx - 22.5, fy - 4.5
            if hy >= -0.5 and abs(hx) <= 3.5 - hy * 1.0 and hy <= 3.5:
                px = (220, 120, 30, 255)
            row.append(px)
        rows.append(row)
    return rows


def dib(size):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + body + mask


def main():
    images = [dib(32), dib(16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
