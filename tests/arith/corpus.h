// Discriminating cases of the formulas' shapes, with the x87's results: products that
// binary128 (__float128) or double evaluation rounds the other way, and the exact halves
// of the panel's level, fall and decay, which go to even. Made by corpus_table.cpp from
// the differential test's constructed operands; regenerate (x86) only when a formula's
// shape changes:
//   build/bin/arith_corpus_table > tests/arith/corpus.h
//   clang-format -i tests/arith/corpus.h
#pragma once

#include <cstdint>
#include <limits>

namespace corpus {

// The table generator writes an overflowed result under this name, because printf's %a would give
// "inf", which is not a C++ literal.
inline constexpr float Infinity = std::numeric_limits<float>::infinity();

// Tells one rounding to 64 bits and then to float from other formats. In the fifth row a b is
// 0x1.0e1121p+127, halfway between two floats, and c d is -2^63, half a unit of the extended
// format. The x87 drops it and the tie goes to even, 0x1.0e112p+127; binary128 keeps it and rounds
// the difference up to 0x1.0e1122p+127.
struct Products {
  float a, b, c, d;
  // A row is chosen by this field alone; the sum is just recorded for the same operands. The test
  // compares both by their bits.
  float difference;  // Single(a b - c d)
  float sum;         // Single(a b + c d)
};
// In the first row c d is 2^-34: 64 bits hold it beside 2^28, double's 53 do not. In the Infinity
// rows a b is 2^128 - 2^103, halfway above the largest float, and c d is too small to pull it
// back.
inline constexpr Products ProductCases[] = {
    {0x1.8e3f8p+13f, 0x1.c4p+14f, 0x1p-17f, 0x1p-17f, 0x1.5f940ep+28f, 0x1.5f941p+28f},
    {0x1.cap+32f, 0x1.c553p+94f, 0x1p+32f, 0x1p+33f, 0x1.95833ep+127f, 0x1.95834p+127f},
    {0x1.8p-51f, 0x1.8e71b4p-43f, 0x1.d108f8p-77f, 0x1p-77f, 0x1.2ad546p-93f, 0x1.2ad548p-93f},
    {0x1.58p+99f, 0x1.eb874p+27f, 0x1p+32f, 0x1p+33f, 0x1.4a3edep+127f, 0x1.4a3eep+127f},
    {0x1.e5p+15f, 0x1.1d1ap+111f, -0x1p+31f, 0x1p+32f, 0x1.0e112p+127f, 0x1.0e112p+127f},
    {0x1.fcp+3f, 0x1.97c28p+123f, 0x1p+33f, 0x1p+33f, 0x1.9492fap+127f, 0x1.9492fcp+127f},
    {0x1.4dbp+41f, 0x1.b96p+56f, -0x1p+18f, 0x1p+18f, 0x1.1fa8aap+98f, 0x1.1fa8a8p+98f},
    {0x1.8p+83f, 0x1.d155b4p-10f, 0x1p+6f, 0x1p+7f, 0x1.5d0046p+74f, 0x1.5d0048p+74f},
    {0x1.3p-45f, 0x1.1316bp+73f, -0x1.a56p-17f, 0x1p-17f, 0x1.46aaf2p+28f, 0x1.46aafp+28f},
    {0x1.b6p-5f, 0x1.5e1dp+34f, 0x1.c068p-17f, 0x1p-18f, 0x1.2b82dp+30f, 0x1.2b82dp+30f},
    {0x1.8p+15f, 0x1.08103ep-74f, -0x1p-62f, 0x1p-62f, 0x1.8c185cp-59f, 0x1.8c185cp-59f},
    {0x1.6p-102f, 0x1.8a9ep-30f, -0x1p-97f, 0x1p-98f, 0x1.0f4c8p-131f, 0x1.0f4c8p-131f},
    {0x1.231cp+66f, 0x1.c24p+61f, 0x1.fac8p+31f, 0x1p+31f, Infinity, Infinity},
    {0x1.8p-105f, 0x1.fp-40f, -0x1.659e4p-104f, 0x1p-105f, 0x1.7p-144f, 0x1.7p-144f},
    {0x1.90f3p+25f, 0x1.5ep-15f, -0x1p-26f, 0x1p-26f, 0x1.12161ep+11f, 0x1.12161cp+11f},
    {0x1.cp-121f, 0x1.8p-26f, -0x1.dp-104f, 0x1p-105f, 0x1.6p-146f, 0x1.4p-146f},
    {0x1.ap+27f, 0x1.cd89fp+5f, 0x1p-15f, 0x1p-15f, 0x1.770012p+33f, 0x1.770014p+33f},
    {0x1.45828p+97f, 0x1.06p+10f, 0x1p+23f, 0x1p+23f, 0x1.4d238ep+107f, 0x1.4d239p+107f},
    {0x1.231cp+66f, 0x1.c24p+61f, 0x1p+31f, 0x1p+32f, Infinity, Infinity},
    {0x1.dfe7ap-1f, 0x1.bp+88f, 0x1p+11f, 0x1p+11f, 0x1.94eb7p+88f, 0x1.94eb7p+88f},
    {0x1.fa8ep+41f, 0x1.13p-75f, -0x1.422p-49f, 0x1p-50f, 0x1.101344p-33f, 0x1.101344p-33f},
    {0x1.6p+18f, 0x1.333e88p-19f, 0x1.f58p-33f, 0x1p-33f, 0x1.a675fcp-1f, 0x1.a675fcp-1f},
    {0x1.9ecp+36f, 0x1.3da8p+60f, 0x1p+16f, 0x1p+16f, 0x1.0151f8p+97f, 0x1.0151f8p+97f},
    {0x1.88p+93f, 0x1.acfbcp+6f, 0x1p+17f, 0x1p+17f, 0x1.4870cp+100f, 0x1.4870cp+100f},
};

// The level is magnitude / scale * 255, rounded to an integer. The first row gives 35.5 and so 36,
// where truncation would give 35.
struct Level {
  float magnitude, scale;
  int64_t level;
};
// Each level is even, as a half must round; the row with level 0 comes from exactly 0.5, which
// rounding halves up would make 1.
inline constexpr Level LevelCases[] = {
    {0x1.514p+30f, 0x1.2edp+33f, 36},          {0x1.b04p+80f, 0x1.be4p+81f, 124},
    {0x1.fe708p-36f, 0x1.e954cp-34f, 66},      {0x1.35bf3p+96f, 0x1.dd40ep+96f, 166},
    {0x1.0c4a4ep+117f, 0x1.34ddecp+117f, 222}, {0x1.a34p-93f, 0x1.9e6p-91f, 64},
    {0x1.78ab8p+72f, 0x1.5c02ap+75f, 34},      {0x1.ec2b68p-45f, 0x1.e49188p-44f, 130},
    {0x1.84f0ep+15f, 0x1.8e502p+16f, 124},     {0x1.d7p+13f, 0x1.fep+13f, 236},
    {0x1.32p-41f, 0x1.30cep-32f, 0},           {0x1.dp-27f, 0x1.fep-23f, 14},
};

// The height is old - 0.05 (old - level) - 0.45, rounded to even. From 18 towards 17 that is 17.5,
// so the bar stays at 18; from 35 towards 34 it is 34.5, so it drops to 34.
struct Fall {
  int16_t old, level, height;
};
// A row is a half only while old - level is 1 more than a multiple of 20, so an edited pair must
// keep that.
inline constexpr Fall FallCases[] = {
    {1, 0, 0},       {18, 17, 18},    {35, 34, 34},    {52, 51, 52},    {52, 11, 50},
    {69, 68, 68},    {69, 48, 68},    {69, 28, 66},    {69, 8, 66},     {86, 85, 86},
    {86, 25, 82},    {103, 102, 102}, {103, 62, 100},  {103, 22, 98},   {120, 119, 120},
    {120, 99, 118},  {120, 79, 118},  {120, 59, 116},  {120, 39, 116},  {120, 19, 114},
    {137, 136, 136}, {137, 76, 134},  {137, 16, 130},  {154, 153, 154}, {154, 113, 152},
    {154, 73, 150},  {154, 33, 148},  {171, 170, 170}, {171, 150, 170}, {171, 130, 168},
    {171, 110, 168}, {171, 90, 166},  {171, 70, 166},  {171, 50, 164},  {171, 30, 164},
    {171, 10, 162},  {188, 187, 188}, {188, 127, 184}, {188, 67, 182},  {188, 7, 178},
    {205, 204, 204}, {205, 164, 202}, {205, 124, 200}, {205, 84, 198},  {205, 44, 196},
    {205, 4, 194},   {222, 221, 222}, {222, 201, 220}, {222, 181, 220}, {222, 161, 218},
    {222, 141, 218}, {222, 121, 216}, {222, 101, 216}, {222, 81, 214},  {222, 61, 214},
    {222, 41, 212},  {222, 21, 212},  {222, 1, 210},   {239, 238, 238}, {239, 178, 236},
    {239, 118, 232}, {239, 58, 230},
};

// Significands as whole numbers: the first row's 14463650 * 0.99 is 14319013.5, which goes up to
// the even 14319014.
struct Decay {
  float scale, decayed;
};
// The fourth row goes down instead: 16434150 * 0.99 is 16269808.5 and gives 16269808, so always
// rounding halves up would fail here.
inline constexpr Decay DecayCases[] = {
    {0x1.b96544p+32f, 0x1.b4fb4cp+32f}, {0x1.d16ff4p+47f, 0x1.ccc87p+47f},
    {0x1.74d424p-3f, 0x1.7119b4p-3f},   {0x1.f587ccp+45f, 0x1.f083ep+45f},
    {0x1.17856cp-47f, 0x1.14b9d8p-47f}, {0x1.932a8cp-8f, 0x1.8f227p-8f},
    {0x1.8bfd0cp+54f, 0x1.88075p+54f},  {0x1.9d0214p-105f, 0x1.98e0c8p-105f},
    {0x1.9bd22cp+93f, 0x1.97b3e8p+93f}, {0x1.c41854p-107f, 0x1.bf92f8p-107f},
    {0x1.dfb12cp-58f, 0x1.dae528p-58f}, {0x1.5b439cp+22f, 0x1.57ca9cp+22f},
};

}  // namespace corpus
