// Files written whole or not at all, for everything the programs save (snapshots, screenshots,
// the render's outputs). The bytes go into a fresh hidden file beside the final name, which
// gets the name in one step only once every byte is written and the file is closed; a write
// that fails (no room, a file-size limit) leaves no partial file. A process killed meanwhile
// leaves at most the one hidden file (named ".ombravel-XXXXXX").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace pc {

class WholeFile {
 public:
  WholeFile() = default;
  // Removes the fresh file unless it has been given its name.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Creates the fresh file in `folder` (empty: the current folder), with the mode that a new
  // file of the user's gets (0666 less the umask); false with failure() set.
  bool Begin(const std::string& folder);
  // Gives the fresh file the mode of the regular file `path` when there is one (a file that
  // is replaced keeps its mode).
  void KeepModeOf(const std::string& path);
  // Appends bytes; after a failure nothing more is written and false is returned.
  bool Put(const void* data, size_t length);
  // Marks the file as not whole (the bytes that were to come could not be made), unless a
  // failure is already known; nothing more is written.
  void Fail(int error_number) {
    if (failure_ == 0) failure_ = error_number;
  }
  // Closes the fresh file: true when every byte is in it.
  bool Close();
  // Closes it and puts it in the place of `path`, replacing whatever file bore that name (a
  // link of that name is replaced, not followed).
  bool Replace(const std::string& path);
  // Closes it and gives it the name `path` only if nothing at all bears that name yet (a file
  // of any kind or mode, a link, a folder). False with errno EEXIST, failure() still 0 and the
  // fresh file kept, when something does (another name may be tried); false with failure()
  // set when the file could not be written or named.
  bool TakeName(const std::string& path);
  // Removes the fresh file.
  void Drop();

  // errno of the first thing that went wrong; 0 while all is well.
  int failure() const { return failure_; }
  // The fresh file, while it exists.
  const std::string& fresh() const { return fresh_; }

 private:
  std::string fresh_;
  int fd_ = -1;
  int failure_ = 0;
};

}  // namespace pc
