#include "pc/machine/png_encoder.h"

#include <algorithm>
#include <string_view>

namespace pc {
namespace {

// ---- Checksums ----

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

// Adler-32's modulus, and the most bytes whose sums cannot overflow 32 bits before reduction.
constexpr uint32_t AdlerBase = 65521;
constexpr size_t AdlerBlock = 5552;

// ---- Deflate with the fixed Huffman codes ----

constexpr size_t WindowSize = 32768;
constexpr size_t MinMatch = 3;
constexpr size_t MaxMatch = 258;
constexpr int HashBits = 15;
// How many earlier places of the same three bytes a match is looked for at: enough for the
// runs and the repeated rows of the screen, bounded for pictures of noise.
constexpr int MaxChain = 64;
constexpr uint16_t EndOfBlock = 256;

constexpr std::array<uint16_t, 29> LengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> DistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> DistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The index of the last entry of `base` that is at most `value`.
template <size_t N>
size_t CodeIndex(const std::array<uint16_t, N>& base, size_t value) {
  const auto after = std::upper_bound(base.begin(), base.end(), value);
  return static_cast<size_t>(after - base.begin()) - 1;
}

// Bits go out least significant first, as deflate packs them; Huffman codes are stored most
// significant bit first, so they are reversed on the way.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t bits, int count) {
    buffer_ |= bits << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<uint8_t>(buffer_ & 0xFF));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }
  void PutCode(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    Put(reversed, length);
  }
  void Flush() {
    if (filled_ > 0) out_.push_back(static_cast<uint8_t>(buffer_ & 0xFF));
    buffer_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t buffer_ = 0;
  int filled_ = 0;
};

// A literal or length symbol (0-287) in the fixed code.
void PutSymbol(BitWriter& bits, uint32_t symbol) {
  if (symbol < 144) {
    bits.PutCode(0x30 + symbol, 8);
  } else if (symbol < 256) {
    bits.PutCode(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    bits.PutCode(symbol - 256, 7);
  } else {
    bits.PutCode(0xC0 + symbol - 280, 8);
  }
}

void PutMatch(BitWriter& bits, size_t length, size_t distance) {
  const size_t l = CodeIndex(LengthBase, length);
  PutSymbol(bits, static_cast<uint32_t>(257 + l));
  bits.Put(static_cast<uint32_t>(length - LengthBase[l]), LengthExtra[l]);
  const size_t d = CodeIndex(DistanceBase, distance);
  bits.PutCode(static_cast<uint32_t>(d), 5);
  bits.Put(static_cast<uint32_t>(distance - DistanceBase[d]), DistanceExtra[d]);
}

uint32_t HashAt(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (v * 2654435761u) >> (32 - HashBits);
}

// Greedy LZ77 over one fixed-code block. Each place is looked up before it is entered, and a
// chain is followed only towards older places within the window.
void Deflate(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  BitWriter bits(out);
  bits.Put(1, 1);  // the final block
  bits.Put(1, 2);  // fixed Huffman codes
  constexpr int32_t None = -1;
  std::vector<int32_t> head(size_t{1} << HashBits, None);
  std::vector<int32_t> previous(WindowSize, None);
  const size_t n = data.size();
  auto insert = [&](size_t at) {
    if (at + MinMatch > n) return;
    const uint32_t h = HashAt(data.data() + at);
    previous[at % WindowSize] = head[h];
    head[h] = static_cast<int32_t>(at);
  };
  size_t at = 0;
  while (at < n) {
    size_t best_length = 0;
    size_t best_distance = 0;
    if (at + MinMatch <= n) {
      const size_t longest = std::min(MaxMatch, n - at);
      int32_t candidate = head[HashAt(data.data() + at)];
      for (int chain = 0; chain < MaxChain && candidate != None; ++chain) {
        const auto c = static_cast<size_t>(candidate);
        if (at - c > WindowSize) break;
        if (best_length == 0 || data[c + best_length] == data[at + best_length]) {
          size_t length = 0;
          while (length < longest && data[c + length] == data[at + length]) ++length;
          if (length > best_length) {
            best_length = length;
            best_distance = at - c;
            if (length == longest) break;
          }
        }
        const int32_t older = previous[c % WindowSize];
        if (older >= candidate) break;  // the slot has been reused by a newer place
        candidate = older;
      }
    }
    if (best_length >= MinMatch) {
      PutMatch(bits, best_length, best_distance);
      for (size_t i = 0; i < best_length; ++i) insert(at + i);
      at += best_length;
    } else {
      PutSymbol(bits, data[at]);
      insert(at);
      ++at;
    }
  }
  PutSymbol(bits, EndOfBlock);
  bits.Flush();
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian(out, Crc32(std::span<const uint8_t>(out).subspan(start)));
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc) {
  crc = ~crc;
  for (uint8_t byte : data) crc = CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(std::span<const uint8_t> data) {
  uint32_t a = 1;
  uint32_t b = 0;
  while (!data.empty()) {
    const size_t block = std::min(data.size(), AdlerBlock);
    for (uint8_t byte : data.first(block)) {
      a += byte;
      b += a;
    }
    a %= AdlerBase;
    b %= AdlerBase;
    data = data.subspan(block);
  }
  return b << 16 | a;
}

std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data) {
  // Deflate with a 32 KiB window (78h); the check bits make the header a multiple of 31, and
  // the level field says "fastest".
  std::vector<uint8_t> out = {0x78, 0x01};
  Deflate(data, out);
  PutBigEndian(out, Adler32(data));
  return out;
}

std::vector<uint8_t> EncodePalettePng(int width, int height, const uint8_t* index,
                                      std::span<const PngColour> palette) {
  static constexpr std::array<uint8_t, 8> Signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> png(Signature.begin(), Signature.end());
  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header, static_cast<uint32_t>(height));
  // 8 bits a pixel, palette colour, deflate, adaptive filtering (here: type 0), no interlace.
  header.insert(header.end(), {8, 3, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  std::vector<uint8_t> colours;
  for (const PngColour& c : palette) colours.insert(colours.end(), {c.red, c.green, c.blue});
  PutChunk(png, "PLTE", colours);
  const auto row = static_cast<size_t>(width);
  std::vector<uint8_t> rows;
  rows.reserve((row + 1) * static_cast<size_t>(height));
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    rows.push_back(0);  // filter type: none
    rows.insert(rows.end(), index + y * row, index + (y + 1) * row);
  }
  PutChunk(png, "IDAT", ZlibCompress(rows));
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace pc
