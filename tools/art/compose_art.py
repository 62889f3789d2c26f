"""compose_art.py OUT_DIR: the compose window's bitmaps, drawn with Pillow.

The label strip 1003 (Account, To, Subject, Attachment beside the boxes) in
seven languages, and the picture buttons' released ("...1") and pressed
("...2") pictures: send, close, clear, outlook, drop, abook.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxmail_art import ACCENT, FACE, INK, LANGUAGES, button, label_strip  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

COMPOSE_LABELS = {
    "en": ["Account", "To", "Subject", "Attachment"],
    "de": ["Konto", "An", "Betreff", "Anlage"],
    "fr": ["Compte", "\u00c0", "Objet", "Pi\u00e8ce jointe"],
    "es": ["Cuenta", "Para", "Asunto", "Adjunto"],
    "ja": ["\u30a2\u30ab\u30a6\u30f3\u30c8", "\u5b9b\u5148", "\u4ef6\u540d", "\u6dfb\u4ed8"],
    "zh-TW": ["\u5e33\u865f", "\u6536\u4ef6\u8005", "\u4e3b\u65e8", "\u9644\u52a0\u6a94\u6848"],
    "zh-CN": ["\u5e10\u53f7", "\u6536\u4ef6\u4eba", "\u4e3b\u9898", "\u9644\u4ef6"],
}

# Box centres in Image7's pixels (twips / 15, Image7 at top 120 twips); the
# To label sits inside the zone 800 < y < 1200 twips that opens the book.
CENTRES = [(240 + 180 - 120) / 15, (720 + 247 - 120) / 15, (1320 + 247 - 120) / 15, (3600 + 247 - 120) / 15]


def glyph_button(out, name, size, kind, pressed):
    w, h = size
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    top = (214, 226, 244) if not pressed else (150, 178, 220)
    d.rounded_rectangle([1, 1, w - 2, h - 2], radius=6, fill=top, outline=ACCENT, width=1)
    off = 1 if pressed else 0
    cx, cy = w / 2 + off, h / 2 + off
    if kind == "send":
        d.rectangle([cx - 12, cy - 8, cx + 8, cy + 7], outline=INK, width=2)
        d.line([cx - 12, cy - 8, cx - 2, cy, cx + 8, cy - 8], fill=INK, width=2)
        d.polygon([(cx + 8, cy + 1), (cx + 16, cy + 6), (cx + 8, cy + 11)], fill=ACCENT)
    elif kind == "outlook":
        d.rectangle([cx - 10, cy - 10, cx + 10, cy + 10], fill=ACCENT, outline=INK)
        d.line([cx - 6, cy - 10, cx - 6, cy + 10], fill=(255, 255, 255))
        d.ellipse([cx - 2, cy - 6, cx + 6, cy + 2], outline=(255, 255, 255), width=2)
        d.line([cx - 2, cy + 6, cx + 6, cy + 6], fill=(255, 255, 255), width=2)
    elif kind == "drop":
        # A paper clip.
        d.rounded_rectangle([cx - 5, cy - 12, cx + 5, cy + 10], radius=5, outline=INK, width=2)
        d.rounded_rectangle([cx - 2, cy - 7, cx + 2, cy + 6], radius=2, outline=INK, width=2)
    elif kind == "abook":
        d.rectangle([cx - 10, cy - 11, cx + 10, cy + 11], fill=(240, 200, 90), outline=INK)
        d.line([cx - 6, cy - 11, cx - 6, cy + 11], fill=INK)
        d.ellipse([cx - 1, cy - 6, cx + 6, cy + 1], fill=ACCENT)
        d.pieslice([cx - 4, cy + 2, cx + 9, cy + 13], 180, 360, fill=ACCENT)
    img.convert("RGB").save(os.path.join(out, name + ".bmp"))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for lang in LANGUAGES:
        label_strip(out, "compose_labels_" + lang, (80, 300), COMPOSE_LABELS[lang], CENTRES)
    # close1 and close2 are the settings window's own pictures, same size.
    sizes = {"send": (71, 33), "clear": (71, 34), "outlook": (71, 34),
             "drop": (80, 41), "abook": (71, 34)}
    for kind, size in sizes.items():
        for pressed in (False, True):
            name = "%s%d" % (kind, 2 if pressed else 1)
            if kind == "clear":
                button(out, name, size, "delete", pressed)
            else:
                glyph_button(out, name, size, kind, pressed)


if __name__ == "__main__":
    main()
