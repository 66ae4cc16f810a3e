/*
 * Starts child processes with posix_spawn and gives tests their output, exit code or input pipe,
 * next to small file and folder helpers. Both ways of starting build the argument and environment
 * arrays in ChildWords, which passes the words through EmulatedArgv, so an emulator is added in
 * one place. RunProgram handles a child from start to end in one call. FedProgram keeps the pid,
 * pipe and exit status between calls, and its methods learn through Running whether the child has
 * ended.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "child_emulator.h"
#include "shell.h"

extern char** environ;

namespace testing_support {

namespace {

// The ELF machine of an executable file, or 0 when it is none.
uint16_t ElfMachine(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char header[20] = {};
  // The machine field is the two bytes at offsets 18 and 19, so 20 bytes are enough; a shorter or
  // unreadable file gives 0.
  if (!f.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return 0;
  // The low byte comes first: B7 00 gives 0x00B7.
  return static_cast<uint16_t>(header[18] | (header[19] << 8));  // little-endian machines
}

// A program of the machine that this build targets (the test's own; under qemu-user
// /proc/self/exe is the emulated program).
bool OfTheBuildsMachine(const std::string& path) {
  // Read once, at the first call. If it cannot be read, own is 0 and no program matches, so two
  // failed reads never count as the same machine.
  static const uint16_t own = ElfMachine("/proc/self/exe");
  return own != 0 && ElfMachine(path) == own;
}

}  // namespace

std::vector<std::string> EmulatedArgv(const std::vector<std::string>& argv) {
  if (ChildEmulator().empty() || argv.empty()) return argv;
  for (size_t i = 0; i < argv.size(); ++i) {
    // Options and tools of another machine are passed over: for `setpriv --option program` the
    // emulator's words land between the option and the program. Only the first match is wrapped,
    // because the loop returns there.
    if (!OfTheBuildsMachine(argv[i])) continue;
    std::vector<std::string> out(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(i));
    out.insert(out.end(), ChildEmulator().begin(), ChildEmulator().end());
    out.insert(out.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
    return out;
  }
  return argv;
}

std::string ShellProgram(const std::string& name) {
  std::string words;
  for (const std::string& word : EmulatedArgv({Program(name)})) {
    // Each word is quoted on its own and the blanks between stay outside the quotes, so a path
    // with a space remains one word.
    words += (words.empty() ? "" : " ") + ShellQuoted(word);
  }
  return words;
}

int SlowdownFactor() {
  return ChildEmulator().empty() ? 1 : 5;
}

std::string Program(const std::string& name) {
  return std::string(OMBRAVEL_BIN_DIR) + "/" + name;
}

namespace {

// What a started program gets: the test's environment without its OMBRAVEL_ settings, plus
// `env`; and its argument words, through the emulator when there is one. `Pointers` gives the
// null-ended arrays that posix_spawn takes (valid while the words live).
struct ChildWords {
  // envp and argv point into these strings, so the two string vectors must not change once the
  // pointers are taken. Copying is deleted because a copy's pointers would still lead to the
  // original's strings.
  std::vector<std::string> env_strings;
  std::vector<std::string> argv_strings;
  std::vector<char*> envp;
  std::vector<char*> argv;

  ChildWords(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "OMBRAVEL_", 9) != 0) env_strings.emplace_back(*e);
    }
    // Added after the filter above, so an OMBRAVEL_ setting that the test passes on purpose does
    // reach the program.
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // Must come before the pointers are taken, since it replaces the strings. Afterwards the first
    // word is the file to execute: the emulator if one was put in front, else the program.
    argv_strings = EmulatedArgv(argv_strings);
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  ChildWords(const ChildWords&) = delete;
  ChildWords& operator=(const ChildWords&) = delete;
};

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  ChildWords words(program, args, env);
  const std::string executed = words.argv_strings.front();

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = 0;
  int rc =
      posix_spawn(&pid, executed.c_str(), &actions, nullptr, words.argv.data(), words.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the test holds its own copies of the writing ends, the reads below would never see the
  // end of the output, even after the child has exited.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  RunResult result;
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  // A program that never ends is a failure, not a hang: it is killed after the deadline.
  const int DeadlineMs = 120000 * SlowdownFactor();
  int waited_ms = 0;
  bool killed = false;
  while (open_count > 0) {
    const int ready = poll(fds, 2, 1000);
    if (ready < 0) break;
    if (ready == 0) {
      waited_ms += 1000;
      if (waited_ms >= DeadlineMs && !killed) {
        // The loop goes on after the kill, so that what is still in the pipes is read up to their
        // end.
        kill(pid, SIGKILL);
        killed = true;
      }
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed writing end may show as POLLHUP without POLLIN, so any event leads to a read,
      // which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  // Comes after the reading, because a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (killed)
    result.err += "\n[killed: still running after " + std::to_string(DeadlineMs / 1000) + " s]\n";
  return result;
}

FedProgram::FedProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& err_path, const std::map<std::string, std::string>& env) {
  ChildWords words(program, args, env);

  int pipe_ends[2];
  // Close-on-exec keeps the child from inheriting the writing end, with which its own input would
  // never end after CloseFeed. The copy that dup2 makes as descriptor 0 does not carry the flag
  // and stays open.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, words.argv_strings.front().c_str(), &actions, nullptr,
                             words.argv.data(), words.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[0]);
  if (rc != 0) {
    close(pipe_ends[1]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  pid_ = pid;
  feed_ = pipe_ends[1];
  // Set on the writing end alone; the child's reads from its end still block as usual.
  fcntl(feed_, F_SETFL, fcntl(feed_, F_GETFL) | O_NONBLOCK);
}

FedProgram::~FedProgram() {
  // A child still running gets no time to react to the end of its input: it is killed at once,
  // then waited for so that no zombie stays behind.
  CloseFeed();
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void FedProgram::CloseFeed() {
  if (feed_ >= 0) close(feed_);
  // The -1 makes a second call harmless, such as the destructor's after a test has closed the feed
  // itself.
  feed_ = -1;
}

size_t FedProgram::Queued() const {
  int queued = 0;
  // FIONREAD counts the unread bytes in the pipe. A closed feed or a failed call also gives 0.
  if (feed_ < 0 || ioctl(feed_, FIONREAD, &queued) != 0) return 0;
  return static_cast<size_t>(queued);
}

bool FedProgram::Running() {
  // A child's status can be collected only once, so ended_ records it and later calls leave
  // status_ alone. With WNOHANG, waitpid returns 0 while the child runs.
  if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

int FedProgram::Wait(int seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds * SlowdownFactor());
  // Asks every 20 ms; Wait(10) allows 10 s natively and 50 s under an emulator.
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (Running()) {
    // The killed child is not collected here; the next Running or the destructor does that.
    kill(pid_, SIGKILL);
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void FedProgram::Signal(int signal_number) const {
  // Once the child has been collected, the system may give its pid to another process, so nothing
  // is sent.
  if (!ended_) kill(pid_, signal_number);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombravel-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there instead of throwing them out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take the bytes unformatted, so whitespace is kept; an empty file gives
  // an empty vector.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
