#!/usr/bin/env python3
# The analyzer's web page in a real browser (Debian's Chromium, headless), served from a plain
# folder by `python3 -m http.server` on the loopback address:
#
#   - the render mode gives the very PNG files (picture and strip) that `ombravel render` of the
#     same signal and key script writes, for the generator words and key scripts of a table;
#     for a sound file, decoded and resampled by the browser, the readout lies within one bin
#     of the native one;
#   - the live page reads a 1000 Hz tone from the (fake) microphone, keys typed into the page
#     change the transform length and freeze the panels, and F11 downloads a PCX file that
#     decodes to the canvas's pixels.
#
#   web_test.py --page build-web --ombravel build/bin/ombravel --source-dir .
import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402

ARGS = None
HOST_RATE = 5550
PAGE_FILES = ("index.html", "ombravel.js", "ombravel.wasm")
# The screen's panels (display/layout.h), each a little inside its frame.
SPECTRUM = (66, 26, 574, 277)
SCOPE = (66, 330, 254, 454)
WATERFALL = (322, 330, 574, 454)
# The peak readout: four cells from column 39 of text row 18, black ink.
READOUT_X, READOUT_Y = 39 * 8, 18 * 16
# A generous bound that only a hang misses.
WAIT = 120


def load_font(source_dir):
    """The 8 x 16 font's glyphs of the readout's characters, from the font's own table."""
    glyphs = {}
    with open(os.path.join(source_dir, "src/pc/fonts/font8x16.cpp")) as table:
        lines = table.read().splitlines()
    for i, line in enumerate(lines):
        found = re.match(r"\s*// ([0-9A-F]{2})h", line)
        if found and i + 1 < len(lines):
            code = int(found.group(1), 16)
            if chr(code) in " 0123456789":
                glyphs[chr(code)] = [int(v, 16) for v in re.findall(r"0x[0-9A-F]{2}", lines[i + 1])]
    return glyphs


def readout(ink, glyphs):
    """The readout's four characters; ink(x, y) tells whether a pixel is black."""
    text = ""
    for cell in range(4):
        found = "?"
        for char, rows in glyphs.items():
            if all(ink(READOUT_X + cell * 8 + dx, READOUT_Y + dy) == bool(rows[dy] & (0x80 >> dx))
                   for dy in range(16) for dx in range(8)):
                found = char
        text += found
    return text


def png_readout(data, glyphs):
    picture = Image.open(io.BytesIO(data))
    if picture.mode == "P":
        return readout(lambda x, y: picture.getpixel((x, y)) == 0, glyphs)
    rgb = picture.convert("RGB")
    return readout(lambda x, y: rgb.getpixel((x, y)) == (0, 0, 0), glyphs)


def region(data, box):
    return Image.open(io.BytesIO(data)).convert("RGB").crop(box).tobytes()


def pixel_difference(a, b):
    """How many pixels of two PNG files differ (decoded), or a note when their sizes do."""
    pa, pb = Image.open(io.BytesIO(a)), Image.open(io.BytesIO(b))
    if pa.size != pb.size:
        return "sizes %s and %s" % (pa.size, pb.size)
    da, db = pa.convert("RGB").tobytes(), pb.convert("RGB").tobytes()
    return "%d pixels differ" % sum(1 for i in range(0, len(da), 3) if da[i:i + 3] != db[i:i + 3])


class Server:
    """A plain folder with the page's three files, served on the loopback address."""

    def __init__(self, folder):
        self.folder = folder
        for name in PAGE_FILES:
            shutil.copy(os.path.join(ARGS.page, name), folder)
        self.process = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"],
            cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        port = re.search(r"port (\d+)", line)
        if not port:
            raise RuntimeError("http.server said: " + line)
        self.address = "http://127.0.0.1:%s/" % port.group(1)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def make_tone(path, hz, seconds, rate=44100):
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", path, "synth",
                    str(seconds), "sine", str(hz), "vol", "0.7"], check=True)


def native_render(folder, source, seconds, keys):
    out, strip = os.path.join(folder, "native.png"), os.path.join(folder, "native-strip.png")
    command = [ARGS.ombravel, "render", "--source", source, "--out", out, "--strip", strip]
    if seconds is not None:
        command += ["--seconds", str(seconds)]
    if keys:
        command += ["--keys", keys]
    subprocess.run(command, check=True, cwd=folder, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    with open(out, "rb") as picture, open(strip, "rb") as spectrogram:
        return picture.read(), spectrogram.read()


def page_render(browser, server, source, seconds, keys):
    from urllib.parse import urlencode
    query = {"render": source}
    if seconds is not None:
        query["seconds"] = str(seconds)
    if keys:
        query["keys"] = keys
    browser.open(server.address + "index.html?" + urlencode(query))
    browser.wait_for("document.documentElement.dataset.ended", WAIT, "the render of " + source)
    ended = browser.evaluate("document.documentElement.dataset.ended")
    log = browser.evaluate("document.getElementById('log').textContent")
    if ended != "0":
        raise AssertionError("the page's render of %s ended with %s: %s" % (source, ended, log))
    import base64
    picture = browser.evaluate("document.getElementById('download').href")
    strip = browser.evaluate("document.getElementById('strip-download').href")
    assert picture.startswith("data:image/png;base64,"), picture[:40]
    return (base64.b64decode(picture.split(",", 1)[1]), base64.b64decode(strip.split(",", 1)[1]))


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="ombravel-web-")
        root = cls.temp.name
        cls.site = os.path.join(root, "site")
        cls.downloads = os.path.join(root, "downloads")
        for folder in (cls.site, cls.downloads, os.path.join(root, "profile")):
            os.makedirs(folder)
        cls.tone = os.path.join(cls.site, "tone.wav")
        make_tone(cls.tone, 1000, 4)
        cls.server = Server(cls.site)
        cls.glyphs = load_font(ARGS.source_dir)
        # The microphone is the tone, looped by the browser's fake capture device.
        cls.browser = Browser(os.path.join(root, "profile"), cls.downloads, [
            "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
            "--use-file-for-fake-audio-capture=" + cls.tone])

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()
        cls.temp.cleanup()

    def open_live(self, query):
        self.browser.open(self.server.address + "index.html" + query)
        self.browser.wait_for("document.getElementById('status').textContent.startsWith('signal')",
                              WAIT, "the live page")

    def wait_for_readout(self, accept, what):
        deadline = time.monotonic() + WAIT
        seen = None
        while time.monotonic() < deadline:
            seen = png_readout(self.browser.canvas_png(), self.glyphs)
            if accept(seen):
                return seen
            time.sleep(0.25)
        self.fail("the readout never read %s; last '%s'; log: %s" % (
            what, seen, self.browser.evaluate("document.getElementById('log').textContent")))

    def test_render_gives_the_native_pictures_and_strips(self):
        cases = [
            ("sine:1000", 3, "60:- 120:-"),
            ("square:440:60", 3, "90:p 150:p"),
            ("sweep:100:2700:2", 4, "30:- 60:- 120:+ 150:s"),
            ("noise", 2, "40:a 80:a"),
            ("noise:30", 2, "20:-"),
            ("demo", 7.5, ""),
            ("demo", 6, "100:- 200:- 250:p 300:Esc"),
        ]
        folder = os.path.join(self.temp.name, "native")
        os.makedirs(folder, exist_ok=True)
        for source, seconds, keys in cases:
            with self.subTest(source=source, keys=keys):
                page = page_render(self.browser, self.server, source, seconds, keys)
                native = native_render(folder, source, seconds, keys)
                for name, a, b in (("picture", page[0], native[0]), ("strip", page[1], native[1])):
                    self.assertTrue(a == b, "%s of %s %s: %s" % (name, source, keys,
                                                                 pixel_difference(a, b)))

    def test_render_of_a_sound_file_reads_as_the_native_one(self):
        page, _ = page_render(self.browser, self.server, "file:tone.wav", None, "")
        native, _ = native_render(self.site, "file:" + self.tone, None, "")
        page_text, native_text = png_readout(page, self.glyphs), png_readout(native, self.glyphs)
        self.assertNotIn("?", page_text + native_text)
        self.assertLessEqual(abs(int(page_text) - int(native_text)), HOST_RATE / 1024,
                             "page '%s', native '%s'" % (page_text, native_text))

    def test_a_sound_from_another_server_is_refused(self):
        self.browser.open(self.server.address + "index.html?render=file:http://elsewhere.invalid/a.wav")
        self.browser.wait_for("document.documentElement.dataset.ended", WAIT, "the refusal")
        self.assertEqual(self.browser.evaluate("document.documentElement.dataset.ended"), "error")
        self.assertIn("is not on this page's server",
                      self.browser.evaluate("document.getElementById('log').textContent"))

    def test_the_microphone_shows_its_tone_and_keys_change_the_transform_length(self):
        self.open_live("?source=capture")
        one_bin = HOST_RATE / 1024
        self.wait_for_readout(lambda t: t.strip().isdigit() and abs(int(t) - 1000) <= one_bin,
                              "1000 Hz within one bin")
        # Five '-' typed: the transform of 32 samples, whose readout names its bins of
        # 5550 / 32 Hz, the tone within one of them.
        for _ in range(5):
            self.browser.press("-", "Minus", "-", 189)
        wide = HOST_RATE / 32

        def on_a_wide_bin(text):
            if not text.strip().isdigit():
                return False
            value = int(text)
            k = round(value / wide)
            return abs(value - k * wide) <= 1 and abs(value - 1000) <= wide and value != 1000
        self.wait_for_readout(on_a_wide_bin, "a bin of the 32-point transform")

    def snapshots(self, pause=1.0):
        first = self.browser.canvas_png()
        time.sleep(pause)
        return first, self.browser.canvas_png()

    def test_keys_freeze_the_panels(self):
        self.open_live("")  # index.html opens on the demonstration signal
        self.assertEqual(self.browser.evaluate("document.getElementById('source').value"), "demo")
        time.sleep(1.5)
        a, b = self.snapshots()
        for name, box in (("spectrum", SPECTRUM), ("scope", SCOPE), ("waterfall", WATERFALL)):
            self.assertNotEqual(region(a, box), region(b, box), name + " moves")
        self.browser.press("p", "KeyP", "p", 80)  # the waterfall stands still
        time.sleep(0.5)
        a, b = self.snapshots()
        self.assertEqual(region(a, WATERFALL), region(b, WATERFALL))
        self.assertNotEqual(region(a, SPECTRUM), region(b, SPECTRUM))
        self.browser.press("P", "KeyP", "P", 80)  # and goes on (Shift gives the same command)
        self.browser.press("s", "KeyS", "s", 83)  # the oscilloscope stands still
        time.sleep(0.5)
        a, b = self.snapshots()
        self.assertEqual(region(a, SCOPE), region(b, SCOPE))
        self.assertNotEqual(region(a, WATERFALL), region(b, WATERFALL))
        self.browser.press("a", "KeyA", "a", 65)  # and the analysis: the whole screen stands
        time.sleep(0.5)
        a, b = self.snapshots()
        self.assertEqual(a, b)

    def test_f11_and_the_png_button_download_files_that_decode_to_the_canvas(self):
        self.open_live("?source=sweep:200:2000:3")
        time.sleep(1)
        # The whole screen frozen (oscilloscope and analysis), so that the canvas holds still.
        self.browser.press("s", "KeyS", "s", 83)
        self.browser.press("a", "KeyA", "a", 65)
        time.sleep(0.5)
        canvas = Image.open(io.BytesIO(self.browser.canvas_png())).convert("RGB")
        for name in ("OMBRA001.PCX", "OMBRA002.PCX"):
            self.browser.press("F11", "F11", "", 122)
            path = os.path.join(self.downloads, name)
            deadline = time.monotonic() + WAIT
            while not os.path.exists(path) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(path), name + " downloaded")
            time.sleep(0.5)  # the download is whole once the browser has renamed it into place
            with Image.open(path) as pcx:
                self.assertEqual(pcx.format, "PCX")
                self.assertEqual(pcx.size, (640, 480))
                palette = pcx.getpalette()
                # The file's palette holds the DAC's 6-bit components times 4; the canvas shows
                # them as round(v * 255 / 63).
                shown = [tuple((palette[3 * i + c] // 4 * 255 + 31) // 63 for c in range(3))
                         for i in range(16)]
                indices = pcx.convert("P").tobytes() if pcx.mode != "P" else pcx.tobytes()
            expected = b"".join(bytes(shown[i]) for i in indices)
            self.assertTrue(expected == canvas.tobytes(), name + " decodes to the canvas")
        # The PNG button: the screen as the snapshots write it, palette and all.
        self.browser.evaluate("document.getElementById('png').click()")
        path = os.path.join(self.downloads, "ombravel-001.png")
        deadline = time.monotonic() + WAIT
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        with Image.open(path) as png:
            self.assertEqual(png.mode, "P")
            self.assertTrue(png.convert("RGB").tobytes() == canvas.tobytes(), "the PNG is the canvas")


def page_size():
    sizes = {name: os.path.getsize(os.path.join(ARGS.page, name)) for name in PAGE_FILES}
    compressed = 0
    for name in PAGE_FILES:
        with open(os.path.join(ARGS.page, name), "rb") as file:
            compressed += len(zlib.compress(file.read(), 9))
    return "page: %s; %d bytes, %d compressed" % (
        ", ".join("%s %d" % kv for kv in sizes.items()), sum(sizes.values()), compressed)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True, help="the folder that make web filled")
    parser.add_argument("--ombravel", required=True, help="the native ombravel to compare with")
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "../.."))
    ARGS, rest = parser.parse_known_args()
    ARGS.page, ARGS.ombravel, ARGS.source_dir = (os.path.abspath(p) for p in (
        ARGS.page, ARGS.ombravel, ARGS.source_dir))
    print(page_size())
    unittest.main(argv=[sys.argv[0], "-v", *rest])
