// The host on a machine that lacks what it leans on: no /proc (a chroot, a container), no
// /dev/shm, an unwritable one, a TMPDIR that is missing or a file. Each is made in a mount
// namespace of the test's own (unshare -m, as root), so the machine itself is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "fault_run.h"
#include "run.h"
#include "shell.h"

namespace {

using fault::Folder;
using fault::Launch;
using fault::Outcome;
using testing_support::ShellQuoted;

// Why a test cannot make a mount namespace of its own; empty when it can.
std::string WhyNoNamespace() {
  if (!fault::RunsAsRoot()) return "a mount namespace needs root";
  Launch probe;
  probe.program = "/usr/bin/unshare";
  probe.args = {"-m", "sh", "-c", "mount -t tmpfs none /mnt"};
  const Outcome o = fault::Run(probe);
  return o.exit_code == 0 ? "" : "no mount namespace here: " + o.err;
}

// `script` run by sh in a mount namespace of its own.
Outcome InNamespace(const std::string& script, const std::map<std::string, std::string>& env = {}) {
  Launch launch;
  launch.program = "/usr/bin/unshare";
  launch.args = {"-m", "sh", "-c", script};
  launch.env = env;
  return fault::Run(launch);
}

// Without /proc the host cannot tell where it lies: it says so and ends, and never starts the
// programs that lie in the current folder.
TEST(HostPlaceFaults, WithoutProcTheHostStartsNothingAndSaysWhy) {
  const std::string why = WhyNoNamespace();
  if (!why.empty()) GTEST_SKIP() << why;
#ifdef OMBRAVEL_TEST_SANITIZE
  GTEST_SKIP() << "without /proc the sanitizers' run time prints warnings of its own";
#endif
  Folder folder;
  for (const char* name : {"analyzer", "freqmeter"}) {
    const std::string planted = folder / name;
    const std::string body = "#!/bin/sh\ntouch " + ShellQuoted(folder / "planted-ran") + "\n";
    testing_support::WriteFile(planted, std::vector<unsigned char>(body.begin(), body.end()));
    chmod(planted.c_str(), 0755);
  }
  for (const std::string command : {"analyze --headless", "meter --headless --fast"}) {
    SCOPED_TRACE(command);
    const Outcome o =
        InNamespace("mount -t tmpfs none /proc && cd " + ShellQuoted(folder.path()) + " && exec " +
                    testing_support::ShellProgram("ombravel") + " " + command);
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_EQ(o.err.rfind("ombravel: cannot tell where ombravel is installed (/proc/self/exe: ", 0),
              0u)
        << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "planted-ran"));
  }
}

// The record goes in /dev/shm, else in TMPDIR; when neither takes it, one line names both.
TEST(HostPlaceFaults, TheRecordFallsBackToTmpdirAndSaysWhenNeitherServes) {
  const std::string why = WhyNoNamespace();
  if (!why.empty()) GTEST_SKIP() << why;
  Folder folder;
  testing_support::WriteFile(folder / "plain", {'x'});
  std::filesystem::create_directory(folder / "readonly");
  const std::string ombravel = testing_support::ShellProgram("ombravel");
  // An empty /dev has no shm in it; a read-only one refuses the record.
  const std::string no_shm = "mount -t tmpfs none /dev && ";
  const std::string readonly_shm =
      "mount -t tmpfs -o ro none /dev/shm && mount -t tmpfs -o ro "
      "none " +
      ShellQuoted(folder / "readonly") + " && ";
  const std::string run = "exec " + ombravel + " analyze --headless --source sine:700";
  struct Case {
    const char* name;
    std::string mounts;
    std::string tmpdir;
    std::string line;  // "": the run works
  };
  const Case cases[] = {
      {"no /dev/shm, TMPDIR writable", no_shm, folder.path(), ""},
      {"read-only /dev/shm, TMPDIR writable", readonly_shm, folder.path(), ""},
      {"no /dev/shm, TMPDIR missing", no_shm, folder / "missing",
       "ombravel: cannot create the host record in /dev/shm (No such file or directory) nor in " +
           folder / "missing" + " (No such file or directory); set TMPDIR to a writable folder\n"},
      {"no /dev/shm, TMPDIR a file", no_shm, folder / "plain",
       "ombravel: cannot create the host record in /dev/shm (No such file or directory) nor in " +
           folder / "plain" + " (Not a directory); set TMPDIR to a writable folder\n"},
      {"both read-only", readonly_shm, folder / "readonly",
       "ombravel: cannot create the host record in /dev/shm (Read-only file system) nor in " +
           folder / "readonly" + " (Read-only file system); set TMPDIR to a writable folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o =
        InNamespace(c.mounts + run, {{"TMPDIR", c.tmpdir}, {"OMBRAVEL_KEYS", "3:Esc"}});
    if (c.line.empty()) {
      EXPECT_EQ(o.exit_code, 0) << o.err;
    } else {
      EXPECT_EQ(o.exit_code, 2);
      EXPECT_EQ(o.err, c.line);
    }
    // Nothing left behind where the record went.
    for (const std::string& name : folder.Names()) {
      EXPECT_EQ(name.rfind("ombravel-host-", 0), std::string::npos) << name;
    }
  }
}

}  // namespace
