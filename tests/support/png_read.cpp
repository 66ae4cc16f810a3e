/*
 * Decodes an 8-bit palette PNG with libpng into its colours and one index byte a pixel, turning
 * failures to open or decode into exceptions that name the path.
 */
#include "png_read.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testing_support {

IndexedImage ReadPalettePng(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  IndexedImage image;
  std::vector<png_bytep> rows;
  // With no error handler given, libpng reports a decoding error by jumping back here with a
  // nonzero value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("bad PNG " + path);
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  // One byte a pixel is what the buffer size and row pointers below rely on; RGB rows would need
  // three.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
      png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("not an 8-bit palette PNG: " + path);
  }
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  png_colorp colours = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colours, &count);
  // The entries belong to libpng, so they are copied before its structs are destroyed.
  for (int i = 0; i < count; ++i)
    image.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
  image.index.resize(static_cast<size_t>(image.width * image.height));
  // The rows point into the already sized buffer: at width 640, row 2 starts at 1280.
  for (int y = 0; y < image.height; ++y)
    rows.push_back(&image.index[static_cast<size_t>(y * image.width)]);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace testing_support
