// F11 in the real analyzer, run as a user would: a copy of the program in a folder of its own
// (so the screenshots land beside it), a fixed host record, scripted keys. The files are read
// back by Pillow and by our own strict reader and compared with the snapshot of the same
// frame; the choice of the name and the care for what already lies in the folder are tried
// with files of every kind, as an ordinary user (root may write read-only files, so as root
// the program runs under the unprivileged uid 65534).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "analyzer/launch_token.h"
#include "analyzer_test_util.h"
#include "display/screenshot.h"
#include "layout_palette.h"
#include "pcx_rows.h"
#include "png_read.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_support::RunResult;

constexpr uid_t UnprivilegedUid = 65534;
constexpr gid_t UnprivilegedGid = 65534;
constexpr mode_t UsualUmask = 022;

bool RunsAsRoot() {
  return geteuid() == 0;
}

// Gives an entry to the user the analyzer runs as.
void GiveToHelper(const std::string& path) {
  if (RunsAsRoot()) {
    ASSERT_EQ(lchown(path.c_str(), UnprivilegedUid, UnprivilegedGid), 0) << path;
  }
}

// Whether everyone may pass through every folder on the way to `path`.
bool Traversable(const fs::path& path) {
  std::error_code error;
  fs::path walked;
  for (const fs::path& part : fs::canonical(path, error)) {
    walked /= part;
    struct stat info {};
    if (stat(walked.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return !error;
}

// A fresh folder that the unprivileged user may write into, removed at the end.
class OpenFolder {
 public:
  OpenFolder() {
    for (const fs::path& base : {fs::temp_directory_path(), fs::path("/tmp")}) {
      if (!Traversable(base)) continue;
      std::string pattern = (base / "ombravel-shot-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) continue;
      path_ = pattern;
      chmod(path_.c_str(), 0777);
      return;
    }
    throw std::runtime_error("no temporary folder that everyone may pass through");
  }
  ~OpenFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A host record that never changes: a scope sine of 5 periods in the ring and a spectrum of two
// tones, so the panels show a trace, bars and waterfall greys.
Bytes StaticHostRecord() {
  analyzer_test::RecordContent record;
  record.scope = [](int i) {
    const long double phase = 2.0L * std::numbers::pi_v<long double> * 5.0L * i / 512.0L;
    return static_cast<uint8_t>(128 + std::lrint(100.0L * std::sin(phase)));
  };
  record.spectrum = [](int i) {
    const long double t = 2.0L * std::numbers::pi_v<long double> * i / 1024.0L;
    const long double v = 80.0L * std::sin(37.0L * t) + 30.0L * std::sin(150.0L * t);
    return static_cast<uint8_t>(128 + std::lrint(v));
  };
  return analyzer_test::RecordOf(record);
}

std::string Name(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "OMBRA%03d.PCX", number);
  return name;
}

// --- what lies in the folder -------------------------------------------------------------

struct EntryState {
  char type = '?';  // f file, l symbolic link, p FIFO, d folder
  mode_t mode = 0;  // permission bits (not for links)
  Bytes content;    // of files
  std::string link;
  bool operator==(const EntryState&) const = default;
};

// Reads a file whatever its mode: a write-only file is made readable for the moment.
Bytes ReadAnyway(const std::string& path, mode_t mode) {
  const bool unreadable = access(path.c_str(), R_OK) != 0;
  if (unreadable) chmod(path.c_str(), mode | S_IRUSR);
  Bytes content;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    uint8_t buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      content.insert(content.end(), buffer, buffer + n);
    }
    close(fd);
  }
  if (unreadable) chmod(path.c_str(), mode);
  return content;
}

std::map<std::string, EntryState> FolderState(const fs::path& folder) {
  std::map<std::string, EntryState> state;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    EntryState e;
    e.mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
      e.type = 'l';
      e.mode = 0;
      e.link = fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      e.type = 'f';
      e.content = ReadAnyway(path, e.mode);
    } else if (S_ISFIFO(info.st_mode)) {
      e.type = 'p';
    } else if (S_ISDIR(info.st_mode)) {
      e.type = 'd';
    }
    state[fs::relative(entry.path(), folder).string()] = e;
  }
  return state;
}

// Whether `file` is a whole screenshot: our header, 480 rows that our strict reader accepts,
// and nothing after them.
::testing::AssertionResult IsWholeScreenshot(const Bytes& file) {
  if (file.size() < PcxHeaderSize ||
      !std::equal(PcxHeaderTemplate.begin(), PcxHeaderTemplate.end(), file.begin())) {
    return ::testing::AssertionFailure() << "no screenshot header (" << file.size() << " bytes)";
  }
  const pcx_rows::Picture picture = pcx_rows::Read(file);
  if (!picture.ok()) return ::testing::AssertionFailure() << picture.error;
  return ::testing::AssertionSuccess();
}

// --- the analyzer copy ------------------------------------------------------------------

// Copies the analyzer into `folder`, so that the folder is the program's own.
std::string CopyAnalyzer(const OpenFolder& folder) {
  const std::string copy = folder / "analyzer";
  fs::copy_file(testing_support::Program("analyzer"), copy);
  chmod(copy.c_str(), 0755);
  return copy;
}

// Runs the copy interactively with `keys` (and `snapshots`) under `mask`; as root, as the
// unprivileged user.
RunResult RunCopy(const std::string& analyzer, const std::string& record, const std::string& keys,
                  const std::string& snapshots, mode_t mask) {
  std::map<std::string, std::string> env = {
      {"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_HOST_BUFFER", record}, {"OMBRAVEL_KEYS", keys}};
  if (!snapshots.empty()) env["OMBRAVEL_SNAPSHOT"] = snapshots;
  std::string program = analyzer;
  std::vector<std::string> args = {std::string(LaunchToken)};
  if (RunsAsRoot()) {
    program = "/usr/bin/setpriv";
    args = {"--reuid=" + std::to_string(UnprivilegedUid),
            "--regid=" + std::to_string(UnprivilegedGid), "--clear-groups", analyzer,
            std::string(LaunchToken)};
  }
  const mode_t previous = umask(mask);
  RunResult result = testing_support::RunProgram(program, args, env);
  umask(previous);
  return result;
}

class ScreenshotRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    analyzer_ = CopyAnalyzer(folder_);
    record_ = folder_ / "host.rec";
    testing_support::WriteFile(record_, StaticHostRecord());
    chmod(record_.c_str(), 0644);
  }

  RunResult Run(const std::string& keys, const std::string& snapshots = "") {
    return RunCopy(analyzer_, record_, keys, snapshots, UsualUmask);
  }

  // Names of the screenshot series in the folder.
  std::set<std::string> Screenshots() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("OMBRA", 0) == 0) names.insert(name);
    }
    return names;
  }

  OpenFolder folder_;
  std::string analyzer_;
  std::string record_;
};

// --- the picture -------------------------------------------------------------------------

constexpr int ShotFrame = 5;

// The python3 that has Pillow's PCX reader, or empty.
std::string PythonWithPillow() {
  std::vector<std::string> candidates = {"/usr/bin/python3"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (!folder.empty()) candidates.push_back(folder + "/python3");
    }
  }
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) != 0) continue;
    if (testing_support::RunProgram(candidate, {"-c", "import PIL.PcxImagePlugin"}).exit_code ==
        0) {
      return candidate;
    }
  }
  return {};
}

TEST_F(ScreenshotRunTest, PillowReadsTheSnapshotOfTheSameFrame) {
  const std::string python = PythonWithPillow();
  if (python.empty()) GTEST_SKIP() << "no python3 with Pillow";
  const std::string png = folder_ / "frame.png";
  const std::string frame = std::to_string(ShotFrame);
  const RunResult run = Run(frame + ":F11 " + frame + ":Esc", frame + ":" + png);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Screenshots(), std::set<std::string>{"OMBRA001.PCX"});

  const std::string raw = folder_ / "decoded.raw";
  const RunResult decode = testing_support::RunProgram(
      python, {std::string(OMBRAVEL_SOURCE_DIR) + "/tests/support/pcx_decode.py",
               folder_ / "OMBRA001.PCX", raw});
  ASSERT_EQ(decode.exit_code, 0) << decode.err;
  std::istringstream lines(decode.out);
  std::string mode;
  int width = 0, height = 0;
  lines >> mode >> width >> height;
  EXPECT_EQ(mode, "P");
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  std::vector<int> palette;
  for (int v = 0; lines >> v;) palette.push_back(v);
  ASSERT_GE(palette.size(), 48u);
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const testing_support::Rgb6& colour = testing_support::LayoutPalette[i];
    const int components[3] = {colour.red, colour.green, colour.blue};
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(palette[3 * i + c], components[c] * 4);
  }

  const testing_support::IndexedImage shown = testing_support::ReadPalettePng(png);
  const Bytes decoded = testing_support::ReadFile(raw);
  ASSERT_EQ(decoded.size(), 640u * 480u);
  ASSERT_EQ(shown.index.size(), decoded.size());
  // The screen of that frame is no plain picture: frames, trace, bars and greys.
  EXPECT_GE(std::set<uint8_t>(shown.index.begin(), shown.index.end()).size(), 8u);
  size_t differing = 0;
  for (size_t i = 0; i < decoded.size(); ++i) differing += decoded[i] != shown.index[i];
  EXPECT_EQ(differing, 0u);
}

TEST_F(ScreenshotRunTest, RowsOfTheRealScreen) {
  const std::string png = folder_ / "frame.png";
  const std::string frame = std::to_string(ShotFrame);
  const RunResult run = Run(frame + ":F11 " + frame + ":Esc", frame + ":" + png);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Bytes file = testing_support::ReadFile(folder_ / "OMBRA001.PCX");
  ASSERT_TRUE(IsWholeScreenshot(file));
  const pcx_rows::Picture picture = pcx_rows::Read(file);
  ASSERT_EQ(picture.row_lengths.size(), 480u);
  size_t total = PcxHeaderSize;
  for (size_t length : picture.row_lengths) {
    EXPECT_LE(length, 640u);
    total += length;
  }
  EXPECT_EQ(file.size(), total);
  // Row 0 is colour 11 (1011b) from end to end: planes 0, 1 and 3 all ones, plane 2 all zeros.
  const Bytes row0 = {0xFF, 0xFF, 0xD1, 0xFF, 0xFF, 0xFF, 0xD1, 0xFF,
                      0xFF, 0x00, 0xD1, 0x00, 0xFF, 0xFF, 0xD1, 0xFF};
  EXPECT_EQ(picture.encoded_rows.at(0), row0);
  const testing_support::IndexedImage shown = testing_support::ReadPalettePng(png);
  size_t differing = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) differing += picture.at(x, y) != shown.at(x, y);
  }
  EXPECT_EQ(differing, 0u);
}

// --- the keyboard ------------------------------------------------------------------------

TEST_F(ScreenshotRunTest, KeysThatSave) {
  struct Case {
    const char* keys;
    std::set<std::string> saved;
  };
  const Case cases[] = {
      {"2:F11 2:Esc", {"OMBRA001.PCX"}},
      {"2:Shift+F11 2:Esc", {}},
      // Down leaves its scan code for the next cycle's read, so F11 waits one cycle more and
      // is seen in two.
      {"2:Down 2:F11 2:Esc", {"OMBRA001.PCX", "OMBRA002.PCX"}},
      // Each save looks for its name afresh.
      {"2:F11 4:F11 4:Esc", {"OMBRA001.PCX", "OMBRA002.PCX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    for (const std::string& name : Screenshots()) fs::remove(folder_ / name);
    const RunResult run = Run(c.keys);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Screenshots(), c.saved);
    for (const std::string& name : Screenshots()) {
      EXPECT_TRUE(IsWholeScreenshot(testing_support::ReadFile(folder_ / name))) << name;
    }
  }
}

// --- the folder --------------------------------------------------------------------------

enum class Kind {
  File,       // the user's own file, 0644
  ReadOnly,   // 0444
  WriteOnly,  // 0222: does not open for reading and writing, but may be written
  Link,       // symbolic link to `target`
  Fifo,       // 0222, with a reader held open by the test
  LoneFifo,   // 0222, without a reader: opening it to write must not wait for one
};

struct Entry {
  std::string name;  // relative to the folder
  Kind kind = Kind::File;
  std::string target = {};  // of a link
};

// Whatever already bears a name of the series keeps it, untouched: the save takes the next
// name that nothing bears.
struct FolderCase {
  const char* name;
  std::vector<Entry> entries;
  std::set<std::string> created;  // new entries after one F11
  mode_t mask = UsualUmask;
};

std::vector<Entry> Series(int first, int last, Kind kind = Kind::File) {
  std::vector<Entry> entries;
  for (int n = first; n <= last; ++n) entries.push_back({Name(n), kind, {}});
  return entries;
}

std::vector<FolderCase> FolderCases() {
  return {
      {"no screenshots yet", {}, {"OMBRA001.PCX"}},
      {"001 to 009", Series(1, 9), {"OMBRA010.PCX"}},
      {"001 and 003", {{Name(1)}, {Name(3)}}, {"OMBRA002.PCX"}},
      // The number after 999 has ':' for its first digit: no name, no file.
      {"001 to 999", Series(1, 999), {}},
      {"read-only 001", {{Name(1), Kind::ReadOnly}}, {"OMBRA002.PCX"}},
      {"001, read-only 002", {{Name(1)}, {Name(2), Kind::ReadOnly}}, {"OMBRA003.PCX"}},
      {"write-only 001", {{Name(1), Kind::WriteOnly}}, {"OMBRA002.PCX"}},
      {"001 dangling link into another folder",
       {{Name(1), Kind::Link, "elsewhere/target.pcx"}},
       {"OMBRA002.PCX"}},
      {"001 link to a writable file",
       {{"elsewhere/kept.pcx"}, {Name(1), Kind::Link, "elsewhere/kept.pcx"}},
       {"OMBRA002.PCX"}},
      {"001 link to a read-only file",
       {{"elsewhere/kept.pcx", Kind::ReadOnly}, {Name(1), Kind::Link, "elsewhere/kept.pcx"}},
       {"OMBRA002.PCX"}},
      {"write-only FIFO 001 with a reader", {{Name(1), Kind::Fifo}}, {"OMBRA002.PCX"}},
      {"write-only FIFO 001 without a reader", {{Name(1), Kind::LoneFifo}}, {"OMBRA002.PCX"}},
      {"umask 077", {}, {"OMBRA001.PCX"}, 077},
      {"umask 027", {}, {"OMBRA001.PCX"}, 027},
      {"umask 002", {}, {"OMBRA001.PCX"}, 002},
      {"umask 000", {}, {"OMBRA001.PCX"}, 000},
  };
}

// Makes the entries of one case; returns the read end of a FIFO, or -1.
int MakeEntries(const OpenFolder& folder, const std::vector<Entry>& entries) {
  int reader = -1;
  for (const Entry& e : entries) {
    const std::string path = folder / e.name;
    // A write-only file is longer than any screenshot, so that a screenshot written over it
    // would show.
    std::string text = "kept: " + e.name;
    if (e.kind == Kind::WriteOnly) text.resize(PcxHeaderSize + 480 * 640 + 1000, '#');
    switch (e.kind) {
      case Kind::File:
      case Kind::ReadOnly:
      case Kind::WriteOnly:
        testing_support::WriteFile(path, Bytes(text.begin(), text.end()));
        chmod(path.c_str(), e.kind == Kind::File ? 0644 : e.kind == Kind::ReadOnly ? 0444 : 0222);
        break;
      case Kind::Link:
        // Absolute, so that the link points into the other folder from wherever it is read.
        fs::create_symlink(folder / e.target, path);
        break;
      case Kind::Fifo:
      case Kind::LoneFifo:
        mkfifo(path.c_str(), 0644);
        if (e.kind == Kind::Fifo) reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        chmod(path.c_str(), 0222);
        break;
    }
    GiveToHelper(path);
  }
  return reader;
}

TEST_F(ScreenshotRunTest, FolderContents) {
  for (const FolderCase& c : FolderCases()) {
    SCOPED_TRACE(c.name);
    OpenFolder folder;
    const std::string analyzer = CopyAnalyzer(folder);
    fs::create_directory(folder / "elsewhere");
    chmod((folder / "elsewhere").c_str(), 0755);
    GiveToHelper(folder / "elsewhere");
    const int reader = MakeEntries(folder, c.entries);
    const std::map<std::string, EntryState> before = FolderState(folder.path());

    const RunResult run = RunCopy(analyzer, record_, "2:F11 2:Esc", "", c.mask);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::map<std::string, EntryState> after = FolderState(folder.path());
    std::set<std::string> created;
    for (const auto& [name, state] : after) {
      if (!before.contains(name)) created.insert(name);
    }
    EXPECT_EQ(created, c.created);
    for (const std::string& name : created) {
      SCOPED_TRACE(name);
      const EntryState& e = after.at(name);
      EXPECT_EQ(e.type, 'f');
      EXPECT_EQ(e.mode, 0666 & ~c.mask);
      EXPECT_TRUE(IsWholeScreenshot(e.content));
    }
    for (const auto& [name, state] : before) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(after.contains(name));
      EXPECT_TRUE(after.at(name) == state) << "changed";
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    }
  }
}

}  // namespace
