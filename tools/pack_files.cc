#include "tools/pack_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pack {
namespace {

std::string SystemError(int error_number) { return std::strerror(error_number); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads `length` bytes at `offset`; false with errno set, or with errno 0 at an early end.
bool ReadAt(int fd, int64_t offset, uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadProblem(const std::string& path) {
  return errno == 0 ? path + ": became shorter while it was read"
                    : path + ": cannot be read: " + SystemError(errno);
}

// The temporary file's name for the signal handler. Written only while the signals below
// are blocked, so the handler never sees half a name; `g_temp_armed` says it names a file
// of ours.
char g_temp_path[PATH_MAX + 64];
volatile sig_atomic_t g_temp_armed = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: remove the file, then die of the same signal, so that
// whoever sent it sees what they asked for.
void RemoveTemporaryAndDie(int signal_number) {
  if (g_temp_armed) unlink(g_temp_path);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered when the handler returns, the signal being blocked in it
}

sigset_t SignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// A signal the caller has chosen to ignore (nohup) stays ignored.
void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : kSignals) {
    struct sigaction old = {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = RemoveTemporaryAndDie;
    action.sa_mask = SignalSet();
    sigaction(s, &action, nullptr);
  }
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = SignalSet();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Creates the temporary file beside `path` (never an existing one) and arms the handler.
int CreateTemporary(const std::string& path, std::string* temp, std::string* error) {
  static unsigned counter = 0;
  SignalsBlocked blocked;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = path + ".odflash-pack-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (temp->size() >= sizeof g_temp_path) {
      *error = path + ": the path is too long";
      return -1;
    }
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::memcpy(g_temp_path, temp->c_str(), temp->size() + 1);
      g_temp_armed = 1;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  *error = path + ": cannot create a temporary file beside it: " + SystemError(errno);
  return -1;
}

bool WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool OpenInput(const std::string& path, const std::string& role, Input* input, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": cannot be opened: " + SystemError(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": is " + KindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  // Should the name have become a FIFO since, the open must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot be opened: " + SystemError(errno);
    return false;
  }
  if (fstat(fd, &input->st) != 0 || !S_ISREG(input->st.st_mode)) {
    *error = path + ": is not a regular file";
    close(fd);
    return false;
  }
  input->path = path;
  input->role = role;
  input->fd = fd;
  return true;
}

bool ReadInput(const Input& input, Bytes* out, std::string* error) {
  const int64_t size = static_cast<int64_t>(input.st.st_size);
  out->resize(static_cast<size_t>(size));
  if (!ReadAt(input.fd, 0, out->data(), out->size())) {
    *error = ReadProblem(input.path);
    return false;
  }
  uint8_t more;
  const ssize_t n = pread(input.fd, &more, 1, static_cast<off_t>(size));
  if (n != 0) {
    *error = n > 0 ? input.path + ": grew while it was read" : ReadProblem(input.path);
    return false;
  }
  return true;
}

bool ReadInputTail(const Input& input, int64_t length, Bytes* out, std::string* error) {
  const int64_t size = static_cast<int64_t>(input.st.st_size);
  const int64_t start = size > length ? size - length : 0;
  out->resize(static_cast<size_t>(size - start));
  if (!ReadAt(input.fd, start, out->data(), out->size())) {
    *error = ReadProblem(input.path);
    return false;
  }
  return true;
}

void CloseInput(Input* input) {
  if (input->fd >= 0) close(input->fd);
  input->fd = -1;
}

std::string OutputProblem(const std::string& path, bool force,
                          const std::vector<const Input*>& inputs) {
  if (path.empty()) return "the output path is empty";
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) {
    return errno == ENOENT ? "" : path + ": cannot be examined: " + SystemError(errno);
  }
  if (S_ISDIR(link.st_mode)) {
    return path + ": is a directory; -o names the file to write, not the directory to write it in";
  }
  if (S_ISLNK(link.st_mode)) {
    if (!force) {
      return path +
             ": is a symbolic link; give --force to replace the link itself (its target "
             "is never written)";
    }
  } else if (!S_ISREG(link.st_mode)) {
    return path + ": is " + KindOf(link.st_mode) +
           "; the output replaces a regular file or nothing at all";
  }
  struct stat target;
  const bool has_target = stat(path.c_str(), &target) == 0;
  for (const Input* input : inputs) {
    if (SameFile(link, input->st) || (has_target && SameFile(target, input->st))) {
      return path + ": is the same file as " + input->role + " (" + input->path +
             "), which is read to make it; write the output to another file";
    }
  }
  return "";
}

bool WriteOutput(const Output& output, const std::vector<const Bytes*>& pieces,
                 std::string* error) {
  if (std::string problem = OutputProblem(output.path, output.force, output.inputs);
      !problem.empty()) {
    *error = problem;
    return false;
  }
  InstallHandlers();
  std::string temp;
  const int fd = CreateTemporary(output.path, &temp, error);
  if (fd < 0) return false;

  bool ok = true;
  for (size_t i = 0; ok && i < pieces.size(); ++i) {
    ok = WriteAll(fd, *pieces[i]);
    // Test hook, for the tests of an interrupted build only: the packer stops itself once
    // the temporary file holds its first piece, so that a test can signal it right there
    // without a race.
    if (ok && i == 0 && std::getenv("ODFLASH_PACK_TEST_STOP_WHILE_WRITING") != nullptr) {
      raise(SIGSTOP);
    }
  }
  ok = ok && fchmod(fd, output.mode) == 0 && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }

  SignalsBlocked blocked;
  // What was checked before the write is checked again right before the rename, which
  // replaces whatever the name then holds.
  std::string problem = ok ? OutputProblem(output.path, output.force, output.inputs) : "";
  if (ok && problem.empty()) {
    if (rename(temp.c_str(), output.path.c_str()) == 0) {
      g_temp_armed = 0;
      return true;
    }
    saved = errno;
  }
  *error = !problem.empty() ? problem : output.path + ": cannot be written: " + SystemError(saved);
  unlink(temp.c_str());
  g_temp_armed = 0;
  return false;
}

}  // namespace pack
