"""A small anti-aliased raster canvas for the suite's generated artwork."""
import math

from bmp import write_bmp, write_ico


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


class Canvas:
    def __init__(self, width, height, colour=(255, 255, 255)):
        self.width, self.height = width, height
        self.px = [[colour for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, alpha):
        if 0 <= x < self.width and 0 <= y < self.height and alpha > 0:
            self.px[y][x] = mix(self.px[y][x], colour, alpha)

    def vertical_gradient(self, top, bottom, y0=0, y1=None):
        y1 = self.height if y1 is None else y1
        for y in range(y0, y1):
            c = mix(top, bottom, (y - y0) / max(1, y1 - y0 - 1))
            for x in range(self.width):
                self.px[y][x] = c

    def rounded_rect(self, x0, y0, x1, y1, radius, colour, alpha=1.0):
        """Fills [x0, x1) x [y0, y1) with rounded corners, edges smoothed."""
        for y in range(max(0, int(y0)), min(self.height, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.width, int(math.ceil(x1)))):
                cx = min(max(x + 0.5, x0 + radius), x1 - radius)
                cy = min(max(y + 0.5, y0 + radius), y1 - radius)
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                cover = max(0.0, min(1.0, radius - d + 0.5)) if radius > 0 else 1.0
                self.blend(x, y, colour, cover * alpha)

    def frame(self, x0, y0, x1, y1, radius, colour, width=1.0):
        """A rounded outline of the given stroke width."""
        for y in range(max(0, int(y0) - 1), min(self.height, int(y1) + 1)):
            for x in range(max(0, int(x0) - 1), min(self.width, int(x1) + 1)):
                cx = min(max(x + 0.5, x0 + radius), x1 - radius)
                cy = min(max(y + 0.5, y0 + radius), y1 - radius)
                d = radius - math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if radius == 0:
                    d = min(x + 0.5 - x0, x1 - x - 0.5, y + 0.5 - y0, y1 - y - 0.5)
                cover = max(0.0, min(1.0, width / 2 + 0.5 - abs(d - width / 2)))
                self.blend(x, y, colour, cover)

    def disc(self, cx, cy, r, colour, alpha=1.0):
        for y in range(max(0, int(cy - r - 1)), min(self.height, int(cy + r + 2))):
            for x in range(max(0, int(cx - r - 1)), min(self.width, int(cx + r + 2))):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                self.blend(x, y, colour, max(0.0, min(1.0, r - d + 0.5)) * alpha)

    def ring(self, cx, cy, r, width, colour, start=0.0, end=2 * math.pi, alpha=1.0):
        for y in range(max(0, int(cy - r - width)), min(self.height, int(cy + r + width + 1))):
            for x in range(max(0, int(cx - r - width)), min(self.width, int(cx + r + width + 1))):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                a = math.atan2(dy, dx) % (2 * math.pi)
                if not (start <= a <= end or (end > 2 * math.pi and a <= end - 2 * math.pi)):
                    continue
                d = abs(math.hypot(dx, dy) - r)
                self.blend(x, y, colour, max(0.0, min(1.0, width / 2 - d + 0.5)) * alpha)

    def line(self, x0, y0, x1, y1, width, colour):
        length = math.hypot(x1 - x0, y1 - y0) or 1.0
        ux, uy = (x1 - x0) / length, (y1 - y0) / length
        for y in range(max(0, int(min(y0, y1) - width)), min(self.height, int(max(y0, y1) + width + 1))):
            for x in range(max(0, int(min(x0, x1) - width)), min(self.width, int(max(x0, x1) + width + 1))):
                px, py = x + 0.5 - x0, y + 0.5 - y0
                t = max(0.0, min(length, px * ux + py * uy))
                d = math.hypot(px - t * ux, py - t * uy)
                self.blend(x, y, colour, max(0.0, min(1.0, width / 2 - d + 0.5)))

    def save(self, path):
        write_bmp(path, self.width, self.height, lambda x, y: self.px[y][x])

    def save_ico(self, path):
        assert self.width == self.height, "icons are square"
        write_ico(path, [(self.width, lambda x, y: (*self.px[y][x], 255))])
