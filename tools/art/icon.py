"""Draws a program icon and writes it as a .ico file (32 x 32, 32 bits).

icon.py OUT_FILE ACCENT KIND
  KIND padlock   the screen lock's icon
"""
import math
import os
import struct
import sys

from canvas import Canvas, hex_colour, mix

WHITE = (255, 255, 255)
SIZE = 32


def padlock(accent):
    """Colour canvas and coverage mask of a padlock."""
    c = Canvas(SIZE, SIZE, (0, 0, 0))
    mask = Canvas(SIZE, SIZE, (0, 0, 0))
    for canvas, body, shackle in ((c, accent, mix(accent, WHITE, 0.45)), (mask, WHITE, WHITE)):
        canvas.ring(16, 13, 7.5, 3.2, shackle, math.pi, 2 * math.pi)
        canvas.line(8.5, 13, 8.5, 17, 3.2, shackle)
        canvas.line(23.5, 13, 23.5, 17, 3.2, shackle)
        canvas.rounded_rect(4, 15, 28, 31, 4, body)
    c.disc(16, 21.5, 2.6, WHITE)
    c.line(16, 22, 16, 27, 2.2, WHITE)
    return c, mask


def write_ico(path, canvas, mask):
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom row first
        for x in range(SIZE):
            r, g, b = canvas.px[y][x]
            alpha = mask.px[y][x][0]
            rows.append(struct.pack("<BBBB", b, g, r, alpha))
    pixels = b"".join(rows)
    and_mask = b"\0" * (SIZE * 4)  # 32 rows of 32 bits, all drawn through alpha
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(and_mask), 0, 0, 0, 0)
    image = header + pixels + and_mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    with open(path, "wb") as f:
        f.write(directory + image)


def main():
    out, accent, kind = sys.argv[1], hex_colour(sys.argv[2]), sys.argv[3]
    if kind != "padlock":
        raise SystemExit("unknown icon kind: " + kind)
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    write_ico(out, *padlock(accent))


if __name__ == "__main__":
    main()
