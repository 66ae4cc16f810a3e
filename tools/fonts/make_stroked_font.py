#!/usr/bin/env python3
"""Converts the Hershey triplex roman font into the stroke tables src/pc/fonts/stroked_font.cpp
of the stand-in PC's graphics layer (its stroked title font).

The source is the Hershey font file rowmant.jhf ("roman triplex": Hershey glyphs 3001-3026
capitals, 3101-3126 small letters, 3200s digits and signs) of Debian's hershey-fonts-data
package. Its first 95 glyphs are the printable ASCII characters 20h-7Eh in order.

A JHF glyph is: a five-column glyph number, a three-column vertex count, and that many
coordinate pairs, each two characters whose codes less ord('R') give x and y in Hershey
units (x to the right of the glyph's centre, y downwards, the capital letters from -12 to
the baseline at 9). The first pair is the glyph's left and right edge; the pair " R" lifts
the pen. Long glyphs may go on over the following lines.

Usage (standard library only):
    python3 tools/fonts/make_stroked_font.py \
        [--font /usr/share/hershey-fonts/rowmant.jhf] [--out src/pc/fonts/stroked_font.cpp]
"""

import argparse
import os
import subprocess
import sys

DEFAULT_FONT = "/usr/share/hershey-fonts/rowmant.jhf"
FIRST_CHAR = 0x20
LAST_CHAR = 0x7E
PEN_UP = -128  # x of the point that lifts the pen (see stroked_font.h)
# The cell that src/pc/fonts/stroked_font.h promises, in Hershey units.
CELL_TOP = -16
CELL_BOTTOM = 16

# Left and right edges that the file gives wrongly. rowmant.jhf gives "J" (glyph 3010) the
# edges JJ, a glyph of no width; the same strokes in timesrb.jhf carry JZ, -8 and 8.
EDGE_FIXES = {"J": (-8, 8)}

ACKNOWLEDGEMENT = [
    "The Hershey Fonts were originally created by Dr. A. V. Hershey while working at the",
    "U. S. National Bureau of Standards.",
    "The format of the Font data in this distribution was originally created by",
    "James Hurt, Cognition, Inc., 900 Technology Park Drive, Billerica, MA 01821",
    "(mit-eddie!ci-dandelion!hurt).",
]


def read_jhf(path):
    """The glyphs of a JHF file in order, each (number, left, right, points); a point is
    (x, y) or None for a pen-up."""
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    glyphs = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        number = int(line[0:5]) if line[0:5].strip() else 0
        count = int(line[5:8])
        body = line[8:]
        while len(body) < 2 * count and i < len(lines):
            body += lines[i]
            i += 1
        if len(body) < 2 * count:
            raise ValueError("glyph %d ends early" % number)
        pairs = [body[2 * k : 2 * k + 2] for k in range(count)]
        left, right = (ord(c) - ord("R") for c in pairs[0])
        points = []
        for pair in pairs[1:]:
            if pair == " R":
                points.append(None)
            else:
                points.append((ord(pair[0]) - ord("R"), ord(pair[1]) - ord("R")))
        glyphs.append((number, left, right, points))
    return glyphs


def clean_strokes(points):
    """Drops pen-ups at the start and the end and repeated pen-ups."""
    out = []
    for p in points:
        if p is None and (not out or out[-1] is None):
            continue
        out.append(p)
    while out and out[-1] is None:
        out.pop()
    return out


def convert(path):
    glyphs = read_jhf(path)
    count = LAST_CHAR - FIRST_CHAR + 1
    if len(glyphs) < count:
        raise ValueError("%d glyphs, %d needed" % (len(glyphs), count))
    table = []
    for code in range(FIRST_CHAR, LAST_CHAR + 1):
        number, left, right, points = glyphs[code - FIRST_CHAR]
        left, right = EDGE_FIXES.get(chr(code), (left, right))
        points = clean_strokes(points)
        for p in points:
            if p is None:
                continue
            x, y = p
            if not (left <= x <= right):
                raise ValueError("glyph %d (%r) reaches outside its edges" % (number, chr(code)))
            if not (CELL_TOP <= y <= CELL_BOTTOM):
                raise ValueError("glyph %d (%r) reaches outside the cell" % (number, chr(code)))
        if right <= left and code != FIRST_CHAR:
            raise ValueError("glyph %d (%r) has no width" % (number, chr(code)))
        table.append((code, number, left, right, points))
    return table


def debian_package_of(path):
    try:
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True,
                               text=True, check=True).stdout.split(":")[0].strip()
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", owner],
                                 capture_output=True, text=True, check=True).stdout.strip()
        return "%s %s" % (owner, version)
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def char_comment(code):
    c = chr(code)
    if c == " ":
        return "space"
    if c == "\\":
        return "backslash"
    if c == "'":
        return "apostrophe"
    return "'%s'" % c


def write_table(out_path, font_path, table):
    lines = [
        "// Generated by tools/fonts/make_stroked_font.py; do not edit by hand.",
        "//",
        "// The stroked title font of the stand-in PC's graphics layer: the Hershey triplex roman",
        "// glyphs of the printable ASCII characters, converted from",
        "//   file:    %s" % font_path,
        "//   package: %s (Debian)" % debian_package_of(font_path),
        "//",
        "// Acknowledgements that the Hershey Fonts' distribution asks to be given with the data:",
    ]
    lines += ["//   " + a for a in ACKNOWLEDGEMENT]
    lines += [
        "// (See src/pc/fonts/FONTS-LICENSES.md.) The data here is in a format of our own, not",
        "// the format distributed by the U.S. NTIS.",
        "//",
        "// Glyph \"J\" (3010) takes its edges -8 and 8 from the same glyph in timesrb.jhf; the",
        "// triplex file gives it none.",
        "#include \"pc/fonts/stroked_font.h\"",
        "",
        "#include <iterator>",
        "",
        "namespace pc {",
        "",
        "// clang-format off",
        "const StrokedPoint StrokedPoints[] = {",
    ]
    glyph_rows = []
    first = 0
    for code, number, left, right, points in table:
        lines.append("  // %02Xh %s, Hershey %d" % (code, char_comment(code), number))
        cells = ["{%d, %d}" % p if p is not None else "{StrokedPenUp, 0}" for p in points]
        row = "  "
        for cell in cells:
            piece = cell + ", "
            if len(row) + len(piece) > 99:
                lines.append(row.rstrip())
                row = "  "
            row += piece
        if row.strip():
            lines.append(row.rstrip())
        glyph_rows.append("  {%d, %d, %d, %d},  // %02Xh %s"
                          % (left, right, first, len(points), code, char_comment(code)))
        first += len(points)
    lines += [
        "};",
        "",
        "const StrokedGlyph StrokedGlyphs[StrokedGlyphCount] = {",
    ]
    lines += glyph_rows
    lines += [
        "};",
        "// clang-format on",
        "",
        "const uint16_t StrokedPointCount = static_cast<uint16_t>(std::size(StrokedPoints));",
        "",
        "}  // namespace pc",
        "",
    ]
    if first > 0xFFFF:
        raise ValueError("too many points for 16-bit indices")
    with open(out_path, "w", encoding="ascii") as f:
        f.write("\n".join(lines))
    return first


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.normpath(os.path.join(here, "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--font", default=DEFAULT_FONT, help="Hershey font file (.jhf)")
    parser.add_argument("--out", default=os.path.join(repo, "src", "pc", "fonts", "stroked_font.cpp"))
    args = parser.parse_args()
    try:
        table = convert(args.font)
        points = write_table(args.out, args.font, table)
    except (OSError, ValueError) as error:
        sys.exit("make_stroked_font: %s: %s" % (args.font, error))
    print("wrote %s (%d glyphs, %d points from %s)" % (args.out, len(table), points, args.font))


if __name__ == "__main__":
    main()
