#include "pc/machine/snapshot.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/fonts/cp437.h"
#include "pc/fonts/font8x16.h"

namespace pc {

void RenderScreen(ScreenPicture& picture) {
  VideoBios& bios = TheVideoBios();
  if (!IsTextMode(bios.mode)) {
    const Vga& vga = TheVga();
    picture.width = ScreenWidth;
    picture.height = ScreenHeight;
    for (int y = 0; y < ScreenHeight; ++y) {
      for (int x = 0; x < ScreenWidth; ++x) {
        picture.index[static_cast<size_t>(y * ScreenWidth + x)] = PixelAt(vga, x, y);
      }
    }
    return;
  }
  picture.width = bios.columns * Font8x16Width;
  picture.height = TextRows * Font8x16Height;
  for (int row = 0; row < TextRows; ++row) {
    for (int column = 0; column < bios.columns; ++column) {
      const TextCell cell = TextAt(bios, row, column);
      const uint8_t foreground = cell.attribute & 0x0F;
      const uint8_t background = (cell.attribute >> 4) & 0x07;  // bit 7 blinks
      for (int dy = 0; dy < Font8x16Height; ++dy) {
        const uint8_t bits = Font8x16[cell.character][dy];
        for (int dx = 0; dx < Font8x16Width; ++dx) {
          const auto at = static_cast<size_t>((row * Font8x16Height + dy) * picture.width +
                                              column * Font8x16Width + dx);
          picture.index[at] = (bits & (0x80 >> dx)) ? foreground : background;
        }
      }
    }
  }
}

bool WritePngSnapshot(const std::string& path, std::string& error) {
  static ScreenPicture picture;
  RenderScreen(picture);
  return WritePalettePng(path, picture.width, picture.height, picture.index.data(), error);
}

bool WritePalettePng(const std::string& path, int width, int height, const uint8_t* index,
                     std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // The failure is reported by the caller, in one line: libpng itself says nothing.
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "cannot write " + path;
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, 16> palette{};
  for (uint8_t i = 0; i < 16; ++i) {
    const Rgb6 c = ShownColour(TheVga(), i);
    palette[i] = png_color{DacTo8Bit(c.red), DacTo8Bit(c.green), DacTo8Bit(c.blue)};
  }
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, index + static_cast<size_t>(y) * static_cast<size_t>(width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteTextSnapshot(const std::string& path, std::string& error) {
  VideoBios& bios = TheVideoBios();
  if (!IsTextMode(bios.mode)) {
    error = "cannot take a text snapshot of the graphics screen: " + path;
    return false;
  }
  std::string text;
  for (int row = 0; row < TextRows; ++row) {
    for (int column = 0; column < bios.columns; ++column)
      text += Cp437ToUtf8(TextAt(bios, row, column).character);
    text += '\n';
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace pc
