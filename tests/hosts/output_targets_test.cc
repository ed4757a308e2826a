// One table of places a file may be written to, run for both programs that write one: the
// Linux program's report (--report) and the packer's output (-o). For each, the file system
// before and after: a target is replaced only when it is absent or a regular file, and a
// refusal or failure names the file, gives the reason and touches nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/container_fixtures.h"
#include "tests/support/posix/child_run.h"
#include "tests/support/posix/file_tree.h"
#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::Changes;
using test_support::Snapshot;

// A file system of its own for one case, gone with the case (or skipped where this process
// may not mount one).
class ScopedTmpfs {
 public:
  ScopedTmpfs(const fs::path& at, const char* options) : at_(at) {
    fs::create_directories(at);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Fills the file system `dir` is on, so that the next write there fails.
void Fill(const fs::path& dir) {
  const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

struct TargetSetup {
  fs::path dir;         // the case's own directory
  std::string program;  // the file both programs read: the packed updater
  std::vector<std::unique_ptr<ScopedTmpfs>> mounts;
  bool usable = true;  // false: this machine cannot make the target; the case is skipped
};

struct TargetCase {
  const char* name;
  std::function<std::string(TargetSetup&)> make;  // makes the target, returns its path
  bool written;
  const char* says;  // after "TARGET: " in the message, when not written
  // A temporary file was created beside the target and removed again: the directory's
  // times change, and nothing else.
  bool temporary_came_and_went = false;
};

const TargetCase kTargets[] = {
    {"regular file",
     [](TargetSetup& s) {
       std::ofstream(s.dir / "out") << "old";
       return (s.dir / "out").string();
     },
     true, ""},
    {"absent", [](TargetSetup& s) { return (s.dir / "out").string(); }, true, ""},
    // A node of our own, so that a fault cannot take the system's /dev/null with it.
    {"device node",
     [](TargetSetup& s) {
       s.usable = mknod((s.dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       return (s.dir / "null").string();
     },
     false, "is a character device; only a regular file or a name that does not exist yet"},
    {"FIFO",
     [](TargetSetup& s) {
       mkfifo((s.dir / "fifo").c_str(), 0644);
       return (s.dir / "fifo").string();
     },
     false, "is a FIFO; only a regular file or a name that does not exist yet"},
    {"directory",
     [](TargetSetup& s) {
       fs::create_directory(s.dir / "sub");
       return (s.dir / "sub").string();
     },
     false, "is a directory; name the file to write"},
    {"symbolic link",
     [](TargetSetup& s) {
       std::ofstream(s.dir / "kept") << "kept";
       fs::create_symlink(s.dir / "kept", s.dir / "link");
       return (s.dir / "link").string();
     },
     false, "is a symbolic link; its target is never written"},
    // Another name of the program that both of them read.
    {"an input",
     [](TargetSetup& s) {
       fs::create_hard_link(s.program, s.dir / "program-again");
       return (s.dir / "program-again").string();
     },
     false, "is the same file as the "},
    {"unwritable folder",
     [](TargetSetup& s) {
       // Root writes into any folder its modes forbid; a read-only file system stops it.
       s.mounts.push_back(std::make_unique<ScopedTmpfs>(s.dir / "ro", "ro,size=64k"));
       s.usable = s.mounts.back()->mounted();
       return (s.dir / "ro" / "out").string();
     },
     false, "cannot create a temporary file beside it: Read-only file system"},
    {"full device",
     [](TargetSetup& s) {
       s.mounts.push_back(std::make_unique<ScopedTmpfs>(s.dir / "full", "size=64k"));
       s.usable = s.mounts.back()->mounted();
       if (s.usable) Fill(s.dir / "full");
       return (s.dir / "full" / "out").string();
     },
     false, "cannot be written: No space left on device", true},
};

struct Writer {
  const char* name;
  std::string (*binary)(const std::string& program);  // the program that writes
  std::vector<std::string> (*args)(const std::string& program, const std::string& image,
                                   const std::string& target);
  int written_status, refused_status;
  const char* prefix;  // what the message says before "TARGET: "
};

const Writer kWriters[] = {
    {"report", [](const std::string& program) { return program; },
     [](const std::string&, const std::string&, const std::string& target) {
       return std::vector<std::string>{"--ui=terminal", "--emulate=E=drive",
                                       "--emulate-language=en", "--list", "--report=" + target};
     },
     0, 4, "odflash: the report was not written: "},
    {"packer", [](const std::string&) { return std::string(ODFLASH_PACKER); },
     [](const std::string& program, const std::string& image, const std::string& target) {
       return std::vector<std::string>{"build",   "--updater", program, "--repack",
                                       "--image", image,       "-o",    target};
     },
     0, 1, "odflash-pack: "},
};

// The updater as it ships (image 1.02), which both programs read, and an image to pack.
struct Inputs {
  std::string program, image;
};
Inputs WriteInputs(const test_support::ScratchDir& scratch) {
  return {test_support::WritePackedUpdater(ODFLASH_PROGRAM,
                                           test_support::MakeFirmwareImage('1', '0', '2'), "??",
                                           (scratch.path() / "odflash").string()),
          scratch.Write("image.bin", test_support::MakeFirmwareImage('1', '0', '5'))};
}

TEST(OutputTargets, OnlyAnAbsentNameOrARegularFileIsReplaced) {
  test_support::ScratchDir scratch;
  const auto [program, image] = WriteInputs(scratch);
  struct stat dev_null_before;
  ASSERT_EQ(stat("/dev/null", &dev_null_before), 0);

  int case_number = 0;
  for (const Writer& writer : kWriters) {
    for (const TargetCase& target_case : kTargets) {
      const std::string what = std::string(writer.name) + ", " + target_case.name;
      TargetSetup setup;
      setup.dir = scratch.path() / ("case-" + std::to_string(case_number++));
      setup.program = program;
      fs::create_directory(setup.dir);
      const std::string target = target_case.make(setup);
      if (!setup.usable) {
        std::printf("skipped (this machine cannot make the target): %s\n", what.c_str());
        continue;
      }
      const auto before = Snapshot(scratch.path());
      const test_support::ProgramRun run =
          test_support::RunBounded(writer.binary(program), writer.args(program, image, target));
      const std::string changes = Changes(before, Snapshot(scratch.path()));
      if (target_case.written) {
        EXPECT_EQ(run.status, writer.written_status) << what << "\n" << run.output;
        // The target and its directory's times alone, and no temporary file beside it.
        const std::string directory = fs::path(target).parent_path().string();
        EXPECT_EQ(changes, "changed " + directory + "\n" +
                               (before.count(target) ? "changed " : "created ") + target + "\n")
            << what;
        EXPECT_GT(fs::file_size(target), 3u) << what;
      } else {
        EXPECT_EQ(run.status, writer.refused_status) << what << "\n" << run.output;
        EXPECT_NE(run.output.find(writer.prefix + target + ": " + target_case.says),
                  std::string::npos)
            << what << "\n"
            << run.output;
        const std::string directory = fs::path(target).parent_path().string();
        EXPECT_EQ(changes, target_case.temporary_came_and_went ? "changed " + directory + "\n" : "")
            << what;
      }
    }
  }
  struct stat dev_null_after;
  ASSERT_EQ(stat("/dev/null", &dev_null_after), 0);
  EXPECT_TRUE(S_ISCHR(dev_null_after.st_mode));
  EXPECT_EQ(dev_null_after.st_rdev, dev_null_before.st_rdev);
}

// Each program is signalled while its temporary file is half written (a test hook makes
// it stop itself right there): the temporary file goes, the target is as it was, and the
// program dies of the signal it was sent.
TEST(OutputTargets, ASignalWhileWritingLeavesNothingBehind) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a signal's handler only at points of its own choosing, so the
  // write may finish before the handler removes its file; the other builds check this.
  GTEST_SKIP() << "signal handlers are deferred under ThreadSanitizer";
#endif
  test_support::ScratchDir scratch;
  const auto [program, image] = WriteInputs(scratch);
  const std::string target = (scratch.path() / "out").string();
  for (const Writer& writer : kWriters) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      for (const bool target_exists : {true, false}) {
        const std::string what = std::string(writer.name) + ", " + strsignal(signal_number) +
                                 (target_exists ? ", target exists" : ", new target");
        fs::remove(target);
        if (target_exists) std::ofstream(target) << "old";
        const auto before = Snapshot(scratch.path());
        const pid_t pid = test_support::StartWriterThatStops(writer.binary(program),
                                                             writer.args(program, image, target));
        ASSERT_GE(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (!WIFSTOPPED(status)) {
          ADD_FAILURE() << what << ": not stopped while writing, status " << status;
          continue;
        }
        // Stopped with the temporary file beside the target, and only that.
        const auto during = Snapshot(scratch.path());
        EXPECT_EQ(during.size(), before.size() + 1) << what << "\n" << Changes(before, during);
        for (const auto& [path, state] : during) {
          if (!before.count(path)) {
            EXPECT_EQ(path.rfind(target + ".odflash-", 0), 0u) << path;
          }
        }
        kill(pid, signal_number);
        kill(pid, SIGCONT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << what << ", status " << status;
        EXPECT_EQ(Changes(before, Snapshot(scratch.path())), "") << what;
      }
    }
  }
}

}  // namespace
