/*
 * Parses the list of snapshots to take, and writes the screen as a palette PNG or as UTF-8 text.
 * The parser tests each path before it accepts the item, so a bad path shows up before that
 * snapshot is due. The writers that take a path share one sequence: Begin opens a fresh file in
 * the target's folder, the bytes go in, and Finish moves it into place or removes it. They ignore
 * failures midway because WholeFile remembers them and Finish reports them.
 */
#include "pc/machine/snapshot.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pc/bios/video_bios.h"
#include "pc/fonts/cp437.h"
#include "pc/machine/key_script.h"
#include "pc/runtime/whole_file.h"

namespace pc {
namespace {

bool ParseFrame(std::string_view text, int& frame) {
  return ParseWholeNumber(text, frame);
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What keeps a snapshot from being written at PATH, found without writing anything; empty when
// nothing does.
std::string SnapshotPathProblem(const std::string& path) {
  const std::string quoted = "'" + path + "'";
  // The comparison is exact, so "a.PNG" is refused.
  if (!EndsWith(path, ".png") && !EndsWith(path, ".txt"))
    return quoted + " must end in .png or .txt";
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (path.size() >= PATH_MAX) return quoted + " is longer than the system allows";
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "a.png" has an empty parent path, which access would not find.
  if (folder.empty()) folder = ".";
  if (access(folder.c_str(), W_OK) != 0) return "cannot write into the folder of " + quoted;
  struct stat info {};
  // stat follows links, so a link to a folder is refused too; a path that does not exist yet
  // passes.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return quoted + " is a folder";
  // pathconf gives -1 when there is no limit or it cannot tell; the length test is then skipped.
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t name_length = std::filesystem::path(path).filename().string().size();
  if (name_max > 0 && name_length > static_cast<size_t>(name_max)) {
    return "the name of " + quoted + " is longer than the file system allows (" +
           std::to_string(name_max) + " characters)";
  }
  return {};
}

// A snapshot is written whole or not at all (WholeFile): a write that fails (no room, a
// file-size limit) leaves PATH as it was.
struct SnapshotFile {
  WholeFile file;
  std::string path;
};

bool Begin(SnapshotFile& snapshot, const std::string& path) {
  snapshot.path = path;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!snapshot.file.Begin(folder.string())) return false;
  // Must come before Replace, while PATH still names the old file whose mode is copied.
  snapshot.file.KeepModeOf(path);
  return true;
}

bool Put(SnapshotFile& snapshot, const void* data, size_t length) {
  return snapshot.file.Put(data, length);
}

// Puts the fresh file in PATH's place, or removes it after a failure; false with the reason in
// `error` (and in errno).
bool Finish(SnapshotFile& snapshot, std::string& error) {
  if (snapshot.file.failure() == 0 && snapshot.file.Replace(snapshot.path)) return true;
  const int failure = snapshot.file.failure() != 0 ? snapshot.file.failure() : EIO;
  snapshot.file.Drop();
  error = "cannot write " + snapshot.path + ": " + std::strerror(failure);
  // Set last, because Drop and the building of the message may change errno.
  errno = failure;
  return false;
}

}  // namespace

bool ParseSnapshotList(std::string_view text, std::vector<SnapshotItem>& items,
                       std::string& error) {
  for (std::string_view item : ScriptItems(text)) {
    const size_t colon = item.find(':');
    SnapshotItem snapshot;
    const std::string_view when = colon == std::string_view::npos ? item : item.substr(0, colon);
    // Without a colon `when` is the whole item, so a bare "exit" ends in the error below. Frames
    // under 1 are refused, which keeps -1 from passing as ExitFrame.
    if (colon != std::string_view::npos && when == "exit") {
      snapshot.frame = ExitFrame;
    } else if (colon == std::string_view::npos || !ParseFrame(when, snapshot.frame) ||
               snapshot.frame < 1) {
      error = "item '" + std::string(item) + "' is not N:PATH or exit:PATH";
      return false;
    }
    // The first colon splits the item: "5:a:b.png" gives frame 5 and the path "a:b.png".
    snapshot.path = std::string(item.substr(colon + 1));
    error = SnapshotPathProblem(snapshot.path);
    if (!error.empty()) return false;
    items.push_back(std::move(snapshot));
  }
  return true;
}

bool WritePngSnapshot(const std::string& path, std::string& error) {
  // One picture is kept between calls and drawn anew by each, so calls must not overlap.
  static ScreenPicture picture;
  RenderScreen(picture);
  return WritePalettePng(path, picture.width, picture.height, picture.index.data(), error);
}

bool WritePngScreenFile(WholeFile& file) {
  static ScreenPicture picture;
  RenderScreen(picture);
  return WritePalettePngFile(file, picture.width, picture.height, picture.index.data());
}

bool WritePalettePng(const std::string& path, int width, int height, const uint8_t* index,
                     std::string& error) {
  SnapshotFile file;
  // This closes the file already; the Close inside Replace then just repeats the result.
  if (Begin(file, path)) WritePalettePngFile(file.file, width, height, index);
  return Finish(file, error);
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
  SnapshotFile file;
  if (Begin(file, path)) Put(file, text.data(), text.size());
  return Finish(file, error);
}

}  // namespace pc
