"""Generates the skinned dialogs' bitmaps.

skins.py OUT_DIR ACCENT NAME=KIND[:ARG]...
  KIND verify_background   243 x 391 swipe dialog background
  KIND practice_background 243 x 391 practice dialog background
  KIND close_normal|close_hover|close_pressed   30 x 30 close button
  KIND app_icon            32 x 32 program icon (.ico)
"""
import math
import os
import sys

from canvas import Canvas, hex_colour, mix

WHITE = (255, 255, 255)
INK = (52, 63, 82)


def fingerprint_mark(c, cx, cy, scale, colour):
    """A few concentric arcs: the suite's fingerprint sign."""
    for i in range(6):
        r = scale * (0.25 + 0.15 * i)
        c.ring(cx, cy + scale * 0.15, r, max(1.2, scale * 0.06), colour, math.pi * 1.05, math.pi * 1.95 + 0.05 * i)
    c.line(cx, cy + scale * 0.15, cx, cy + scale * 0.9, max(1.2, scale * 0.06), colour)


def verify_background(accent):
    c = Canvas(243, 391)
    c.vertical_gradient(mix(accent, WHITE, 0.55), mix(accent, WHITE, 0.85), 0, 391)
    # The body card.
    c.rounded_rect(8, 8, 235, 383, 14, WHITE)
    c.frame(8, 8, 235, 383, 14, mix(accent, WHITE, 0.3), 1.5)
    # Preview well at (29, 28), 184 x 164.
    c.rounded_rect(23, 22, 219, 198, 8, mix(accent, WHITE, 0.8))
    c.frame(23, 22, 219, 198, 8, mix(accent, WHITE, 0.35), 1.2)
    # Status panel at (39, 227), 160 x 35.
    c.rounded_rect(33, 221, 205, 268, 7, WHITE)
    c.frame(33, 221, 205, 268, 7, mix(accent, WHITE, 0.45), 1.2)
    fingerprint_mark(c, 121, 282, 22, mix(accent, WHITE, 0.55))
    # A band under the check box row.
    c.rounded_rect(20, 308, 223, 342, 6, mix(accent, WHITE, 0.9))
    return c


def practice_background(accent):
    c = Canvas(243, 391)
    c.vertical_gradient(mix(accent, WHITE, 0.55), mix(accent, WHITE, 0.85), 0, 391)
    c.rounded_rect(8, 8, 235, 383, 14, WHITE)
    c.frame(8, 8, 235, 383, 14, mix(accent, WHITE, 0.3), 1.5)
    # Preview well at (29, 28), 184 x 164.
    c.rounded_rect(23, 22, 219, 198, 8, mix(accent, WHITE, 0.8))
    c.frame(23, 22, 219, 198, 8, mix(accent, WHITE, 0.35), 1.2)
    # Status panel at (39, 227), 160 x 35.
    c.rounded_rect(33, 221, 205, 268, 7, WHITE)
    c.frame(33, 221, 205, 268, 7, mix(accent, WHITE, 0.45), 1.2)
    # The sign and an arrow for the direction of the swipe.
    fingerprint_mark(c, 105, 290, 24, mix(accent, WHITE, 0.55))
    arrow = mix(accent, WHITE, 0.4)
    c.line(150, 330, 150, 282, 2.4, arrow)
    c.line(150, 280, 142, 290, 2.4, arrow)
    c.line(150, 280, 158, 290, 2.4, arrow)
    return c


def app_icon(accent):
    c = Canvas(32, 32, mix(accent, WHITE, 0.85))
    c.rounded_rect(1, 1, 31, 31, 6, mix(accent, WHITE, 0.1))
    fingerprint_mark(c, 16, 11, 14, WHITE)
    return c


def close_button(accent, state):
    c = Canvas(30, 30)
    base = {"close_normal": mix(accent, WHITE, 0.15), "close_hover": mix(accent, WHITE, 0.0),
            "close_pressed": mix(accent, INK, 0.45)}[state]
    c.vertical_gradient(mix(accent, WHITE, 0.86), mix(accent, WHITE, 0.86))
    c.disc(15, 15, 13.5, base)
    c.ring(15, 15, 13.2, 1.2, mix(base, INK, 0.35))
    c.line(10, 10, 20, 20, 2.6, WHITE)
    c.line(20, 10, 10, 20, 2.6, WHITE)
    return c


def main():
    out, accent = sys.argv[1], hex_colour(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for spec in sys.argv[3:]:
        name, kind = spec.split("=", 1)
        if kind == "verify_background":
            canvas = verify_background(accent)
        elif kind == "practice_background":
            canvas = practice_background(accent)
        elif kind == "app_icon":
            app_icon(accent).save_ico(os.path.join(out, name))
            continue
        elif kind.startswith("close_"):
            canvas = close_button(accent, kind)
        else:
            raise SystemExit("unknown artwork kind: " + kind)
        canvas.save(os.path.join(out, name))


if __name__ == "__main__":
    main()
