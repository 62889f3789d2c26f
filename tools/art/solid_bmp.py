"""solid_bmp.py OUT WIDTH HEIGHT R G B: a plain bitmap, for test fixtures."""
import sys

from bmp import write_bmp

out, w, h, r, g, b = sys.argv[1], *map(int, sys.argv[2:7])
write_bmp(out, w, h, lambda x, y: (r, g, b))
