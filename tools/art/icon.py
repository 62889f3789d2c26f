"""Draws a program icon with transparent corners and writes it as a .ico file.

icon.py OUT_FILE ACCENT KIND
  KIND padlock   the screen lock's icon (32 x 32)
  KIND restore   the recovery program's icon: a drive under a circular arrow (32 x 32 and 16 x 16)
"""
import math
import os
import sys

from bmp import write_ico
from canvas import Canvas, hex_colour, mix

WHITE = (255, 255, 255)


def padlock(accent):
    """32 x 32: colour canvas and coverage mask of a padlock."""
    size = 32
    c = Canvas(size, size, (0, 0, 0))
    mask = Canvas(size, size, (0, 0, 0))
    for canvas, body, shackle in ((c, accent, mix(accent, WHITE, 0.45)), (mask, WHITE, WHITE)):
        canvas.ring(16, 13, 7.5, 3.2, shackle, math.pi, 2 * math.pi)
        canvas.line(8.5, 13, 8.5, 17, 3.2, shackle)
        canvas.line(23.5, 13, 23.5, 17, 3.2, shackle)
        canvas.rounded_rect(4, 15, 28, 31, 4, body)
    c.disc(16, 21.5, 2.6, WHITE)
    c.line(16, 22, 16, 27, 2.2, WHITE)
    return [(size, lambda x, y: (*c.px[y][x], mask.px[y][x][0]))]


def restore_pixel(size):
    """A drive body with its activity light under a circular arrow, drawn on a
    32-unit grid and sampled at `size`."""
    s = size / 32.0

    def pixel(x, y):
        fx, fy = (x + 0.5) / s, (y + 0.5) / s
        px = (0, 0, 0, 0)
        if 3 <= fx <= 29 and 17 <= fy <= 28:
            edge = min(fx - 3, 29 - fx, fy - 17, 28 - fy)
            px = (47, 111, 176, 255) if edge > 1.2 else (28, 62, 104, 255)
            if 22 <= fx <= 26 and 21 <= fy <= 24:
                px = (120, 230, 120, 255)
        r = math.hypot(fx - 16, fy - 10)
        angle = math.degrees(math.atan2(fy - 10, fx - 16)) % 360
        if 5.0 <= r <= 8.0 and not (300 <= angle <= 350):
            px = (220, 120, 30, 255)
        hx, hy = fx - 22.5, fy - 4.5  # the arrow's head, pointing down the gap
        if -0.5 <= hy <= 3.5 and abs(hx) <= 3.5 - hy:
            px = (220, 120, 30, 255)
        return px

    return pixel


def restore(_accent):
    return [(32, restore_pixel(32)), (16, restore_pixel(16))]


def main():
    out, accent, kind = sys.argv[1], hex_colour(sys.argv[2]), sys.argv[3]
    kinds = {"padlock": padlock, "restore": restore}
    if kind not in kinds:
        raise SystemExit("unknown icon kind: " + kind)
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    write_ico(out, kinds[kind](accent))


if __name__ == "__main__":
    main()
