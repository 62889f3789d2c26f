"""Generates the skinned dialogs' bitmaps.

skins.py OUT_DIR ACCENT NAME=KIND[:ARG]...
  KIND verify_background   243 x 391 swipe dialog background
  KIND practice_background 243 x 391 practice dialog background
  KIND close_normal|close_hover|close_pressed   30 x 30 close button
  KIND app_icon            32 x 32 program icon (.ico)
  KIND enroll_background   243 x 391 enrolment dialog background
  KIND enroll_step:N       190 x 40 progress of an enrolment (N = 0..6)
  KIND finger_map          387 x 430 two hands with ten finger spots
  KIND spot_free|spot_enrolled|spot_busy   15 x 15 finger spot
  KIND program_icon        32 x 32 icon (.ico)
"""
import math
import os
import sys

from bmp import write_ico
from canvas import Canvas, hex_colour, mix

WHITE = (255, 255, 255)
INK = (52, 63, 82)
# The cards' corner radius: small enough that each dialog's close button
# (30 x 30, 5 and 2 pixels in from the card's right and bottom edges on the
# swipe cards, 7 and 2 on the finger map) lies wholly on the white card,
# inside the corner's curve and its edge line.
CARD_RADIUS = 7
# Close buttons: (card kind, left, top) of each dialog's 30 x 30 button.
CLOSE_BUTTONS = [("verify_background", 200, 351), ("practice_background", 200, 351),
                 ("enroll_background", 200, 351), ("finger_map", 342, 390)]


def fingerprint_mark(c, cx, cy, scale, colour):
    """A few concentric arcs: the suite's fingerprint sign."""
    for i in range(6):
        r = scale * (0.25 + 0.15 * i)
        c.ring(cx, cy + scale * 0.15, r, max(1.2, scale * 0.06), colour, math.pi * 1.05, math.pi * 1.95 + 0.05 * i)
    c.line(cx, cy + scale * 0.15, cx, cy + scale * 0.9, max(1.2, scale * 0.06), colour)


def swipe_card(accent, well):
    """The swipe dialogs' 243 x 391 card: a preview well (x0, y0, x1, y1) and
    the status panel at (39, 227), 160 x 35."""
    c = Canvas(243, 391)
    c.vertical_gradient(mix(accent, WHITE, 0.55), mix(accent, WHITE, 0.85), 0, 391)
    c.rounded_rect(8, 8, 235, 383, CARD_RADIUS, WHITE)
    c.frame(8, 8, 235, 383, CARD_RADIUS, mix(accent, WHITE, 0.3), 1.5)
    c.rounded_rect(*well, 8, mix(accent, WHITE, 0.8))
    c.frame(*well, 8, mix(accent, WHITE, 0.35), 1.2)
    c.rounded_rect(33, 221, 205, 268, 7, WHITE)
    c.frame(33, 221, 205, 268, 7, mix(accent, WHITE, 0.45), 1.2)
    return c


def verify_background(accent):
    c = swipe_card(accent, (23, 22, 219, 198))  # preview at (29, 28), 184 x 164
    fingerprint_mark(c, 121, 282, 22, mix(accent, WHITE, 0.55))
    # A panel for the check box row: white like the check box and its label,
    # which paint themselves white.
    c.rounded_rect(20, 308, 223, 342, 6, WHITE)
    c.frame(20, 308, 223, 342, 6, mix(accent, WHITE, 0.45), 1.2)
    return c


def practice_background(accent):
    c = swipe_card(accent, (23, 22, 219, 198))  # preview at (29, 28), 184 x 164
    # The sign and an arrow for the direction of the swipe.
    fingerprint_mark(c, 105, 290, 24, mix(accent, WHITE, 0.55))
    arrow = mix(accent, WHITE, 0.4)
    c.line(150, 330, 150, 282, 2.4, arrow)
    c.line(150, 280, 142, 290, 2.4, arrow)
    c.line(150, 280, 158, 290, 2.4, arrow)
    return c


def enroll_background(accent):
    c = swipe_card(accent, (25, 15, 229, 169))  # preview at (31, 21), 192 x 142
    fingerprint_mark(c, 121, 292, 26, mix(accent, WHITE, 0.55))
    return c


def app_icon(accent):
    c = Canvas(32, 32, mix(accent, WHITE, 0.85))
    c.rounded_rect(1, 1, 31, 31, 6, mix(accent, WHITE, 0.1))
    fingerprint_mark(c, 16, 11, 14, WHITE)
    return c


def close_button(accent, state):
    # The square around the disc is the card's white: the button stands
    # wholly on the card (see CARD_RADIUS), so nothing of it shows.
    c = Canvas(30, 30, WHITE)
    base = {"close_normal": mix(accent, WHITE, 0.15), "close_hover": mix(accent, WHITE, 0.0),
            "close_pressed": mix(accent, INK, 0.45)}[state]
    c.disc(15, 15, 13.5, base)
    c.ring(15, 15, 13.2, 1.2, mix(base, INK, 0.35))
    c.line(10, 10, 20, 20, 2.6, WHITE)
    c.line(20, 10, 10, 20, 2.6, WHITE)
    return c


# Finger spots of the finger map (top-left corners, 15 x 15), little finger
# of the left hand first.
SPOTS = [(31, 109), (61, 76), (91, 63), (125, 69), (164, 137),
         (217, 137), (256, 69), (290, 63), (320, 76), (350, 109)]


def enroll_step(accent, step):
    """Three swipe marks, a fourth for the extra swipe, ticks for those done."""
    c = Canvas(190, 40)
    done = {0: 0, 1: 1, 2: 2, 3: 3, 4: 2, 5: 3, 6: 4}[step]
    count = 4 if step >= 4 else 3
    c.rounded_rect(0, 0, 190, 40, 10, mix(accent, WHITE, 0.88))
    x0 = 95 - (count - 1) * 22
    for i in range(count):
        cx = x0 + 44 * i
        current = i == done and step < 6
        colour = accent if i < done else (mix(accent, INK, 0.2) if current else mix(accent, WHITE, 0.6))
        if i < done:
            c.disc(cx, 20, 13, colour)
            c.line(cx - 6, 20, cx - 1, 26, 2.6, WHITE)
            c.line(cx - 1, 26, cx + 7, 13, 2.6, WHITE)
        else:
            c.disc(cx, 20, 13, WHITE)
            c.ring(cx, 20, 12, 2.2 if current else 1.4, colour)
            fingerprint_mark(c, cx, 13, 10, colour)
        if i + 1 < count:
            c.line(cx + 15, 20, cx + 29, 20, 1.5, mix(accent, WHITE, 0.5))
    return c


def finger_map(accent):
    c = Canvas(387, 430)
    c.vertical_gradient(mix(accent, WHITE, 0.55), mix(accent, WHITE, 0.85))
    c.rounded_rect(8, 8, 379, 422, CARD_RADIUS, WHITE)
    c.frame(8, 8, 379, 422, CARD_RADIUS, mix(accent, WHITE, 0.3), 1.5)
    skin = mix(accent, WHITE, 0.82)
    edge = mix(accent, WHITE, 0.35)
    # Palms under the fingers, one per hand.
    for cx in (110, 277):
        c.rounded_rect(cx - 62, 150, cx + 62, 236, 30, skin)
        c.frame(cx - 62, 150, cx + 62, 236, 30, edge, 1.3)
    # A finger from each spot down to its palm.
    for i, (x, y) in enumerate(SPOTS):
        sx, sy = x + 7.5, y + 7.5
        px = 110 + (i - 2) * 22 if i < 5 else 277 + (i - 7) * 22
        if i in (4, 5):  # the thumbs reach in from the side of the palm
            px = 160 if i == 4 else 227
        py = 190
        c.line(sx, sy, px, py, 22, edge)
        c.line(sx, sy, px, py, 19.5, skin)
    for cx in (110, 277):
        c.rounded_rect(cx - 60, 152, cx + 60, 234, 28, skin)
    # Hint, slider and rescue panels.
    c.rounded_rect(48, 252, 339, 292, 8, WHITE)
    c.frame(48, 252, 339, 292, 8, mix(accent, WHITE, 0.45), 1.2)
    c.frame(74, 288, 312, 390, 8, mix(accent, WHITE, 0.45), 1.2)
    return c


def finger_spot(accent, kind):
    c = Canvas(15, 15, mix(accent, WHITE, 0.82))
    colour = {"spot_free": WHITE, "spot_enrolled": mix(accent, INK, 0.1), "spot_busy": (230, 150, 40)}[kind]
    c.disc(7.5, 7.5, 6.8, mix(colour, INK, 0.35))
    c.disc(7.5, 7.5, 5.6, colour)
    return c


def program_icon(accent, path):
    c = Canvas(32, 32, (0, 0, 0))
    inside = Canvas(32, 32, (0, 0, 0))
    c.disc(16, 16, 15, mix(accent, WHITE, 0.1))
    inside.disc(16, 16, 15, WHITE)  # coverage of the disc, as alpha
    fingerprint_mark(c, 16, 9, 13, WHITE)
    write_ico(path, [(32, lambda x, y: c.px[y][x] + (inside.px[y][x][0],))])


def main():
    out, accent = sys.argv[1], hex_colour(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for spec in sys.argv[3:]:
        name, kind = spec.split("=", 1)
        if kind == "program_icon":
            program_icon(accent, os.path.join(out, name))
            continue
        if kind == "verify_background":
            canvas = verify_background(accent)
        elif kind == "practice_background":
            canvas = practice_background(accent)
        elif kind == "app_icon":
            app_icon(accent).save_ico(os.path.join(out, name))
            continue
        elif kind == "enroll_background":
            canvas = enroll_background(accent)
        elif kind.startswith("enroll_step:"):
            canvas = enroll_step(accent, int(kind.split(":", 1)[1]))
        elif kind == "finger_map":
            canvas = finger_map(accent)
        elif kind.startswith("spot_"):
            canvas = finger_spot(accent, kind)
        elif kind.startswith("close_"):
            canvas = close_button(accent, kind)
        else:
            raise SystemExit("unknown artwork kind: " + kind)
        canvas.save(os.path.join(out, name))


if __name__ == "__main__":
    main()
