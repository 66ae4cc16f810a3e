// Pictures of the stand-in PC's two fonts, drawn by their real tables and renderer, for a
// person to look at after regenerating them:
//   OUT/font8x16_chart.png  all 256 glyphs of the 8 × 16 font, 16 to a row, three times
//                           enlarged, with a notice box and a box grid built of box characters
//   OUT/title.png           the analyzer's layout around the waterfall panel with the title
//                           drawn by the stroked font at its four sizes, and the panel's
//                           frame edges outlined
//   OUT/stroked_sizes.png   one sample line at each of the ten sizes
//
// Build and run from the repository root:
//   g++ -std=c++20 -O2 -Isrc tools/fonts/font_preview.cpp src/pc/fonts/font8x16.cpp
//       src/pc/fonts/stroked_font.cpp src/pc/fonts/stroked_text.cpp
//       $(pkg-config --cflags --libs libpng) -o /tmp/font_preview && /tmp/font_preview /tmp
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/fonts/font8x16.h"
#include "pc/fonts/stroked_font.h"

namespace {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// The analyzer's colours that the pictures use, in 8-bit form.
constexpr Rgb Black{0, 0, 0};
constexpr Rgb Hatch{76, 76, 76};
constexpr Rgb TitleWhite{252, 252, 252};
constexpr Rgb ScreenGreen{0, 224, 168};
constexpr Rgb FrameRed{168, 0, 0};
constexpr Rgb NoticeYellow{252, 252, 60};
constexpr Rgb GuideCyan{0, 255, 255};
constexpr Rgb GuideMagenta{255, 0, 255};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Picture(int w, int h, Rgb fill) : width(w), height(h), pixels(static_cast<size_t>(w * h), fill) {}
  void Set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y * width + x)] = c;
  }
  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y, c);
  }
  void Outline(int x0, int y0, int x1, int y1, Rgb c) {
    for (int x = x0; x <= x1; ++x) Set(x, y0, c), Set(x, y1, c);
    for (int y = y0; y <= y1; ++y) Set(x0, y, c), Set(x1, y, c);
  }
};

bool WritePng(const std::string& path, const Picture& picture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb& c = picture.pixels[static_cast<size_t>(y * picture.width + x)];
      row[static_cast<size_t>(x) * 3] = c.r;
      row[static_cast<size_t>(x) * 3 + 1] = c.g;
      row[static_cast<size_t>(x) * 3 + 2] = c.b;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// One glyph of the 8 × 16 font at (x, y), each font pixel a zoom × zoom square.
void DrawGlyph(Picture& p, int x, int y, uint8_t code, int zoom, Rgb ink, Rgb paper) {
  for (int row = 0; row < pc::Font8x16Height; ++row)
    for (int col = 0; col < pc::Font8x16Width; ++col) {
      const bool set = (pc::Font8x16[code][row] & (0x80 >> col)) != 0;
      p.Fill(x + col * zoom, y + row * zoom, x + col * zoom + zoom - 1, y + row * zoom + zoom - 1,
             set ? ink : paper);
    }
}

void DrawCells(Picture& p, int x, int y, std::string_view codes, int zoom, Rgb ink, Rgb paper) {
  for (const char c : codes) {
    DrawGlyph(p, x, y, static_cast<uint8_t>(c), zoom, ink, paper);
    x += pc::Font8x16Width * zoom;
  }
}

bool WriteChart(const std::string& path) {
  constexpr int Zoom = 3;
  constexpr int Pitch = 8 * Zoom + 4;
  constexpr int RowPitch = 16 * Zoom + 4;
  Picture p(4 + 34 * 8 * Zoom + 4, 16 * RowPitch + 12 + 4 * 16 * Zoom, Rgb{90, 90, 90});
  for (int code = 0; code < 256; ++code)
    DrawGlyph(p, 4 + (code % 16) * Pitch, 4 + (code / 16) * RowPitch, static_cast<uint8_t>(code),
              Zoom, NoticeYellow, FrameRed);
  // A notice box as the analyzer draws one, and a grid of every single and double joint.
  const int top = 16 * RowPitch + 8;
  const std::string notice[] = {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
                                "\xBA"
                                " OMBRA  "
                                "\xBA",
                                "\xBA\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF\xBA",
                                "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC"};
  for (int i = 0; i < 4; ++i)
    DrawCells(p, 4, top + i * 16 * Zoom, notice[i], Zoom, TitleWhite, FrameRed);
  const std::string grid[] = {
      "\xDA\xC4\xC2\xC4\xBF \xC9\xCD\xCB\xCD\xBB \xD5\xCD\xD1\xCD\xB8 \xD6\xC4\xD2\xC4\xB7",
      "\xC3\xC4\xC5\xC4\xB4 \xCC\xCD\xCE\xCD\xB9 \xC6\xCD\xD8\xCD\xB5 \xC7\xC4\xD7\xC4\xB6",
      "\xC0\xC4\xC1\xC4\xD9 \xC8\xCD\xCA\xCD\xBC \xD4\xCD\xCF\xCD\xBE \xD3\xC4\xD0\xC4\xBD"};
  for (int i = 0; i < 3; ++i)
    DrawCells(p, 4 + 11 * 8 * Zoom, top + i * 16 * Zoom, grid[i], Zoom, TitleWhite, FrameRed);
  return WritePng(path, p);
}

struct Canvas {
  Picture* picture;
  Rgb colour;
};

void PlotOnCanvas(int x, int y, void* context) {
  auto* canvas = static_cast<Canvas*>(context);
  canvas->picture->Set(x, y, canvas->colour);
}

struct TitleText {
  std::string_view text;
  int size, x, y;
};
constexpr std::array<TitleText, 4> Title = {{
    {"O", 7, 345, 320},
    {"MBRAVEL", 5, 370, 341},
    {"Signal Analyzer", 4, 330, 384},
    {"Version 1.43", 2, 400, 424},
}};

bool WriteTitle(const std::string& path) {
  Picture p(640, 480, ScreenGreen);
  // Oscilloscope and waterfall panels with their 8-pixel frames, the waterfall's hatch.
  p.Fill(56, 320, 264, 464, FrameRed);
  p.Fill(64, 328, 256, 456, Black);
  p.Fill(312, 320, 584, 464, FrameRed);
  for (int y = 328; y <= 456; ++y)
    for (int x = 320; x <= 576; ++x) p.Set(x, y, (x % 4 == 0 || y % 4 == 0) ? Hatch : Black);
  Canvas canvas{&p, TitleWhite};
  for (const TitleText& t : Title)
    pc::DrawStrokedText(t.x, t.y, t.size, t.text, PlotOnCanvas, &canvas);
  // Guides one pixel outside the frame's outer edge and on its interior edge, and the
  // column where "MBRAVEL" begins, above and below the panel.
  p.Outline(311, 319, 585, 465, GuideCyan);
  p.Outline(319, 327, 577, 457, GuideMagenta);
  for (int y = 300; y < 318; ++y) p.Set(370, y, GuideMagenta);
  for (int y = 467; y < 479; ++y) p.Set(370, y, GuideMagenta);
  return WritePng(path, p);
}

bool WriteSizes(const std::string& path) {
  int height = 4;
  for (int size = pc::StrokedMinSize; size <= pc::StrokedMaxSize; ++size)
    height += pc::StrokedTextHeight(size) + 4;
  Picture p(1400, height, Black);
  Canvas canvas{&p, TitleWhite};
  int y = 4;
  for (int size = pc::StrokedMinSize; size <= pc::StrokedMaxSize; ++size) {
    const std::string sample = std::to_string(size) + " OMBRAVEL Signal Analyzer 1.43 (gjpqy)";
    const int h = pc::StrokedTextHeight(size);
    const int w = pc::DrawStrokedText(4, y, size, sample, PlotOnCanvas, &canvas);
    p.Outline(3, y - 1, 4 + w + 1, y + h, Rgb{0, 0, 160});
    y += h + 4;
  }
  return WritePng(path, p);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : ".";
  const bool ok = WriteChart(out + "/font8x16_chart.png") && WriteTitle(out + "/title.png") &&
                  WriteSizes(out + "/stroked_sizes.png");
  if (!ok) {
    std::fprintf(stderr, "font_preview: cannot write the pictures into %s\n", out.c_str());
    return 1;
  }
  std::printf("wrote %s/font8x16_chart.png, title.png, stroked_sizes.png\n", out.c_str());
  return 0;
}
