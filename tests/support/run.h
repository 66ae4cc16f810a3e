// Helpers for tests that run the real programs as a user would.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exit_code = -1;  // the program's exit code, or 128 + signal number
  std::string out;     // everything it wrote to stdout
  std::string err;     // everything it wrote to stderr
};

// Path of a built program (analyzer, freqmeter, ombravel) in the build's bin folder.
std::string Program(const std::string& name);

// The command that runs `argv` (argv[0] the file to execute) in this build: itself natively;
// in a cross build tested under an emulator, a program of the build's own machine goes
// through the emulator, also where a tool of the host (setpriv, env) is to start it: the
// emulator's words are put before the first argument that is such a program.
std::vector<std::string> EmulatedArgv(const std::vector<std::string>& argv);

// A built program (as Program(name)) as words for a shell command line, quoted: in an emulated
// cross build with the emulator's words in front.
std::string ShellProgram(const std::string& name);

// How much longer than natively the programs may take: 5 times under an emulator.
int SlowdownFactor();

// Runs `program` with `args`; the environment is the test's own with every OMBRAVEL_ variable
// removed, then `env` added. Standard input is /dev/null. Waits for the end; a program still
// running after two minutes (times SlowdownFactor()) is killed (exit code 137, a note on err).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});

// A program started with its standard input the reading end of a pipe that the test writes
// into (`feed`: the writing end, non-blocking, so that a full pipe never blocks the test), its
// standard output to /dev/null and its standard error into the file `err_path`; the
// environment as RunProgram's. The destructor kills a program still running and closes `feed`.
class FedProgram {
 public:
  FedProgram(const std::string& program, const std::vector<std::string>& args,
             const std::string& err_path, const std::map<std::string, std::string>& env = {});
  ~FedProgram();
  FedProgram(const FedProgram&) = delete;
  FedProgram& operator=(const FedProgram&) = delete;

  int feed() const { return feed_; }
  // Closes the writing end: the program's input ends.
  void CloseFeed();
  // Bytes written into the pipe that the program has not read yet.
  size_t Queued() const;
  // Whether it is still running (false once it has ended: exit_code() then tells how).
  bool Running();
  // Waits up to `seconds` times SlowdownFactor() for the end; its exit code, or 128 + the
  // signal that ended it; -1 when it still runs (it is then killed).
  int Wait(int seconds);
  void Signal(int signal_number) const;

 private:
  int pid_ = -1;
  int feed_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// A fresh empty folder under the system's temporary folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, replacing it.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadFile(const std::string& path);

}  // namespace testing_support
