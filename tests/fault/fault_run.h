// Runs the real programs under the faults that a user's machine can have: a file-size limit,
// another user, a standard output that is full or closed, a terminal, and a deadline that
// turns a hang into a failure.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace fault {

// Where the program's standard output goes.
enum class Output {
  Pipe,      // read by the test
  DevFull,   // /dev/full: every write fails with "No space left on device"
  Closed,    // not open at all (`program >&-`)
  Terminal,  // a pseudo-terminal of 80 × 25, which is also standard input and standard error
};

struct Launch {
  std::string program;  // the file executed
  std::string argv0;    // argv[0]; empty: `program`
  std::vector<std::string> args;
  // Added to the test's own environment, from which every OMBRAVEL_ variable is removed.
  std::map<std::string, std::string> env;
  Output out = Output::Pipe;
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1: none
  bool unprivileged = false;       // run as uid and gid 65534 (only possible as root)
  int deadline_s = 60;             // then it is killed and counts as hanging
};

struct Outcome {
  int exit_code = -1;      // the exit code, or 128 + the number of the signal that ended it
  bool timed_out = false;  // still running at the deadline, killed
  std::string out;         // standard output (with a terminal: everything the terminal got)
  std::string err;         // standard error (empty with a terminal)
};

// A started program, for tests that act while it runs.
class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The terminal's own side (valid with Output::Terminal while the object lives): its settings
  // are the ones the program left.
  int terminal() const { return terminal_; }
  // The terminal's settings before the program started, to compare with what it leaves.
  const termios& initial_terminal() const { return initial_terminal_; }
  // Reads what the program wrote for up to `ms` milliseconds or until it ended.
  void Pump(int ms);
  bool Running();
  // Waits until it ends (killing it at the deadline) and returns what it did.
  Outcome Wait();

 private:
  bool Reap(bool wait);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int master_ = -1;
  int terminal_ = -1;
  termios initial_terminal_{};
  int deadline_s_ = 60;
  bool ended_ = false;
  Outcome outcome_;
};

Outcome Run(const Launch& launch);

bool RunsAsRoot();
inline constexpr uid_t UnprivilegedUid = 65534;
inline constexpr gid_t UnprivilegedGid = 65534;

// A fresh folder under /tmp that every user may pass through (mode `mode`), removed with
// everything in it when the object dies. As root it can be given to the unprivileged user.
class Folder {
 public:
  explicit Folder(unsigned mode = 0755);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Gives the folder (or an entry in it) to the user that unprivileged programs run as.
  void GiveToUnprivileged(const std::string& entry = "") const;
  // The names of the entries in it, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// A file system of its own with only `room` bytes left (a small tmpfs mounted at a fresh folder,
// most of it taken by a filler file), unmounted when the object dies. Only root may mount one:
// without it, or where mounting is not allowed, `why_not` says so.
class SmallDisk {
 public:
  explicit SmallDisk(size_t room);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return folder_.path(); }
  std::string operator/(const std::string& name) const { return folder_ / name; }
  // The entries on it besides the filler.
  std::vector<std::string> Names() const;

 private:
  Folder folder_;
  bool mounted_ = false;
  std::string why_not_;
};

// Copies a built program into `folder`, so that an unprivileged user may run it whatever the
// mode of the build folder; returns the copy's path.
std::string CopyProgram(const std::string& name, const Folder& folder);

// The analyzer (the file `program`) in its interactive mode, headless, on the host record
// `record`, with the key script `keys`; its argv[0] names the folder `shots`, so that its
// screenshots land there.
Launch Analyzer(const std::string& program, const std::string& shots, const std::string& record,
                const std::string& keys);

// Whether `file` is a whole screenshot: the header, then 480 rows that a strict reader takes,
// and nothing after them.
bool IsWholeScreenshot(const std::vector<unsigned char>& file);

// Writes a host record (1541 bytes: a sine in the scope ring, two tones in the spectrum ring)
// readable by everyone; returns its path.
std::string WriteHostRecord(const std::string& path);

// The lines of `text` without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace fault
