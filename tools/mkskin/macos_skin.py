#!/usr/bin/env python3
"""Draws the pictures of the program's own "MacOS" skin as 8-bit BMPs and packs
them, with the skin's integers and bytes, into a skin file with mkskin.

    python3 tools/mkskin/macos_skin.py <path-to-mkskin> data/Skins/MacOS.skn

Everything is drawn here from simple shapes; the output is deterministic.
"""
import os
import struct
import subprocess
import sys
import tempfile


class Picture:
    def __init__(self, width, height, fill=(255, 255, 255)):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, rgb):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = rgb

    def rect(self, x0, y0, x1, y1, rgb):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, rgb)

    def vgradient(self, x0, x1, top, bottom):
        for y in range(self.height):
            t = y / max(1, self.height - 1)
            rgb = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            self.rect(x0, y, x1, y + 1, rgb)

    def disc(self, cx, cy, r, rgb, edge):
        for y in range(self.height):
            for x in range(self.width):
                d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if d2 <= r * r:
                    self.put(x, y, edge if d2 > (r - 1.3) ** 2 else rgb)

    def bmp(self):
        """8-bit palettized BMP, bottom-up rows padded to 4 bytes."""
        palette = sorted({p for row in self.pixels for p in row})
        assert len(palette) <= 256, "too many colours"
        index = {rgb: i for i, rgb in enumerate(palette)}
        stride = (self.width + 3) & ~3
        rows = b"".join(
            bytes(index[p] for p in row) + b"\0" * (stride - self.width)
            for row in reversed(self.pixels))
        table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
        offset = 14 + 40 + len(table)
        return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
                + struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 8, 0,
                              len(rows), 2835, 2835, len(palette), 0)
                + table + rows)


def pieces(count, width, height, draw):
    """A strip of count pieces of equal width; draw(picture, x0, state)."""
    pic = Picture(count * width, height)
    for state in range(count):
        draw(pic, state * width, state)
    return pic


def title_bar(pic, x0, state):
    # Active: light pinstriped grey; inactive: flat pale grey.
    if state == 0:
        pic.vgradient(x0, x0 + 64, (236, 236, 236), (196, 196, 196))
        for y in range(3, pic.height - 3, 2):
            pic.rect(x0, y, x0 + 64, y + 1, (214, 214, 214))
    else:
        pic.rect(x0, 0, x0 + 64, pic.height, (238, 238, 238))
    pic.rect(x0, pic.height - 1, x0 + 64, pic.height, (128, 128, 128))


def traffic_light(colour):
    def draw(pic, x0, state):
        pic.rect(x0, 0, x0 + 14, 14, (220, 220, 220))
        shade = {0: colour, 1: tuple(min(255, c + 40) for c in colour),
                 2: tuple(c * 3 // 4 for c in colour), 3: (200, 200, 200)}[state]
        pic.disc(x0 + 7, 7, 6, shade, (90, 90, 90))
    return draw


def push_button(pic, x0, state):
    top, bottom = {0: ((252, 252, 252), (214, 214, 214)), 1: ((235, 244, 255), (190, 214, 244)),
                   2: ((150, 180, 230), (100, 140, 215)), 3: ((242, 242, 242), (232, 232, 232))}[state]
    pic.vgradient(x0, x0 + 24, top, bottom)
    border = (160, 160, 160) if state == 3 else (96, 96, 96)
    pic.rect(x0, 0, x0 + 24, 1, border)
    pic.rect(x0, pic.height - 1, x0 + 24, pic.height, border)
    pic.rect(x0, 0, x0 + 1, pic.height, border)
    pic.rect(x0 + 23, 0, x0 + 24, pic.height, border)
    for cx, cy in ((0, 0), (23, 0), (0, pic.height - 1), (23, pic.height - 1)):
        pic.put(x0 + cx, cy, (255, 255, 255))  # rounded corners


def check_box(pic, x0, state):
    # Unchecked, checked, pressed, disabled.
    pic.rect(x0, 0, x0 + 13, 13, (110, 110, 110))
    pic.rect(x0 + 1, 1, x0 + 12, 12, (232, 232, 232) if state == 3 else (255, 255, 255))
    if state in (1, 2):
        mark = (40, 40, 40) if state == 1 else (40, 80, 200)
        for x, y in ((3, 6), (4, 7), (5, 8), (6, 7), (7, 6), (8, 5), (9, 4)):
            pic.put(x0 + x, y, mark)
            pic.put(x0 + x, y + 1, mark)


def radio_button(pic, x0, state):
    pic.rect(x0, 0, x0 + 13, 13, (255, 255, 255))
    pic.disc(x0 + 6.5, 6.5, 6, (232, 232, 232) if state == 3 else (255, 255, 255), (110, 110, 110))
    if state in (1, 2):
        pic.disc(x0 + 6.5, 6.5, 2.5, (40, 40, 40) if state == 1 else (40, 80, 200), (40, 40, 40))


def frame_edge(width, height, side):
    pic = Picture(width, height, (200, 200, 200))
    # A dark line along the outer side.
    dark = (128, 128, 128)
    if side == "bottom":
        pic.rect(0, height - 1, width, height, dark)
    elif side == "right":
        pic.rect(width - 1, 0, width, height, dark)
    else:
        pic.rect(0, 0, 1, height, dark)
    return pic


def status_bar():
    pic = Picture(16, 20)
    pic.vgradient(0, 16, (232, 232, 232), (204, 204, 204))
    pic.rect(0, 0, 16, 1, (150, 150, 150))
    return pic


PICTURES = {
    "TitleBar": pieces(2, 64, 22, title_bar),
    "CloseButton": pieces(4, 14, 14, traffic_light((232, 70, 62))),
    "MinimizeButton": pieces(4, 14, 14, traffic_light((240, 190, 50))),
    "MaximizeButton": pieces(4, 14, 14, traffic_light((96, 196, 70))),
    "Button": pieces(4, 24, 22, push_button),
    "CheckBox": pieces(4, 13, 13, check_box),
    "RadioButton": pieces(4, 13, 13, radio_button),
    "FrameLeft": frame_edge(4, 16, "left"),
    "FrameRight": frame_edge(4, 16, "right"),
    "FrameBottom": frame_edge(16, 4, "bottom"),
    "StatusBar": status_bar(),
}

VALUES = """\
# Sizes in pixels and colours as 0x00BBGGRR.
integer TitleHeight=22
integer BorderWidth=4
integer TitleButtonSize=14
integer TitleButtonSpacing=6
integer TitleTextColor=0
integer TitleTextInactiveColor=8421504
integer ButtonTextColor=0
integer FaceColor=15527148
# Piece counts of the pictures cut with a piece lookup, and the caption alignment (0 left, 1 right, 2 centre).
byte TitleBarPieces=2
byte TitleButtonPieces=4
byte ButtonPieces=4
byte CheckPieces=4
byte CaptionAlign=2
byte ButtonCorner=1
"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: macos_skin.py <mkskin> <output.skn>")
    mkskin, output = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        for name, pic in PICTURES.items():
            with open(os.path.join(folder, name + ".bmp"), "wb") as f:
                f.write(pic.bmp())
        values = os.path.join(folder, "values.txt")
        with open(values, "w") as f:
            f.write(VALUES)
        subprocess.run([mkskin, folder, output, values], check=True)


if __name__ == "__main__":
    main()
