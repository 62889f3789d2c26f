"""Draws the menu's column of pictures: header, one picture per button in
three states (normal, hover, pressed), footer, close button and icon.

menu_art.py OUT_DIR ACCENT

Every piece is 264 pixels wide and carries its slice of one white card with
a rounded top (header) and bottom (footer), so that any stack of pieces reads
as one card. Nothing depends on a piece's position in the stack: the colours
change across the column, never down it. The close button is cut from the
footer it stands on, so its square shows exactly the card beneath it.
"""
import math
import os
import sys

from bmp import write_ico
from canvas import Canvas, hex_colour, mix

WHITE = (255, 255, 255)
INK = (52, 63, 82)
WIDTH = 264
CARD_X0, CARD_X1 = 8, 256
RADIUS = 12
CLOSE_X, CLOSE_SIZE = 219, 34

# A 5 x 7 dot font (two rows below the line for g and p), for the labels.
GLYPHS = {
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "c": [".....", ".....", ".###.", "#....", "#....", "#....", ".###."],
    "d": ["....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "g": [".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "k": ["#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "p": [".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    " ": [],
}


def text(c, x, y, label, colour, scale=2.0):
    """Dots of `scale` pixels, one dot column between letters."""
    for ch in label:
        rows = GLYPHS[ch]
        for r, row in enumerate(rows):
            for k, bit in enumerate(row):
                if bit == "#":
                    c.rounded_rect(x + k * scale, y + r * scale, x + (k + 1) * scale, y + (r + 1) * scale, 0.35, colour)
        x += 6 * scale


def card_sides(c, y0, y1):
    """The card's white body and its two side edges from y0 to y1."""
    c.rounded_rect(CARD_X0, y0, CARD_X1, y1, RADIUS, WHITE)
    c.frame(CARD_X0, y0, CARD_X1, y1, RADIUS, EDGE, 1.5)


def header():
    c = Canvas(WIDTH, 19)
    for y in range(19):
        for x in range(WIDTH):
            c.px[y][x] = mix(ACC_LIGHT, ACC_LIGHTER, x / (WIDTH - 1))
    card_sides(c, 6, 19 + 3 * RADIUS)
    # A thin accent line across the top of the card.
    c.line(CARD_X0 + RADIUS, 12.5, CARD_X1 - RADIUS, 12.5, 2.0, mix(ACCENT, WHITE, 0.35))
    return c


def footer():
    c = Canvas(WIDTH, 46)
    for y in range(46):
        for x in range(WIDTH):
            c.px[y][x] = mix(ACC_LIGHT, ACC_LIGHTER, x / (WIDTH - 1))
    card_sides(c, -3 * RADIUS, 40)
    return c


def button_face(state):
    c = Canvas(WIDTH, 75)
    for y in range(75):
        for x in range(WIDTH):
            c.px[y][x] = mix(ACC_LIGHT, ACC_LIGHTER, x / (WIDTH - 1))
    card_sides(c, -3 * RADIUS, 75 + 3 * RADIUS)
    fill = {"normal": mix(ACCENT, WHITE, 0.93), "hover": mix(ACCENT, WHITE, 0.8),
            "pressed": mix(ACCENT, WHITE, 0.65)}[state]
    edge = {"normal": mix(ACCENT, WHITE, 0.7), "hover": mix(ACCENT, WHITE, 0.35),
            "pressed": mix(ACCENT, INK, 0.1)}[state]
    c.rounded_rect(18, 5, 246, 70, 10, fill)
    c.frame(18, 5, 246, 70, 10, edge, 1.3)
    return c


def padlock(c, cx, cy, colour, open_):
    body_top = cy - 1
    if open_:
        # The shackle swung up to the left, free of the body on one side.
        c.ring(cx - 9, cy - 8, 7, 3, colour, math.pi, 2 * math.pi)
        c.line(cx - 16, cy - 8, cx - 16, cy - 3, 3, colour)
        c.line(cx - 2, cy - 8, cx - 2, body_top + 1, 3, colour)
    else:
        c.ring(cx, cy - 8, 7, 3, colour, math.pi, 2 * math.pi)
        c.line(cx - 7, cy - 8, cx - 7, body_top + 1, 3, colour)
        c.line(cx + 7, cy - 8, cx + 7, body_top + 1, 3, colour)
    c.rounded_rect(cx - 11, body_top, cx + 11, cy + 15, 3, colour)


def fingerprint(c, cx, cy, scale, colour):
    """Concentric ridges, each open at the bottom by a little more."""
    for i in range(4):
        r = scale * (0.14 + 0.16 * i)
        gap = 0.35 + 0.12 * i
        c.ring(cx, cy, r, 2.0, colour, math.pi * (0.5 + gap / 2), math.pi * (2.5 - gap / 2))
    c.disc(cx, cy, scale * 0.06, colour)


def icon_disc(c, cx, cy, state):
    base = {"normal": ACCENT, "hover": mix(ACCENT, INK, 0.15), "pressed": mix(ACCENT, INK, 0.35)}[state]
    c.disc(cx, cy, 24, base)


def pictogram(c, kind, cx, cy):
    w = WHITE
    if kind in ("passid_open", "passid_locked"):
        padlock(c, cx + (3 if kind == "passid_open" else 0), cy, w, kind == "passid_open")
        c.disc(cx + (3 if kind == "passid_open" else 0), cy + 6, 2.6, ACCENT)
    elif kind == "veilock":
        c.frame(cx - 15, cy - 13, cx + 15, cy + 7, 2, w, 2.4)
        c.line(cx, cy + 7, cx, cy + 12, 2.6, w)
        c.line(cx - 7, cy + 13, cx + 7, cy + 13, 2.6, w)
        c.ring(cx, cy - 5, 3.5, 1.8, w, math.pi, 2 * math.pi)
        c.rounded_rect(cx - 5, cy - 5, cx + 5, cy + 3, 1.5, w)
    elif kind == "enroll":
        fingerprint(c, cx - 2, cy + 2, 22, w)
        c.line(cx + 11, cy - 14, cx + 11, cy - 4, 2.6, w)
        c.line(cx + 6, cy - 9, cx + 16, cy - 9, 2.6, w)
    elif kind == "practice":
        fingerprint(c, cx - 4, cy + 2, 20, w)
        c.line(cx + 12, cy + 12, cx + 12, cy - 12, 2.4, w)
        c.line(cx + 12, cy - 13, cx + 7, cy - 7, 2.4, w)
        c.line(cx + 12, cy - 13, cx + 17, cy - 7, 2.4, w)
    elif kind == "mail":
        c.frame(cx - 15, cy - 10, cx + 15, cy + 11, 2, w, 2.4)
        c.line(cx - 14, cy - 9, cx, cy + 2, 2.4, w)
        c.line(cx + 14, cy - 9, cx, cy + 2, 2.4, w)
    elif kind == "bank":
        c.line(cx - 15, cy - 7, cx, cy - 15, 2.4, w)
        c.line(cx + 15, cy - 7, cx, cy - 15, 2.4, w)
        for dx in (-10, -3.5, 3.5, 10):
            c.line(cx + dx, cy - 5, cx + dx, cy + 9, 3, w)
        c.line(cx - 15, cy + 12, cx + 15, cy + 12, 2.6, w)


LABELS = {"passid_open": "Lock disk", "passid_locked": "Unlock disk", "mail": "Mail", "bank": "Bank",
          "veilock": "Lock screen", "enroll": "Fingerprints", "practice": "Practice"}


def button(kind, state):
    c = button_face(state)
    shift = 1 if state == "pressed" else 0
    icon_disc(c, 52, 37.5 + shift, state)
    pictogram(c, kind, 52, 37.5 + shift)
    ink = INK if state != "pressed" else mix(INK, ACCENT, 0.3)
    text(c, 90, 30 + shift, LABELS[kind], ink)
    return c


def close_button(state):
    """Cut from the footer: the card and its corner show around the disc."""
    f = footer()
    c = Canvas(CLOSE_SIZE, CLOSE_SIZE)
    for y in range(CLOSE_SIZE):
        for x in range(CLOSE_SIZE):
            c.px[y][x] = f.px[y][CLOSE_X + x]
    base = mix(ACCENT, WHITE, 0.15) if state == "normal" else mix(ACCENT, INK, 0.25)
    c.disc(17, 17, 12.5, base)
    c.line(12.5, 12.5, 21.5, 21.5, 2.6, WHITE)
    c.line(21.5, 12.5, 12.5, 21.5, 2.6, WHITE)
    return c


def program_icon(path):
    c = Canvas(32, 32, (0, 0, 0))
    inside = Canvas(32, 32, (0, 0, 0))
    c.rounded_rect(1, 1, 31, 31, 7, ACCENT)
    inside.rounded_rect(1, 1, 31, 31, 7, WHITE)
    for y0 in (7, 14, 21):
        c.rounded_rect(7, y0, 25, y0 + 5, 1.5, WHITE)
    write_ico(path, [(32, lambda x, y: c.px[y][x] + (inside.px[y][x][0],))])


def main():
    global ACCENT, ACC_LIGHT, ACC_LIGHTER, EDGE
    out = sys.argv[1]
    ACCENT = hex_colour(sys.argv[2])
    ACC_LIGHT, ACC_LIGHTER = mix(ACCENT, WHITE, 0.55), mix(ACCENT, WHITE, 0.8)
    EDGE = mix(ACCENT, WHITE, 0.3)
    os.makedirs(out, exist_ok=True)
    header().save(os.path.join(out, "header.bmp"))
    footer().save(os.path.join(out, "footer.bmp"))
    for kind in LABELS:
        for state in ("normal", "hover", "pressed"):
            name = kind + ("" if state == "normal" else "_" + state) + ".bmp"
            button(kind, state).save(os.path.join(out, name))
    close_button("normal").save(os.path.join(out, "close.bmp"))
    close_button("hover").save(os.path.join(out, "close_hover.bmp"))
    program_icon(os.path.join(out, "kxmenu.ico"))


if __name__ == "__main__":
    main()
