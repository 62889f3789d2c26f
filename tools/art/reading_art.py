"""reading_art.py OUT_DIR: the message viewer's bitmaps, drawn with Pillow.

The top band 1004 (its captions Sender and Subject beside the boxes) in the
client's languages, and the viewer's picture buttons' released ("...1") and
pressed ("...2") pictures: reply, semail (save mail), sfile (save file).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxmail_art import ACCENT, ACCENT_LIGHT, FACE, INK, fitted_font, save  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

BAND_LABELS = {
    "en": ["From", "Subject"],
    "de": ["Von", "Betreff"],
    "fr": ["De", "Objet"],
    "zh-TW": ["\u5bc4\u4ef6\u8005", "\u4e3b\u65e8"],
    "zh-CN": ["\u53d1\u4ef6\u4eba", "\u4e3b\u9898"],
}


def band(out, lang):
    # Image5: 5175 x 1290 twips at 240, 120; the boxes start at x 1320 twips,
    # the sender box at y 240 (525 high), the subject box at y 840 (450 high).
    w, h = 345, 86
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([0, 0, w - 1, h - 1], radius=8, fill=ACCENT_LIGHT, outline=ACCENT)
    label_right = (1320 - 240) / 15 - 6
    for text, cy in zip(BAND_LABELS[lang], [(240 + 262 - 120) / 15, (840 + 225 - 120) / 15]):
        f = fitted_font(text, 13, label_right - 6, True)
        d.text((label_right, cy), text, font=f, fill=INK, anchor="rm")
    save(img, out, "viewer_band_" + lang)


def picture_button(out, name, kind, pressed, size=(71, 35)):
    w, h = size
    img = Image.new("RGB", (w, h), FACE)
    d = ImageDraw.Draw(img)
    top = (214, 226, 244) if not pressed else (150, 178, 220)
    d.rounded_rectangle([1, 1, w - 2, h - 2], radius=6, fill=top, outline=ACCENT, width=1)
    off = 1 if pressed else 0
    cx, cy = w / 2 + off, h / 2 + off
    if kind == "reply":
        d.polygon([(cx - 12, cy), (cx - 3, cy - 8), (cx - 3, cy + 8)], fill=INK)
        d.line([cx - 4, cy, cx + 6, cy, cx + 11, cy + 5, cx + 11, cy + 9], fill=INK, width=3)
    elif kind == "semail":
        d.rectangle([cx - 12, cy - 8, cx + 8, cy + 6], outline=INK, width=2)
        d.line([cx - 12, cy - 8, cx - 2, cy, cx + 8, cy - 8], fill=INK, width=2)
        d.rectangle([cx + 3, cy + 1, cx + 13, cy + 11], fill=ACCENT)
    else:  # sfile: a page with a down arrow
        d.polygon([(cx - 10, cy - 11), (cx + 3, cy - 11), (cx + 9, cy - 5), (cx + 9, cy + 11), (cx - 10, cy + 11)],
                  outline=INK, fill=(255, 255, 255))
        d.line([cx - 1, cy - 6, cx - 1, cy + 5], fill=ACCENT, width=3)
        d.polygon([(cx - 6, cy + 2), (cx + 4, cy + 2), (cx - 1, cy + 8)], fill=ACCENT)
    save(img, out, name)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for lang in BAND_LABELS:
        band(out, lang)
    for kind in ("reply", "semail", "sfile"):
        picture_button(out, kind + "1", kind, False)
        picture_button(out, kind + "2", kind, True)


if __name__ == "__main__":
    main()
