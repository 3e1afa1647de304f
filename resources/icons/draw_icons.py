#!/usr/bin/env python3
"""Draws Nivo's icons and writes them as .ico files beside this script.

Each picture is drawn once with ImageMagick on a 256-pixel canvas and scaled down to every size the
program asks for. The .ico container is written here: 32-bit entries (BGRA with an AND mask) and, for
the program icon, 8-bit palette entries for screens with few colours.

Run again after changing a picture: resources/icons/draw_icons.py (needs ImageMagick's convert).
"""
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# ImageMagick drawing commands on a 256 x 256 canvas, one picture per role.
BUTTON = (
    "stroke '#5a5a5a' stroke-width 10 fill '#e8e8e8' circle 128,128 128,16 "
    "stroke none fill '#ffffff' ellipse 128,92 70,40 0,360 "
)
PICTURES = {
    # A network adapter card: green board, chip, gold contacts, metal bracket with a socket.
    "adapter": (
        "stroke '#0f4d2a' stroke-width 8 fill '#2e9a5a' roundrectangle 12,52 206,186 10,10 "
        "stroke none fill '#d4a017' rectangle 40,186 176,218 "
        "fill '#2e9a5a' rectangle 62,186 70,218 rectangle 94,186 102,218 "
        "rectangle 126,186 134,218 rectangle 158,186 166,218 "
        "fill '#1e1e1e' rectangle 60,84 136,154 "
        "fill '#9ad1ae' rectangle 150,80 186,94 rectangle 150,108 186,122 "
        "stroke '#4d4d4d' stroke-width 6 fill '#c8c8c8' rectangle 210,28 244,236 "
        "stroke none fill '#303030' rectangle 216,96 238,140 "
    ),
    # A round button with a green dot.
    "show": BUTTON + "stroke '#1b6e1b' stroke-width 8 fill '#3cc43c' circle 128,128 128,78 ",
    # A round button with a red cross.
    "exit": BUTTON
    + "stroke '#c01818' stroke-width 34 stroke-linecap round line 86,86 170,170 line 170,86 86,170 ",
    # A window with blue dots.
    "configure": (
        "stroke '#3a4a64' stroke-width 10 fill '#ffffff' rectangle 16,32 240,224 "
        "stroke none fill '#2f6fd0' rectangle 21,37 235,84 "
        "fill '#1f5bc0' circle 72,128 72,108 circle 128,128 128,108 circle 184,128 184,108 "
        "circle 72,180 72,160 circle 128,180 128,160 circle 184,180 184,160 "
    ),
    # A red cross.
    "hidden": (
        "stroke '#7a0c0c' stroke-width 62 stroke-linecap round line 56,56 200,200 line 200,56 56,200 "
        "stroke '#e02424' stroke-width 42 line 56,56 200,200 line 200,56 56,200 "
    ),
}

# Icon files: picture, sizes, and whether 8-bit entries are added.
ICONS = {
    "nivo.ico": ("adapter", [16, 24, 32], True),  # group 103: program and dialog icon
    "tray.ico": ("adapter", [16, 24], False),  # group 105: notification area
    "show.ico": ("show", [16, 24, 32], False),  # group 107
    "exit.ico": ("exit", [16, 24, 32], False),  # group 108
    "configure.ico": ("configure", [16, 24, 32], False),  # group 113
    "hidden.ico": ("hidden", [16, 24, 32], False),  # group 114
}


def convert_program():
    # Debian installs the ImageMagick 6 command under this name too; prefer it over other "convert"s.
    return shutil.which("convert-im6.q16") or shutil.which("convert") or sys.exit("ImageMagick is missing")


def render(picture, size):
    """RGBA bytes of the picture at size x size, rows top to bottom."""
    command = [
        convert_program(), "-size", "256x256", "xc:none", "-draw", PICTURES[picture],
        "-filter", "Box", "-resize", f"{size}x{size}", "-depth", "8", "rgba:-",
    ]
    pixels = subprocess.run(command, check=True, capture_output=True).stdout
    if len(pixels) != size * size * 4:
        sys.exit(f"unexpected image size for {picture} at {size}")
    return pixels


def and_mask(alpha_rows, size, threshold):
    """The 1-bit AND mask, bottom row first, rows padded to 32 bits; set bits are transparent."""
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(alpha_rows):
        bits = bytearray(stride)
        for x, alpha in enumerate(row):
            if alpha < threshold:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return bytes(mask)


def bitmap_header(size, bits, colours):
    # The height counts the colour image and the mask together.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, colours, 0)


def entry_32(rgba, size):
    rows = [rgba[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    colour = bytearray()
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
    alphas = [[row[x * 4 + 3] for x in range(size)] for row in rows]
    return bitmap_header(size, 32, 0) + bytes(colour) + and_mask(alphas, size, 1)


def palette_256():
    """A 6x6x6 colour cube followed by 40 greys."""
    levels = [0, 51, 102, 153, 204, 255]
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def nearest(palette, colour):
    r, g, b = colour
    return min(range(len(palette)), key=lambda i: (palette[i][0] - r) ** 2 + (palette[i][1] - g) ** 2
               + (palette[i][2] - b) ** 2)


def entry_8(rgba, size):
    palette = palette_256()
    rows = [rgba[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    stride = (size + 3) // 4 * 4
    indexes = bytearray()
    cache = {}
    for row in reversed(rows):
        line = bytearray(stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            if a < 128:
                line[x] = 0  # black under the mask
                continue
            # Blend half-transparent edge pixels with white before picking the colour.
            key = tuple((c * a + 255 * (255 - a)) // 255 for c in (r, g, b))
            if key not in cache:
                cache[key] = nearest(palette, key)
            line[x] = cache[key]
        indexes += line
    colour_table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    alphas = [[row[x * 4 + 3] for x in range(size)] for row in rows]
    return bitmap_header(size, 8, 256) + colour_table + bytes(indexes) + and_mask(alphas, size, 128)


def write_icon(name, picture, sizes, with_8bit):
    entries = []  # (size, colour count, bits, data)
    for size in sizes:
        rgba = render(picture, size)
        if with_8bit:
            entries.append((size, 0, 8, entry_8(rgba, size)))
        entries.append((size, 0, 32, entry_32(rgba, size)))
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory = b""
    for size, colours, bits, data in entries:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(header + directory + b"".join(entry[3] for entry in entries))


def main():
    for name, (picture, sizes, with_8bit) in ICONS.items():
        write_icon(name, picture, sizes, with_8bit)
        print(f"{name}: {picture}, {', '.join(map(str, sizes))} pixels")
    # Larger previews of every picture, for looking at them; not used by the build.
    if "--preview" in sys.argv:
        for picture in PICTURES:
            subprocess.run([convert_program(), "-size", "256x256", "xc:none", "-draw", PICTURES[picture],
                            "-resize", "64x64", os.path.join("/tmp", f"nivo-{picture}.png")], check=True)


if __name__ == "__main__":
    main()
