"""The skinned dialogs' close buttons on their cards: the square of each
button must show exactly the card pixels it covers outside its disc, so no
square and no cut corner appear; and the verification dialog's check box row
(check box and label paint themselves white) lies on a white panel.

close_on_card_test.py (run from anywhere; exits non-zero on a fault)
"""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import skins  # noqa: E402
from canvas import hex_colour  # noqa: E402

ACCENT = hex_colour("2f6fb0")
CARDS = {"verify_background": skins.verify_background, "practice_background": skins.practice_background,
         "enroll_background": skins.enroll_background, "finger_map": skins.finger_map}


class CloseButtonOnCard(unittest.TestCase):
    def test_square_outside_the_disc_matches_the_card(self):
        cards = {kind: CARDS[kind](ACCENT) for kind, _, _ in skins.CLOSE_BUTTONS}
        for state in ("close_normal", "close_hover", "close_pressed"):
            button = skins.close_button(ACCENT, state)
            for kind, left, top in skins.CLOSE_BUTTONS:
                card = cards[kind]
                for y in range(30):
                    for x in range(30):
                        if math.hypot(x + 0.5 - 15, y + 0.5 - 15) <= 14.5:
                            continue  # the disc and its ring
                        with self.subTest(state=state, card=kind, x=x, y=y):
                            self.assertEqual(button.px[y][x], card.px[top + y][left + x])

    def test_close_buttons_listed_where_the_dialogs_place_them(self):
        self.assertIn(("finger_map", 342, 390), skins.CLOSE_BUTTONS)
        self.assertIn(("verify_background", 200, 351), skins.CLOSE_BUTTONS)


class VerifyCheckBoxRow(unittest.TestCase):
    def test_check_box_and_label_areas_are_white(self):
        card = skins.verify_background(ACCENT)
        # Check box at (34, 318) 17 x 18, its label at (51, 320) 163 x 16.
        for x0, y0, w, h in ((34, 318, 17, 18), (51, 320, 163, 16)):
            for y in range(y0, y0 + h):
                for x in range(x0, x0 + w):
                    with self.subTest(x=x, y=y):
                        self.assertEqual(card.px[y][x], skins.WHITE)


if __name__ == "__main__":
    unittest.main()
