/*
 * Starts a program in a forked child under a chosen fault and collects its exit code and output.
 * The Child constructor prepares arguments and descriptors and forks; Exec then applies the limits
 * and the user change on the child's side and replaces itself with the program. Wait alternates
 * between checking for the end and pumping output into the one shared outcome, which Reap
 * completes with the exit code. The folder and small-disk classes tie temporary places to an
 * object's life, and the remaining helpers build inputs for the analyzer or judge its results.
 */
#include "fault_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "analyzer/launch_token.h"
#include "display/screenshot.h"
#include "host_record_builder.h"
#include "pcx_rows.h"
#include "run.h"

extern char** environ;

namespace fault {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "OMBRAVEL_", 9) != 0) env.emplace_back(*e);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

// The pointers borrow the strings' own storage, so `strings` must outlive the result and stay
// unchanged. The closing null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads what is waiting on `fd` into `sink`; false once the other side has closed.
bool Drain(int fd, std::string& sink) {
  char buffer[65536];
  while (true) {
    // `fd` must be non-blocking; otherwise this read would hang once the waiting data is used up,
    // instead of failing with EAGAIN.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file, or EIO on a terminal whose program side has gone
  }
}

void NonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void Exec(const Launch& launch, char* const* argv, char* const* envp, int out_write,
                       int err_write, const char* terminal_name) {
  if (terminal_name != nullptr) {
    // Only a session leader without a controlling terminal can take one, so the new session has to
    // come before the open and the ioctl.
    setsid();
    const int tty = open(terminal_name, O_RDWR);  // becomes the controlling terminal
    if (tty < 0) _exit(126);
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    dup2(tty, STDERR_FILENO);
    if (tty > STDERR_FILENO) close(tty);
  } else {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, STDIN_FILENO);
    switch (launch.out) {
      case Output::Pipe:
        // The pipe ends are close-on-exec, but a descriptor made by dup2 is not. So the standard
        // streams survive execve while the original pipe ends vanish.
        dup2(out_write, STDOUT_FILENO);
        break;
      case Output::DevFull: {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        break;
      }
      case Output::Closed:
        close(STDOUT_FILENO);
        break;
      case Output::Terminal:
        break;
    }
    dup2(err_write, STDERR_FILENO);
  }
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (launch.file_size_limit >= 0) {
    // Zero is a real limit that lets no file grow, which is why "none" is negative. Pipes are not
    // subject to it, so the captured output is not cut.
    const auto limit = static_cast<rlim_t>(launch.file_size_limit);
    const rlimit size{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
  }
  if (launch.unprivileged) {
    // The order matters: groups first, then gid, then uid, because a process that has given up
    // root may no longer change its groups. Setting the real, effective and saved ids together
    // leaves no way back to root.
    if (setgroups(0, nullptr) != 0 ||
        setresgid(UnprivilegedGid, UnprivilegedGid, UnprivilegedGid) != 0 ||
        setresuid(UnprivilegedUid, UnprivilegedUid, UnprivilegedUid) != 0) {
      _exit(126);
    }
  }
  // The test's own signal settings are not the program's.
  sigset_t none;
  sigemptyset(&none);
  // The mask of blocked signals survives execve, so it has to be emptied here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(launch.program.c_str(), argv, envp);
  // Reached only when execve fails. Exit code 127 means the program did not start, 126 that its
  // setup failed; _exit keeps the copied stdio buffers of the test from being flushed twice.
  _exit(127);
}

}  // namespace

bool RunsAsRoot() {
  return geteuid() == 0;
}

Child::Child(const Launch& launch) : deadline_s_(launch.deadline_s) {
  // Everything that allocates is built before the fork, since allocating in the child between fork
  // and exec is not safe.
  std::vector<std::string> env_strings = Environment(launch.env);
  std::vector<std::string> argv_strings{launch.argv0.empty() ? launch.program : launch.argv0};
  argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> envp = Pointers(env_strings);
  std::vector<char*> argv = Pointers(argv_strings);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  std::string terminal_name;
  if (launch.out == Output::Terminal) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminal_name = ptsname(master_);
    // Keeping this side open preserves the terminal's settings after the program ends, and keeps
    // reads on the master from failing with EIO.
    terminal_ = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("cannot open " + terminal_name);
    const winsize size{25, 80, 0, 0};
    ioctl(terminal_, TIOCSWINSZ, &size);
    // Read before the fork, so the program cannot have changed anything yet.
    tcgetattr(terminal_, &initial_terminal_);
    NonBlocking(master_);
  } else {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    Exec(launch, argv.data(), envp.data(), out_pipe[1], err_pipe[1],
         terminal_name.empty() ? nullptr : terminal_name.c_str());
  }
  if (launch.out != Output::Terminal) {
    // While the parent held a write end, its reads would never reach end of file, and Wait would
    // use up its whole draining time.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    NonBlocking(out_fd_);
    NonBlocking(err_fd_);
  }
}

Child::~Child() {
  // After reaping, the pid may belong to another process, so it is signalled only while `ended_`
  // is false.
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  for (int fd : {out_fd_, err_fd_, master_, terminal_}) {
    if (fd >= 0) close(fd);
  }
}

bool Child::Reap(bool wait) {
  if (ended_) return true;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (got != pid_) return false;
  ended_ = true;
  // An exit with 2 gives 2; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
  outcome_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool Child::Running() {
  return !Reap(false);
}

void Child::Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    for (int fd : {out_fd_, err_fd_, master_}) {
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    // The 20 ms limit makes the loop notice a program that ends without writing. With no
    // descriptors left, this is just a short sleep.
    poll(fds.data(), fds.size(), 20);
    if (master_ >= 0) Drain(master_, outcome_.out);
    if (out_fd_ >= 0 && !Drain(out_fd_, outcome_.out)) {
      close(out_fd_);
      out_fd_ = -1;
    }
    if (err_fd_ >= 0 && !Drain(err_fd_, outcome_.err)) {
      close(err_fd_);
      err_fd_ = -1;
    }
    if (ended_ || !Running()) return;
  }
}

Outcome Child::Wait() {
  // The deadline counts from this call, not from the program's start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s_);
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      Reap(true);
      outcome_.timed_out = true;
      break;
    }
    Pump(100);
  }
  // What is left in the pipes; a program that the child started may hold them open a moment.
  const auto drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each pipe's descriptor becomes -1 at end of file, which ends the loop. With a terminal both
  // are -1 from the start, so the loop is skipped.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < drain_until) {
    Pump(50);
  }
  if (master_ >= 0) Drain(master_, outcome_.out);
  return outcome_;
}

Outcome Run(const Launch& launch) {
  Child child(launch);
  return child.Wait();
}

Folder::Folder(unsigned mode) {
  std::string pattern = "/tmp/ombravel-fault-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700; chmod then sets the exact mode, whatever the umask.
  chmod(path_.c_str(), static_cast<mode_t>(mode));
}

Folder::~Folder() {
  std::error_code ignored;
  // Entries that an unprivileged program left without write permission go all the same.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void Folder::GiveToUnprivileged(const std::string& entry) const {
  if (!RunsAsRoot()) return;
  const std::string path = entry.empty() ? path_ : *this / entry;
  // lchown changes a symbolic link itself, not the file it points to.
  if (lchown(path.c_str(), UnprivilegedUid, UnprivilegedGid) != 0) {
    throw std::runtime_error("cannot give " + path + " away");
  }
}

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(path_)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
constexpr size_t SmallDiskSize = 64 * 1024;
// The screenshot test deletes this file by its literal name to free the disk, so both must change
// together.
constexpr const char* FillerName = "filler";
}  // namespace

SmallDisk::SmallDisk(size_t room) : folder_(0777) {
  if (!RunsAsRoot()) {
    why_not_ = "a full file system is made as a small tmpfs, and only root may mount one";
    return;
  }
  // The mode is given again because the mounted root hides the folder's own.
  const std::string options = "size=" + std::to_string(SmallDiskSize) + ",mode=0777";
  if (mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  // A `room` of 16384 gives a filler of 65536 - 16384 = 49152 bytes. `room` must not exceed
  // SmallDiskSize, as the subtraction is unsigned.
  testing_support::WriteFile(folder_ / FillerName,
                             std::vector<unsigned char>(SmallDiskSize - room, 0x55));
  struct statvfs space {};
  // tmpfs hands out whole pages, so `room` must be a multiple of the page size. With 4096-byte
  // pages, a room of 1000 would leave nothing free and throw here.
  if (statvfs(folder_.path().c_str(), &space) != 0 ||
      space.f_bavail * space.f_bsize != static_cast<unsigned long>(room)) {
    throw std::runtime_error("the small disk does not have the room it should");
  }
}

SmallDisk::~SmallDisk() {
  // This runs before `folder_` is destroyed, so the folder is removed after the unmount.
  // MNT_DETACH works even while something still uses the mount.
  if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
}

std::vector<std::string> SmallDisk::Names() const {
  std::vector<std::string> names = folder_.Names();
  std::erase(names, std::string(FillerName));
  return names;
}

std::string CopyProgram(const std::string& name, const Folder& folder) {
  const std::string copy = folder / name;
  fs::copy_file(testing_support::Program(name), copy, fs::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return copy;
}

Launch Analyzer(const std::string& program, const std::string& shots, const std::string& record,
                const std::string& keys) {
  Launch launch;
  launch.program = program;
  // Only `program` is executed; no file has to exist at this path.
  launch.argv0 = shots + "/analyzer";
  launch.args = {std::string(LaunchToken)};
  launch.env = {
      {"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_HOST_BUFFER", record}, {"OMBRAVEL_KEYS", keys}};
  return launch;
}

bool IsWholeScreenshot(const std::vector<unsigned char>& file) {
  return file.size() >= PcxHeaderSize &&
         std::equal(PcxHeaderTemplate.begin(), PcxHeaderTemplate.end(), file.begin()) &&
         pcx_rows::Read(file).ok();
}

std::string WriteHostRecord(const std::string& path) {
  testing_support::host_record_builder::RecordContent record;
  record.scope = [](int i) {
    // Five whole cycles in 512 samples, with values from 28 to 228, so they fit a byte.
    const double phase = 2.0 * std::numbers::pi * 5.0 * i / 512.0;
    return static_cast<uint8_t>(128 + std::lrint(100.0 * std::sin(phase)));
  };
  record.spectrum = [](int i) {
    // Both tones make whole cycles, 37 and 150, in 1024 samples. Their amplitudes add up to at
    // most 110, which keeps the values between 18 and 238.
    const double t = 2.0 * std::numbers::pi * i / 1024.0;
    return static_cast<uint8_t>(128 +
                                std::lrint(80.0 * std::sin(37.0 * t) + 30.0 * std::sin(150.0 * t)));
  };
  testing_support::WriteFile(path, testing_support::host_record_builder::RecordOf(record));
  chmod(path.c_str(), 0644);
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line end still counts, while a final line end adds no empty line:
    // "a\r\nb" and "a\nb\n" both give "a" and "b".
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace fault
