#!/usr/bin/python3
"""Makes the desktop icon: the live analyzer on its default input, scaled into a square.

Runs `ombravel analyze` in a window (under Xvfb when there is no display: the window paces
the frames at 60 Hz, as a user sees them), keeps frame 700 with OMBRAVEL_SNAPSHOT, and
writes dist/icons/ombravel-48.png, -128.png and -256.png: the whole screen, scaled with its
aspect kept, centred on a transparent square.

    /usr/bin/python3 tools/icon/make_icon.py [BUILD_FOLDER]     (default: build)

Needs python3-pil, and xvfb (xvfb-run) where no display is reachable.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

FRAME = 700
SIZES = (48, 128, 256)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    ombravel = os.path.join(build, "bin", "ombravel")
    with tempfile.TemporaryDirectory() as scratch:
        screen = os.path.join(scratch, "screen.png")
        env = dict(os.environ)
        env["OMBRAVEL_SNAPSHOT"] = f"{FRAME}:{screen}"
        env["OMBRAVEL_KEYS"] = f"{FRAME}:Esc"
        command = [ombravel, "analyze"]
        if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
            command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1200x24"] + command
        subprocess.run(command, env=env, cwd=scratch, check=True)
        picture = Image.open(screen).convert("RGBA")
    for size in SIZES:
        height = round(size * picture.height / picture.width)
        scaled = picture.resize((size, height), Image.LANCZOS)
        icon = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        icon.paste(scaled, (0, (size - height) // 2))
        out = os.path.join(root, "dist", "icons", f"ombravel-{size}.png")
        icon.save(out, optimize=True)
        print(out)


if __name__ == "__main__":
    main()
