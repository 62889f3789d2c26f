"""Writes Windows BMP files (24-bit, bottom-up) and icons for the suite's artwork."""
import struct


def write_bmp(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b) with y = 0 the top row."""
    row_bytes = (width * 3 + 3) & ~3
    body = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b & 255, g & 255, r & 255))
        row += b"\0" * (row_bytes - len(row))
        body += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + body)


def write_ico(path, images):
    """An icon file of 32-bit images with alpha: images is a list of
    (size, pixel) where pixel(x, y) -> (r, g, b, a)."""
    blobs = []
    for size, pixel in images:
        body = bytearray()
        mask = bytearray()
        mask_row = ((size + 31) // 32) * 4
        for y in range(size - 1, -1, -1):  # bottom row first
            bits = bytearray(mask_row)
            for x in range(size):
                r, g, b, a = pixel(x, y)
                body += bytes((b & 255, g & 255, r & 255, a & 255))
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(body) + len(mask), 0, 0, 0, 0)
        blobs.append((size, info + body + mask))
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for size, blob in blobs:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(out + b"".join(blob for _, blob in blobs))
