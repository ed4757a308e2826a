// The POSIX file writer's system calls (the rules are platform/file_writer.cc). The
// invariants that keep it safe:
//
// - The temporary file is opened with O_CREAT | O_EXCL | O_NOFOLLOW under a random name, so
//   nothing planted beside the target (a link, a FIFO, a file of someone else's) is ever
//   opened: its name is taken and the next random one is tried.
// - While the temporary file exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it before the
//   program dies of them; a signal its starter chose to ignore stays ignored. The handlers
//   are there only for the length of one write; the program's own come back afterwards.
// - The handler reads the temporary name only while it is armed, and it is armed and
//   disarmed with those signals blocked in the writing thread, so it never sees half a name.
// - What the target is gets checked before anything is created and once more right before
//   the rename, which replaces whatever the name holds by then.
#include "platform/posix/file_writer_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_writer.h"
#include "platform/file_writer_system.h"

namespace platform {
namespace {

std::string SystemWords(int error_number) { return std::strerror(error_number); }

}  // namespace

const char* FileKindName(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

TemporarySuffixSource g_suffix_source = nullptr;

char g_temp_path[PATH_MAX + 64];
volatile sig_atomic_t g_temp_armed = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// Only async-signal-safe calls: remove the file, then die of the same signal, so that
// whoever sent it sees what they asked for.
void RemoveTemporaryAndDie(int signal_number) {
  if (g_temp_armed) unlink(g_temp_path);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered when the handler returns, the signal being blocked in it
}

sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = EndingSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Our handlers for the length of one write, the previous ones back afterwards.
class CleanupOnSignals {
 public:
  CleanupOnSignals() {
    for (int i = 0; i < kSignalCount; ++i) {
      installed_[i] = false;
      if (sigaction(kEndingSignals[i], nullptr, &saved_[i]) != 0) continue;
      if (saved_[i].sa_handler == SIG_IGN) continue;  // nohup and the like
      struct sigaction action = {};
      action.sa_handler = RemoveTemporaryAndDie;
      action.sa_mask = EndingSignalSet();
      installed_[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  ~CleanupOnSignals() {
    for (int i = 0; i < kSignalCount; ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &saved_[i], nullptr);
    }
  }
  CleanupOnSignals(const CleanupOnSignals&) = delete;
  CleanupOnSignals& operator=(const CleanupOnSignals&) = delete;

 private:
  struct sigaction saved_[kSignalCount];
  bool installed_[kSignalCount];
};

// Creates the temporary file beside `path` and arms the handler; -1 with `error` set.
int CreateTemporary(const std::string& path, uint32_t permissions, std::string* temp,
                    std::string* error) {
  SignalsBlocked blocked;
  int last_error = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = g_suffix_source ? g_suffix_source() : RandomTemporarySuffix();
    if (suffix.empty()) {
      *error = path + ": cannot name a temporary file beside it: the system gave no random bytes";
      return -1;
    }
    *temp = path + ".odflash-" + suffix;
    if (temp->size() >= sizeof g_temp_path) {
      *error = path + ": the path is too long";
      return -1;
    }
    const int fd =
        open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
             static_cast<mode_t>(permissions & 0777));
    if (fd >= 0) {
      std::memcpy(g_temp_path, temp->c_str(), temp->size() + 1);
      g_temp_armed = 1;
      return fd;
    }
    last_error = errno;
    if (errno != EEXIST) break;
  }
  *error = path + ": cannot create a temporary file beside it: " + SystemWords(last_error);
  return -1;
}

void RemoveTemporary(const std::string& temp) {
  SignalsBlocked blocked;
  unlink(temp.c_str());
  g_temp_armed = 0;
}

bool WriteAll(int fd, std::string_view bytes) {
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

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only durable once the directory that holds the new name is on the disk.
// A file system that cannot flush a directory (EINVAL) has nothing more to give.
int FlushDirectory(const std::string& path) {
  const int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
  close(fd);
  return result;
}

}  // namespace

struct TemporaryFileObject {
  CleanupOnSignals cleanup;  // from before the file is there until it is gone or moved
  std::string path;
  int fd = -1;
  bool moved = false;
};

std::string RandomTemporarySuffix() {
  uint8_t bytes[8];
  size_t got = 0;
  // Not waiting for the kernel's pool: early in a boot (the machine the updater runs on may
  // have just started) /dev/urandom gives bytes at once, which is all a name needs.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::string();
    while (got < sizeof bytes) {
      const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < sizeof bytes) return std::string();
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void SetTemporarySuffixSourceForTests(TemporarySuffixSource source) { g_suffix_source = source; }

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

TargetFacts ExamineTarget(const std::string& path) {
  TargetFacts facts;
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT) {
      facts.absent = true;
    } else {
      facts.unexaminable = SystemWords(error_number);
    }
    return facts;
  }
  facts.directory = S_ISDIR(link.st_mode);
  facts.symbolic_link = S_ISLNK(link.st_mode);
  if (!facts.directory && !facts.symbolic_link && !S_ISREG(link.st_mode)) {
    facts.other_kind = FileKindName(link.st_mode);
  }
  facts.reaches[facts.reach_count++] = IdentityOf(link);
  struct stat target;
  if (stat(path.c_str(), &target) == 0) facts.reaches[facts.reach_count++] = IdentityOf(target);
  return facts;
}

TemporaryFile CreateTemporaryBeside(const std::string& path, uint32_t permissions,
                                    std::string* error) {
  auto* file = new TemporaryFileObject;
  file->fd = CreateTemporary(path, permissions, &file->path, error);
  if (file->fd < 0) {
    delete file;
    return nullptr;
  }
  return file;
}

bool FillTemporary(TemporaryFile file, const std::vector<std::string_view>& pieces,
                   std::string* system_words) {
  bool ok = true;
  for (size_t i = 0; ok && i < pieces.size(); ++i) {
    ok = WriteAll(file->fd, pieces[i]);
    // Test hook, for the tests of an interrupted write only: the program stops itself once
    // the temporary file holds its first piece, so that a test can signal it right there
    // without a race.
    if (ok && i == 0 && std::getenv("ODFLASH_TEST_STOP_WHILE_WRITING") != nullptr) raise(SIGSTOP);
  }
  ok = ok && fsync(file->fd) == 0;
  int saved = errno;
  if (close(file->fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  file->fd = -1;
  if (!ok) *system_words = SystemWords(saved);
  return ok;
}

MoveResult MoveTemporaryOver(TemporaryFile file, const std::string& path,
                             const std::function<bool()>& still_replaceable,
                             std::string* system_words) {
  SignalsBlocked blocked;
  if (!still_replaceable()) return MoveResult::Refused;
  if (rename(file->path.c_str(), path.c_str()) != 0) {
    *system_words = SystemWords(errno);
    return MoveResult::Failed;
  }
  file->moved = true;
  g_temp_armed = 0;
  return MoveResult::Moved;
}

bool FlushDirectoryOf(const std::string& path, std::string* system_words) {
  const int flush_error = FlushDirectory(path);
  if (flush_error != 0) *system_words = SystemWords(flush_error);
  return flush_error == 0;
}

void ReleaseTemporary(TemporaryFile file) {
  if (file->fd >= 0) close(file->fd);
  if (!file->moved) RemoveTemporary(file->path);
  delete file;
}

}  // namespace platform
