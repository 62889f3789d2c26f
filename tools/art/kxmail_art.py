"""kxmail_art.py OUT_DIR: the mail client's bitmaps, drawn with Pillow.

Toolbar strips 101 to 107 (648 x 89, one per highlighted zone), the label
strips 1001 (address book) and 1002 (account settings) in seven languages,
the named button pictures (released "...1", pressed "...2") and the small
pictures of the main window. Text is drawn with DejaVu Sans, and CJK text
with WenQuanYi Micro Hei.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

FACE = (236, 233, 216)      # the main window's background
ACCENT = (40, 96, 168)
ACCENT_LIGHT = (196, 216, 240)
INK = (32, 40, 56)

LANGUAGES = ["en", "de", "fr", "es", "ja", "zh-TW", "zh-CN"]

SETTINGS_LABELS = {
    "en": ["Title", "Pop3", "Smtp", "Username", "Password"],
    "de": ["Titel", "Pop3", "Smtp", "Benutzer", "Kennwort"],
    "fr": ["Titre", "Pop3", "Smtp", "Utilisateur", "Mot de passe"],
    "es": ["T\u00edtulo", "Pop3", "Smtp", "Usuario", "Contrase\u00f1a"],
    "ja": ["\u30bf\u30a4\u30c8\u30eb", "Pop3", "Smtp", "\u30e6\u30fc\u30b6\u30fc\u540d", "\u30d1\u30b9\u30ef\u30fc\u30c9"],
    "zh-TW": ["\u6a19\u984c", "Pop3", "Smtp", "\u4f7f\u7528\u8005\u540d\u7a31", "\u5bc6\u78bc"],
    "zh-CN": ["\u6807\u9898", "Pop3", "Smtp", "\u7528\u6237\u540d", "\u5bc6\u7801"],
}

BOOK_LABELS = {
    "en": ["Name", "Email"],
    "de": ["Name", "E-Mail"],
    "fr": ["Nom", "E-mail"],
    "es": ["Nombre", "Correo"],
    "ja": ["\u540d\u524d", "\u30e1\u30fc\u30eb"],
    "zh-TW": ["\u59d3\u540d", "\u90f5\u4ef6"],
    "zh-CN": ["\u59d3\u540d", "\u90ae\u4ef6"],
}

# Toolbar zones in pixels at 96 dpi (twips / 15): x bounds and the strip's y range.
ZONE_X = [270, 1650, 2860, 3990, 5130, 6540, 7850]
ZONE_Y = (120, 1100)
ZONE_LABELS = ["Check Mailbox", "Send", "Stop", "Set", "Del Mail", "End"]


def font(text, size, bold=False):
    if any(ord(c) > 0x2000 for c in text):
        return ImageFont.truetype(CJK, size)
    return ImageFont.truetype(LATIN_BOLD if bold else LATIN, size)


def fitted_font(text, size, width, bold=False):
    while size > 7:
        f = font(text, size, bold)
        if f.getlength(text) <= width:
            return f
        size -= 1
    return font(text, size, bold)


def save(img, out, name):
    img.convert("RGB").save(os.path.join(out, name + ".bmp"))


def toolbar_icon(d, kind, cx, cy, colour):
    """Simple line pictures for the six commands, centred on (cx, cy)."""
    if kind == 0:    # check mailbox: a tray with an arrow down
        d.rectangle([cx - 14, cy - 2, cx + 14, cy + 12], outline=colour, width=2)
        d.line([cx, cy - 16, cx, cy + 4], fill=colour, width=3)
        d.polygon([(cx - 7, cy - 3), (cx + 7, cy - 3), (cx, cy + 6)], fill=colour)
    elif kind == 1:  # send: an envelope with an arrow
        d.rectangle([cx - 15, cy - 9, cx + 11, cy + 9], outline=colour, width=2)
        d.line([cx - 15, cy - 9, cx - 2, cy + 2, cx + 11, cy - 9], fill=colour, width=2)
        d.polygon([(cx + 9, cy + 4), (cx + 18, cy + 10), (cx + 9, cy + 16)], fill=colour)
    elif kind == 2:  # stop: an octagon
        r = 13
        pts = [(cx - r * 0.41, cy - r), (cx + r * 0.41, cy - r), (cx + r, cy - r * 0.41), (cx + r, cy + r * 0.41),
               (cx + r * 0.41, cy + r), (cx - r * 0.41, cy + r), (cx - r, cy + r * 0.41), (cx - r, cy - r * 0.41)]
        d.polygon(pts, outline=colour, fill=None, width=3)
        d.line([cx - 6, cy, cx + 6, cy], fill=colour, width=3)
    elif kind == 3:  # set: a gear
        d.ellipse([cx - 12, cy - 12, cx + 12, cy + 12], outline=colour, width=3)
        d.ellipse([cx - 4, cy - 4, cx + 4, cy + 4], fill=colour)
        for dx, dy in [(0, -16), (0, 16), (-16, 0), (16, 0)]:
            d.line([cx + dx * 0.7, cy + dy * 0.7, cx + dx, cy + dy], fill=colour, width=4)
    elif kind == 4:  # del mail: an envelope with a cross
        d.rectangle([cx - 15, cy - 9, cx + 11, cy + 9], outline=colour, width=2)
        d.line([cx - 15, cy - 9, cx - 2, cy + 2, cx + 11, cy - 9], fill=colour, width=2)
        d.line([cx + 8, cy + 4, cx + 18, cy + 14], fill=(180, 40, 40), width=3)
        d.line([cx + 18, cy + 4, cx + 8, cy + 14], fill=(180, 40, 40), width=3)
    else:            # end: a door with an arrow out
        d.rectangle([cx - 12, cy - 14, cx + 4, cy + 14], outline=colour, width=2)
        d.line([cx - 2, cy, cx + 16, cy], fill=colour, width=3)
        d.polygon([(cx + 12, cy - 6), (cx + 19, cy), (cx + 12, cy + 6)], fill=colour)


def toolbar(out, highlighted):
    w, h = 648, 89
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    # A band behind the zones.
    d.rounded_rectangle([ZONE_X[0] / 15 - 6, 3, ZONE_X[6] / 15 + 6, h - 4], radius=10, fill=(246, 244, 236),
                        outline=(200, 196, 180))
    y0, y1 = ZONE_Y[0] / 15, ZONE_Y[1] / 15
    for zone in range(6):
        x0, x1 = ZONE_X[zone] / 15, ZONE_X[zone + 1] / 15
        if zone + 1 == highlighted:
            d.rounded_rectangle([x0 + 2, y0, x1 - 2, y1], radius=8, fill=ACCENT_LIGHT, outline=ACCENT, width=2)
        colour = ACCENT if zone + 1 == highlighted else INK
        cx = (x0 + x1) / 2
        toolbar_icon(d, zone, cx, y0 + 24, colour)
        label = ZONE_LABELS[zone]
        f = fitted_font(label, 12, x1 - x0 - 6, bold=zone + 1 == highlighted)
        d.text((cx, y1 - 12), label, font=f, fill=colour, anchor="mm")
        if zone:
            d.line([x0, y0 + 8, x0, y1 - 8], fill=(200, 196, 180), width=1)
    # The strip's title at the right.
    f = font("KXMail", 18, True)
    d.text((ZONE_X[6] / 15 + 64, h / 2), "KXMail", font=f, fill=ACCENT, anchor="mm")
    save(img, out, "toolbar%d" % (101 + highlighted))


def label_strip(out, name, size, labels, centres, align_right=True):
    w, h = size
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    for text, cy in zip(labels, centres):
        f = fitted_font(text, 12, w - 6)
        if align_right:
            d.text((w - 4, cy), text, font=f, fill=INK, anchor="rm")
        else:
            d.text((4, cy), text, font=f, fill=INK, anchor="lm")
    save(img, out, name)


def button(out, name, size, caption_kind, pressed):
    w, h = size
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    top = (214, 226, 244) if not pressed else (150, 178, 220)
    d.rounded_rectangle([1, 1, w - 2, h - 2], radius=6, fill=top, outline=ACCENT, width=1)
    if not pressed:
        d.line([4, 2, w - 5, 2], fill=(250, 252, 255))
    off = 1 if pressed else 0
    colour = INK
    cx, cy = w / 2 + off, h / 2 + off
    k = caption_kind
    if k == "save":
        d.rectangle([cx - 9, cy - 9, cx + 9, cy + 9], outline=colour, width=2)
        d.rectangle([cx - 5, cy - 9, cx + 5, cy - 3], fill=colour)
        d.rectangle([cx - 6, cy + 2, cx + 6, cy + 9], outline=colour, width=1)
    elif k == "close":
        d.line([cx - 7, cy - 7, cx + 7, cy + 7], fill=colour, width=3)
        d.line([cx + 7, cy - 7, cx - 7, cy + 7], fill=colour, width=3)
    elif k == "delete":
        d.rectangle([cx - 7, cy - 6, cx + 7, cy + 10], outline=colour, width=2)
        d.line([cx - 10, cy - 8, cx + 10, cy - 8], fill=colour, width=2)
        d.line([cx - 3, cy - 11, cx + 3, cy - 11], fill=colour, width=2)
        for x in (-3, 0, 3):
            d.line([cx + x, cy - 3, cx + x, cy + 7], fill=colour, width=1)
    elif k == "arrow":
        d.line([cx - 12, cy, cx + 6, cy], fill=colour, width=3)
        d.polygon([(cx + 2, cy - 7), (cx + 12, cy), (cx + 2, cy + 7)], fill=colour)
    elif k == "folder_add":
        d.rectangle([cx - 10, cy - 5, cx + 10, cy + 8], outline=colour, width=2)
        d.line([cx - 10, cy - 5, cx - 7, cy - 9, cx - 1, cy - 9, cx + 1, cy - 5], fill=colour, width=2)
        d.line([cx, cy - 1, cx, cy + 6], fill=ACCENT, width=2)
        d.line([cx - 4, cy + 2, cx + 4, cy + 2], fill=ACCENT, width=2)
    elif k == "folder_del":
        d.rectangle([cx - 10, cy - 5, cx + 10, cy + 8], outline=colour, width=2)
        d.line([cx - 10, cy - 5, cx - 7, cy - 9, cx - 1, cy - 9, cx + 1, cy - 5], fill=colour, width=2)
        d.line([cx - 4, cy - 1, cx + 4, cy + 6], fill=(180, 40, 40), width=2)
        d.line([cx + 4, cy - 1, cx - 4, cy + 6], fill=(180, 40, 40), width=2)
    elif k == "folder_ren":
        d.rectangle([cx - 10, cy - 5, cx + 10, cy + 8], outline=colour, width=2)
        d.line([cx - 10, cy - 5, cx - 7, cy - 9, cx - 1, cy - 9, cx + 1, cy - 5], fill=colour, width=2)
        d.line([cx - 5, cy + 5, cx + 5, cy - 2], fill=ACCENT, width=2)
    elif k == "mail_move":
        d.rectangle([cx - 11, cy - 7, cx + 7, cy + 6], outline=colour, width=2)
        d.line([cx - 11, cy - 7, cx - 2, cy, cx + 7, cy - 7], fill=colour, width=1)
        d.polygon([(cx + 5, cy + 3), (cx + 12, cy + 8), (cx + 5, cy + 13)], fill=ACCENT)
    save(img, out, name)


def small_pictures(out):
    # Beside the tick box: a mail with a server cross (45 x 41).
    img = Image.new("RGB", (45, 41), FACE)
    d = ImageDraw.Draw(img)
    d.rectangle([6, 8, 34, 28], outline=INK, width=2)
    d.line([6, 8, 20, 19, 34, 8], fill=INK, width=2)
    d.line([28, 24, 40, 36], fill=(180, 40, 40), width=3)
    d.line([40, 24, 28, 36], fill=(180, 40, 40), width=3)
    save(img, out, "servermail")
    # Decoration (29 x 30): the program's mark.
    img = Image.new("RGB", (29, 30), FACE)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([1, 2, 27, 27], radius=6, fill=ACCENT)
    d.text((14, 15), "K", font=font("K", 18, True), fill=(255, 255, 255), anchor="mm")
    save(img, out, "mark")
    # The address book's background (its client area at 96 dpi).
    w, h = 658, 487
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    # Plain behind the label strip and the boxes, lighter towards the bottom.
    for y in range(h):
        t = max(0.0, (y - 110) / (h - 110))
        c = tuple(round(FACE[i] + (250 - FACE[i]) * t) for i in range(3))
        d.line([0, y, w, y], fill=c)
    save(img, out, "bookback")
    # Tree pictures (16 x 16): folder root, folder, contacts root, contact.
    # The tree's keys: "bbb" the store root, "aaa" a folder, "ccc" the contacts root, "ddd" a contact.
    for key, kind in (("bbb", "root"), ("aaa", "folder"), ("ccc", "book"), ("ddd", "person")):
        img = Image.new("RGB", (16, 16), (255, 0, 255))
        d = ImageDraw.Draw(img)
        if kind in ("root", "folder"):
            fill = (240, 200, 90) if kind == "folder" else (200, 160, 60)
            d.rectangle([1, 4, 14, 13], fill=fill, outline=(120, 90, 20))
            d.rectangle([1, 2, 6, 4], fill=fill, outline=(120, 90, 20))
        elif kind == "book":
            d.rectangle([2, 1, 13, 14], fill=ACCENT, outline=INK)
            d.line([5, 1, 5, 14], fill=(255, 255, 255))
        else:
            d.ellipse([5, 1, 10, 6], fill=ACCENT)
            d.pieslice([2, 7, 13, 18], 180, 360, fill=ACCENT)
        save(img, out, "tree_" + key)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for z in range(7):
        toolbar(out, z)
    # Account settings: five label rows of 480 twips (32 px), boxes 375 twips high.
    for lang in LANGUAGES:
        label_strip(out, "settings_labels_" + lang, (88, 160), SETTINGS_LABELS[lang],
                    [16 + 32 * i - 3.5 for i in range(5)])
        label_strip(out, "book_labels_" + lang, (61, 77), BOOK_LABELS[lang], [20.5, 60.5])
    for kind in ("save", "close", "delete", "arrow"):
        for pressed in (False, True):
            button(out, "%s%d" % (kind, 2 if pressed else 1), (71, 35), kind, pressed)
    for name, kind, size in (("a", "folder_add", (32, 33)), ("b", "folder_del", (32, 33)),
                             ("c", "folder_ren", (32, 33)), ("d", "mail_move", (33, 33))):
        # Pressed is "...1" and released "...2" for these four.
        button(out, name + "1", size, kind, True)
        button(out, name + "2", size, kind, False)
    small_pictures(out)


if __name__ == "__main__":
    main()
