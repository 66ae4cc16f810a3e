#!/usr/bin/env python3
"""Converts an 8 x 16 Unicode bitmap font (X11 PCF) into the code-page-437 table
src/pc/fonts/font8x16.cpp of the stand-in PC's video BIOS.

Every byte 00h-FFh is mapped to the Unicode character that code page 437 shows for it
(Python's cp437 codec for 20h-7Eh and 80h-FFh, the standard pictographs for 01h-1Fh and
7Fh) and that character's glyph is taken from the font. Bytes 00h, 20h and FFh are blanks.
A byte whose character the font lacks stops the conversion: the table is complete or it
is not written.

Usage (standard library only):
    python3 tools/fonts/make_cp437_font.py \
        [--font /usr/share/fonts/X11/misc/ter-u16n_unicode.pcf.gz] \
        [--out src/pc/fonts/font8x16.cpp]

The default font is Terminus Font, medium, 16 pixels, from Debian's xfonts-terminus package
(SIL Open Font License 1.1; see src/pc/fonts/FONTS-LICENSES.md).
"""

import argparse
import gzip
import os
import struct
import subprocess
import sys
import unicodedata

DEFAULT_FONT = "/usr/share/fonts/X11/misc/ter-u16n_unicode.pcf.gz"
CELL_WIDTH = 8
CELL_HEIGHT = 16

# What code page 437 shows for the control range 01h-1Fh and for 7Fh; the cp437 codec maps
# these bytes to control characters instead.
CONTROL_PICTOGRAPHS = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
HOUSE = "⌂"
BLANK_CODES = (0x00, 0x20, 0xFF)


def cp437_characters():
    """The Unicode character shown for each byte 00h-FFh (None for the blank 00h)."""
    chars = [bytes([code]).decode("cp437") for code in range(256)]
    chars[0] = None
    for code in range(1, 32):
        chars[code] = CONTROL_PICTOGRAPHS[code - 1]
    chars[0x7F] = HOUSE
    return chars


# --- PCF reader -------------------------------------------------------------------------
PCF_PROPERTIES = 1 << 0
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_ACCELERATORS = 1 << 1
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_BYTE_MASK = 1 << 2  # big-endian numbers
PCF_BIT_MASK = 1 << 3  # most significant bit first
PCF_COMPRESSED_METRICS = 0x100


class PcfFont:
    """The parts of an X11 PCF font that a fixed-cell conversion needs."""

    def __init__(self, data):
        if data[:4] != b"\x01fcp":
            raise ValueError("not a PCF font")
        self.data = data
        count = struct.unpack_from("<I", data, 4)[0]
        self.tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<4I", data, 8 + 16 * i)
            self.tables[kind] = (size, offset)
        self.properties = self._read_properties()
        self.metrics = self._read_metrics()
        self._read_bitmaps()
        self.encoding = self._read_encodings()
        self.ascent, self.descent = self._read_ascent_descent()

    def _table(self, kind):
        if kind not in self.tables:
            raise ValueError("PCF table %d missing" % kind)
        _, offset = self.tables[kind]
        fmt = struct.unpack_from("<I", self.data, offset)[0]
        endian = ">" if fmt & PCF_BYTE_MASK else "<"
        return fmt, endian, offset + 4

    def _read_properties(self):
        _, e, p = self._table(PCF_PROPERTIES)
        count = struct.unpack_from(e + "I", self.data, p)[0]
        p += 4
        raw = [struct.unpack_from(e + "IbI", self.data, p + 9 * i) for i in range(count)]
        p += 9 * count
        if count & 3:
            p += 4 - (count & 3)
        size = struct.unpack_from(e + "I", self.data, p)[0]
        strings = self.data[p + 4 : p + 4 + size]

        def text(at):
            return strings[at : strings.index(b"\0", at)].decode("latin-1")

        return {text(name): (text(value) if is_string else value) for name, is_string, value in raw}

    def _read_metrics(self):
        fmt, e, p = self._table(PCF_METRICS)
        metrics = []
        if fmt & PCF_COMPRESSED_METRICS:
            count = struct.unpack_from(e + "H", self.data, p)[0]
            p += 2
            for _ in range(count):
                left, right, width, ascent, descent = (b - 0x80 for b in self.data[p : p + 5])
                metrics.append((left, right, width, ascent, descent))
                p += 5
        else:
            count = struct.unpack_from(e + "I", self.data, p)[0]
            p += 4
            for _ in range(count):
                metrics.append(struct.unpack_from(e + "5h", self.data, p))
                p += 12
        return metrics

    def _read_bitmaps(self):
        fmt, e, p = self._table(PCF_BITMAPS)
        count = struct.unpack_from(e + "I", self.data, p)[0]
        p += 4
        self.bitmap_offsets = struct.unpack_from(e + "%dI" % count, self.data, p)
        p += 4 * count
        sizes = struct.unpack_from(e + "4I", self.data, p)
        p += 16
        self.glyph_pad = 1 << (fmt & 3)
        self.msb_first = bool(fmt & PCF_BIT_MASK)
        if fmt & (3 << 4):
            raise ValueError("PCF bitmaps stored in scan units other than bytes")
        self.bitmaps = self.data[p : p + sizes[fmt & 3]]

    def _read_ascent_descent(self):
        kind = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        _, e, p = self._table(kind)
        # Eight flag bytes, then the font's ascent and descent above and below the baseline.
        return struct.unpack_from(e + "2i", self.data, p + 8)

    def _read_encodings(self):
        _, e, p = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _default = struct.unpack_from(e + "5H", self.data, p)
        p += 10
        columns = max2 - min2 + 1
        encoding = {}
        for byte1 in range(min1, max1 + 1):
            for byte2 in range(min2, max2 + 1):
                at = p + 2 * ((byte1 - min1) * columns + (byte2 - min2))
                index = struct.unpack_from(e + "H", self.data, at)[0]
                if index != 0xFFFF:
                    encoding[(byte1 << 8) | byte2] = index
        return encoding

    def cell_rows(self, code_point, ascent):
        """The glyph of code_point as CELL_HEIGHT rows of CELL_WIDTH bits, bit 7 leftmost,
        its baseline ascent rows below the cell's top."""
        index = self.encoding[code_point]
        left, right, _width, glyph_ascent, glyph_descent = self.metrics[index]
        stride = ((right - left + 7) // 8 + self.glyph_pad - 1) // self.glyph_pad * self.glyph_pad
        rows = [0] * CELL_HEIGHT
        for gy in range(glyph_ascent + glyph_descent):
            y = ascent - glyph_ascent + gy
            start = self.bitmap_offsets[index] + gy * stride
            line = self.bitmaps[start : start + stride]
            for gx in range(right - left):
                byte = line[gx // 8]
                bit = (byte >> (7 - gx % 8)) & 1 if self.msb_first else (byte >> (gx % 8)) & 1
                if not bit:
                    continue
                x = left + gx
                if not (0 <= x < CELL_WIDTH and 0 <= y < CELL_HEIGHT):
                    raise ValueError("U+%04X has pixels outside the 8 x 16 cell" % code_point)
                rows[y] |= 0x80 >> x
        return rows


# --- conversion -------------------------------------------------------------------------
def debian_package_of(path):
    """'package version' of the Debian package that installed path, or 'unknown'."""
    try:
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True,
                               text=True, check=True).stdout.split(":")[0].strip()
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", owner],
                                 capture_output=True, text=True, check=True).stdout.strip()
        return "%s %s" % (owner, version)
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def convert(font_path):
    opener = gzip.open if font_path.endswith(".gz") else open
    with opener(font_path, "rb") as f:
        font = PcfFont(f.read())
    ascent, descent = font.ascent, font.descent
    if ascent + descent != CELL_HEIGHT:
        raise ValueError("the font's cell is not %d pixels high" % CELL_HEIGHT)
    table = []
    for code, char in enumerate(cp437_characters()):
        if code in BLANK_CODES:
            rows = [0] * CELL_HEIGHT
        elif ord(char) not in font.encoding:
            raise ValueError("the font has no glyph for %02Xh (U+%04X)" % (code, ord(char)))
        else:
            rows = font.cell_rows(ord(char), ascent)
            if not any(rows):
                raise ValueError("the glyph for %02Xh (U+%04X) is blank" % (code, ord(char)))
        table.append((code, char, rows))
    return font, table


def describe(code, char):
    if char is None:
        return "%02Xh blank" % code
    name = unicodedata.name(char, "U+%04X" % ord(char))
    return "%02Xh U+%04X %s" % (code, ord(char), name)


def write_table(out_path, font_path, font, table):
    copyright_line = font.properties.get("COPYRIGHT", "(no copyright property)")
    notice_line = font.properties.get("NOTICE", "(no notice property)")
    if font.properties.get("FAMILY_NAME") != "Terminus":
        # The header below names Terminus Font's licence; another font needs its own.
        raise ValueError("only Terminus Font's licence is recorded here")
    lines = [
        "// Generated by tools/fonts/make_cp437_font.py; do not edit by hand.",
        "//",
        "// The 8 x 16 code-page-437 font of the stand-in PC's video BIOS, converted from",
        "//   font:    %s" % font.properties.get("FONT", "?"),
        "//   file:    %s" % font_path,
        "//   package: %s (Debian)" % debian_package_of(font_path),
        "//",
        "// Derived from Terminus Font.",
        "//   %s." % copyright_line,
        "//   Copyright (c) 2010-2014 Dimitar Toshkov Zhekov,",
        "//   with Reserved Font Name \"Terminus Font\".",
        "//   %s." % notice_line,
        "// This table is a Modified Version of that Font Software (a format conversion) and is",
        "// distributed under the same licence, whose full text is in src/pc/fonts/FONTS-LICENSES.md.",
        "// It does not bear the Reserved Font Name.",
        "//",
        "// Each byte 00h-FFh shows the character that code page 437 gives it; 00h, 20h and FFh",
        "// are blank.",
        "#include \"pc/fonts/font8x16.h\"",
        "",
        "namespace pc {",
        "",
        "// clang-format off",
        "const uint8_t Font8x16[256][16] = {",
    ]
    for code, char, rows in table:
        lines.append("  // " + describe(code, char))
        lines.append("  {" + ", ".join("0x%02X" % r for r in rows) + "},")
    lines += ["};", "// clang-format on", "", "}  // namespace pc", ""]
    with open(out_path, "w", encoding="ascii") as f:
        f.write("\n".join(lines))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.normpath(os.path.join(here, "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--font", default=DEFAULT_FONT,
                        help="8 x 16 Unicode PCF font (.pcf or .pcf.gz)")
    parser.add_argument("--out", default=os.path.join(repo, "src", "pc", "fonts", "font8x16.cpp"))
    args = parser.parse_args()
    try:
        font, table = convert(args.font)
        write_table(args.out, args.font, font, table)
    except (OSError, ValueError) as error:
        sys.exit("make_cp437_font: %s: %s" % (args.font, error))
    print("wrote %s (256 glyphs from %s)" % (args.out, args.font))


if __name__ == "__main__":
    main()
