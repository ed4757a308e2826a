/*
 * Shows what an action did to a directory tree, and starts a program that a test wants to
 * interrupt. Snapshot turns the lstat fields of an entry into one string keyed by its path, and
 * Changes compares two such maps, first for removed and changed paths, then for created ones.
 * StartWriterThatStops forks and prepares signals, core limit, output and environment in the child
 * before it executes the program.
 */
#include "tests/support/posix/file_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {
namespace fs = std::filesystem;

TreeSnapshot Snapshot(const fs::path& dir) {
  TreeSnapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // The ctime gives away a rewrite even where a program has put the mtime back, since utime and
    // its relatives cannot set it.
    std::string state =
        std::to_string(st.st_mode) + " ino " + std::to_string(st.st_ino) + " size " +
        std::to_string(st.st_size) + " links " + std::to_string(st.st_nlink) + " mtime " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ctime " +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISLNK(st.st_mode)) state += " -> " + fs::read_symlink(path).string();
    entries[path] = state;
  }
  return entries;
}

std::string Changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, state] : before) {
    const auto it = after.find(path);
    if (it == after.end())
      out += "removed " + path + "\n";
    else if (it->second != state)
      out += "changed " + path + "\n";
  }
  for (const auto& [path, state] : after) {
    if (!before.count(path)) out += "created " + path + "\n";
  }
  return out;
}

void WithUmask(mode_t bits, const std::function<void()>& action) {
  const mode_t saved = umask(bits);
  action();
  umask(saved);
}

mode_t PermissionBits(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

int StartWriterThatStops(const std::string& program, const std::vector<std::string>& args,
                         int ignored) {
  std::vector<std::string> words = args;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // The parent returns here, also with the -1 of a failed fork; the rest runs in the child.
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  // A signal mask and ignored signals survive execv, so what the test process blocked or ignored
  // would otherwise carry over to the program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
  if (ignored != 0) signal(ignored, SIG_IGN);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  setenv("ODFLASH_TEST_STOP_WHILE_WRITING", "1", 1);
  execv(program.c_str(), argv.data());
  // Reached when execv fails. Unlike exit, _exit runs none of the exit handlers inherited from the
  // test process.
  _exit(127);
}

}  // namespace test_support
