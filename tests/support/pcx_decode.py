# Decodes a PCX file with Pillow, a reader that is not ours.
#
#   python3 pcx_decode.py IN.PCX OUT.RAW
#
# Prints "MODE WIDTH HEIGHT" on the first line and the palette that Pillow read, as
# space-separated decimal bytes (red, green, blue per entry), on the second; writes the
# decoded picture to OUT.RAW, one palette index per byte, row by row. Exit code 0 on success,
# 1 when Pillow cannot read the file.
import sys

from PIL import Image, PcxImagePlugin  # noqa: F401  (the PCX reader must be present)


def main(source, target):
    try:
        with Image.open(source) as picture:
            if picture.format != "PCX":
                raise ValueError("read as " + str(picture.format))
            picture.load()
            palette = picture.getpalette() or []
            print(picture.mode, picture.size[0], picture.size[1])
            print(" ".join(str(v) for v in palette))
            with open(target, "wb") as out:
                out.write(picture.tobytes())
    except Exception as error:  # any failure of the reader is the answer
        print("cannot decode:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
