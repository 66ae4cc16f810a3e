// `ombravel render --strip` in tiles (a %d in the path, or --strip-tiles): one column a frame in
// tiles of at most 16,384 columns, numbered from 1, each saved when it is full; the names that
// the path makes, and the paths that are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "png_read.h"
#include "run.h"
#include "sound_files.h"

namespace {

using testing_support::FedProgram;
using testing_support::IndexedImage;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::ReadPalettePng;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr int StripHeight = 129;
constexpr int TileColumns = 16384;

RunResult Render(const std::vector<std::string>& args) {
  std::vector<std::string> all{"render"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(Program("ombravel"), all);
}

std::set<std::string> FilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// Strips put side by side, left to right.
IndexedImage SideBySide(const std::vector<IndexedImage>& tiles) {
  IndexedImage whole;
  whole.height = tiles.front().height;
  whole.palette = tiles.front().palette;
  for (const IndexedImage& tile : tiles) whole.width += tile.width;
  whole.index.resize(static_cast<size_t>(whole.width * whole.height));
  int x0 = 0;
  for (const IndexedImage& tile : tiles) {
    for (int y = 0; y < tile.height; ++y) {
      for (int x = 0; x < tile.width; ++x)
        whole.index[static_cast<size_t>(y * whole.width + x0 + x)] = tile.at(x, y);
    }
    x0 += tile.width;
  }
  return whole;
}

// 301 s of a repeating sweep are 18,060 frames: a full tile and one of the remaining 1,676
// columns, which side by side are the strip of one column a frame (here drawn with
// --strip-width of the run's frames); --strip-tiles names them after the path, with the same
// bytes. No line says that columns were merged: none were.
TEST(RenderStripTiles, SideBySideTheyAreTheStripOfAColumnAFrame) {
  TempDir dir;
  const std::vector<std::string> run = {"--source", "sweep:200:2500:7", "--seconds", "301"};
  const auto render = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = run;
    args.insert(args.end(), extra.begin(), extra.end());
    return Render(args);
  };
  const RunResult whole = render(
      {"--out", dir / "whole.png", "--strip", dir / "whole-strip.png", "--strip-width", "18060"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const RunResult numbered = render({"--out", dir / "a.png", "--strip", dir / "part%d.png"});
  ASSERT_EQ(numbered.exit_code, 0) << numbered.err;
  EXPECT_EQ(numbered.err, "");
  const RunResult named =
      render({"--out", dir / "b.png", "--strip", dir / "run.png", "--strip-tiles"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(FilesIn(dir),
            (std::set<std::string>{"whole.png", "whole-strip.png", "a.png", "part1.png",
                                   "part2.png", "b.png", "run-1.png", "run-2.png"}));

  const IndexedImage first = ReadPalettePng(dir / "part1.png");
  const IndexedImage last = ReadPalettePng(dir / "part2.png");
  EXPECT_EQ(first.width, TileColumns);
  EXPECT_EQ(last.width, 18060 - TileColumns);
  EXPECT_EQ(first.height, StripHeight);
  EXPECT_EQ(last.height, StripHeight);
  const IndexedImage reference = ReadPalettePng(dir / "whole-strip.png");
  const IndexedImage joined = SideBySide({first, last});
  ASSERT_EQ(joined.width, reference.width);
  EXPECT_TRUE(joined.index == reference.index);
  EXPECT_TRUE(joined.palette == reference.palette);
  // The sweep repeats every 7 s (420 frames): columns that differ, so that a tile out of place
  // or a column lost at the seam would show.
  std::set<std::vector<uint8_t>> columns;
  for (int x = 0; x < 420; ++x) {
    std::vector<uint8_t> column;
    for (int y = 0; y < StripHeight; ++y) column.push_back(first.at(x, y));
    columns.insert(column);
  }
  EXPECT_GT(columns.size(), 100u);
  EXPECT_TRUE(ReadFile(dir / "run-1.png") == ReadFile(dir / "part1.png"));
  EXPECT_TRUE(ReadFile(dir / "run-2.png") == ReadFile(dir / "part2.png"));
  EXPECT_TRUE(ReadFile(dir / "a.png") == ReadFile(dir / "whole.png"));
}

// The names that a path makes: %d the tile's number, %% a '%', --strip-tiles "-N" before the
// extension; a short run is one tile. A '%' is written %% in any strip's path.
TEST(RenderStripTiles, ThePathNamesTheTiles) {
  struct Case {
    std::string strip;
    bool tiles_option;
    std::string made;
  };
  const Case cases[] = {
      {"s-%d.png", false, "s-1.png"},
      {"%d.png", false, "1.png"},
      {"day-%d-left.png", false, "day-1-left.png"},
      {"100%%-%d.png", false, "100%-1.png"},
      {"run.png", true, "run-1.png"},
      {"Run.PNG", true, "Run-1.PNG"},
      {"v1.2.png", true, "v1.2-1.png"},
      {"x%d.png", true, "x1.png"},
      {"50%%.png", false, "50%.png"},
      {"50%%.png", true, "50%-1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strip);
    TempDir dir;
    std::vector<std::string> args = {"--source", "sine:500",    "--seconds", "0.5",
                                     "--out",    dir / "a.png", "--strip",   dir / c.strip};
    if (c.tiles_option) args.push_back("--strip-tiles");
    const RunResult r = Render(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"a.png", c.made}));
    EXPECT_EQ(ReadPalettePng(dir / c.made).width, 30);
  }
}

// Paths that make no tile names, and tiles that would be another output or the source: one
// line (a usage error: its line first), exit code 2, before the run, and no file made.
TEST(RenderStripTiles, PathsThatCannotBeTilesAreRefusedInOneLine) {
  TempDir dir;
  const std::string song = dir / "song-1.wav.png";
  // A recording under a picture's name: the source that a tile would replace.
  testing_support::WriteMonoWav(song, 8000, std::vector<short>(4000));
  std::filesystem::create_directory(dir / "t-1.png");
  const std::set<std::string> before = FilesIn(dir);
  const std::string out = dir / "a.png";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the first line, from its start
    bool usage;
  };
  const Case cases[] = {
      {"another directive",
       {"--strip", dir / "x%s.png"},
       "ombravel: --strip '" + dir / "x%s.png" +
           "' holds '%s': in the strip's path %d stands for a tile's number and %% for a '%'",
       true},
      {"a lone %",
       {"--strip", dir / "50%.png"},
       "ombravel: --strip '" + dir / "50%.png" + "' holds '%.'",
       true},
      {"a % at the end", {"--strip", dir / "x.png%"}, "ombravel: --strip '" + dir / "x.png%", true},
      {"%d twice",
       {"--strip", dir / "x%d-%d.png"},
       "ombravel: --strip '" + dir / "x%d-%d.png" +
           "' holds %d twice: a tile's number goes in one place",
       true},
      {"not a PNG", {"--strip", dir / "x-%d.pcx"}, "ombravel: --strip must end in .png", true},
      {"tiles and --strip-width",
       {"--strip", dir / "x-%d.png", "--strip-width", "100"},
       "ombravel: --strip-width draws the run in one strip of W columns; a strip in tiles",
       true},
      {"--strip-tiles and --strip-width",
       {"--strip", dir / "x.png", "--strip-tiles", "--strip-width", "100"},
       "ombravel: --strip-width draws the run in one strip of W columns; a strip in tiles",
       true},
      {"--strip-tiles without a strip",
       {"--strip-tiles"},
       "ombravel: --strip-tiles needs --strip PATH.png",
       true},
      {"the first tile is the picture",
       {"--strip", dir / "a%d.png", "--out", dir / "a1.png"},
       "ombravel: --strip '" + dir / "a%d.png" + "': its tile '" + dir / "a1.png" +
           "' and --out '" + dir / "a1.png" + "' name the same file",
       true},
      {"a later tile is the picture",
       {"--source", "sine:500", "--seconds", "300", "--strip", dir / "b-%d.png", "--out",
        dir / "b-2.png"},
       "ombravel: --strip '" + dir / "b-%d.png" + "': its tile '" + dir / "b-2.png" +
           "' and --out '" + dir / "b-2.png" + "' name the same file",
       true},
      {"a tile is the source",
       {"--source", "file:" + song, "--strip", dir / "song-%d.wav.png"},
       "ombravel: --strip '" + dir / "song-%d.wav.png" + "': its tile '" + song +
           "' is the source file; choose another name",
       true},
      {"a tile is a folder",
       {"--strip", dir / "t-%d.png"},
       "ombravel: cannot write '" + dir / "t-1.png" + "': it is a folder",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Render(args);
    EXPECT_EQ(r.exit_code, 2);
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first.substr(0, c.line.size()), c.line) << r.err;
    if (!c.usage) {
      EXPECT_EQ(r.err, first + "\n");
    }
    EXPECT_EQ(FilesIn(dir), before);
  }
}

// A stream of unknown length: its tiles are saved as the run goes, the first while the writer
// still holds the pipe open, the last (the rest) at the stream's end; they are the tiles that
// the same samples give from a file. 280 s of raw samples at the host's own rate are 16,800
// frames: a tile of 16,384 columns and one of 416. A Ctrl-C ends the render by SIGINT, saving
// nothing more: the full tile stays, whole.
TEST(RenderStripTiles, AStreamsTilesAreSavedAsTheRunGoes) {
  TempDir dir;
  std::vector<uint8_t> sound(5550 * 280);
  for (size_t n = 0; n < sound.size(); ++n) {
    const double t = static_cast<double>(n) / 5550.0;
    // A sweep from 300 Hz up by 40 Hz a second, from 300 Hz again every 50 s.
    const double phase = 300 * t + 20 * std::fmod(t, 50.0) * std::fmod(t, 50.0);
    sound[n] =
        static_cast<uint8_t>(std::lround(128 + 100 * std::cos(2 * std::numbers::pi * phase)));
  }
  testing_support::WriteFile(dir / "sound.raw", {sound.begin(), sound.end()});
  const RunResult file = Render({"--source", "raw:5550:u8:" + dir / "sound.raw", "--out",
                                 dir / "file.png", "--strip", dir / "file-%d.png"});
  ASSERT_EQ(file.exit_code, 0) << file.err;

  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "a Ctrl-C" : "the stream's end");
    TempDir out;
    FedProgram render(Program("ombravel"),
                      {"render", "--source", "raw:5550:u8:-", "--out", out / "stream.png",
                       "--strip", out / "stream-%d.png"},
                      dir / "err.txt");
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(60 * testing_support::SlowdownFactor());
    while (!std::filesystem::exists(out / "stream-1.png") &&
           std::chrono::steady_clock::now() < deadline && render.Running()) {
      if (written < sound.size()) {
        const ssize_t n = write(render.feed(), sound.data() + written, sound.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(written < sound.size() ? 1 : 20));
    }
    ASSERT_TRUE(std::filesystem::exists(out / "stream-1.png"))
        << "no tile while the stream is open";
    EXPECT_TRUE(render.Running());
    EXPECT_EQ(FilesIn(out), std::set<std::string>{"stream-1.png"});
    EXPECT_EQ(written, sound.size());
    if (interrupted) {
      render.Signal(SIGINT);
      EXPECT_EQ(render.Wait(60), 128 + SIGINT);
      EXPECT_EQ(FilesIn(out), std::set<std::string>{"stream-1.png"});
      EXPECT_TRUE(ReadFile(out / "stream-1.png") == ReadFile(dir / "file-1.png"));
      continue;
    }
    render.CloseFeed();
    EXPECT_EQ(render.Wait(60), 0);
    const std::vector<unsigned char> err = ReadFile(dir / "err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()), "");
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"stream-1.png", "stream-2.png", "stream.png"}));
    EXPECT_EQ(ReadPalettePng(out / "stream-1.png").width, TileColumns);
    EXPECT_EQ(ReadPalettePng(out / "stream-2.png").width, 16800 - TileColumns);
    EXPECT_TRUE(ReadFile(out / "stream-1.png") == ReadFile(dir / "file-1.png"));
    EXPECT_TRUE(ReadFile(out / "stream-2.png") == ReadFile(dir / "file-2.png"));
    EXPECT_TRUE(ReadFile(out / "stream.png") == ReadFile(dir / "file.png"));
  }
}

// A tile that cannot be saved whole (a file-size limit below its size) ends the render when it
// is due, in one line; nothing of it stays behind, and nothing after it is made.
TEST(RenderStripTiles, ATileThatCannotBeSavedEndsTheRunInOneLine) {
  TempDir dir;
  // Noise: a full tile is some 1.5 MB, above the limit of 200 kB; the picture is below it.
  const RunResult r = RunProgram(
      "/bin/sh", {"-c", "cd '" + dir.path().string() + "' && ulimit -f 400 && exec " +
                            testing_support::ShellProgram("ombravel") +
                            " render --source noise --seconds 300 --out a.png --strip n-%d.png"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.err.rfind("ombravel: cannot write 'n-1.png': ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_TRUE(FilesIn(dir).empty());
}

}  // namespace
