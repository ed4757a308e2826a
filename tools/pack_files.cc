/*
 * Opens regular files and reads them whole or in part by explicit offset, with sizes fixed at
 * opening. OpenInput fills an Input with a descriptor and its fstat result; the three readers take
 * their bounds from that result, and CloseInput gives the descriptor back. Failures return false
 * with a message, built for short reads from the errno that ReadAt leaves.
 */
#include "tools/pack_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/file_writer_posix.h"

namespace pack {
namespace {

std::string SystemError(int error_number) { return std::strerror(error_number); }

// Reads `length` bytes at `offset`; false with errno set, or with errno 0 at an early end.
bool ReadAt(int fd, int64_t offset, uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // pread leaves errno alone at end of file, so it is zeroed here for ReadProblem to tell a
    // shortened file from a failed read.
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

}  // namespace

bool OpenInput(const std::string& path, const std::string& role, Input* input, std::string* error) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": cannot be opened: " + SystemError(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": is " + platform::FileKindName(st.st_mode) + ", not a regular file";
    return false;
  }
  // Should the name have become a FIFO since, the open must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot be opened: " + SystemError(errno);
    return false;
  }
  // The name may lead to another file by now, so the check is repeated on the descriptor itself.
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
  // With a size of 100, bytes 0 to 99 are in; a byte at offset 100 means growth.
  const ssize_t n = pread(input.fd, &more, 1, static_cast<off_t>(size));
  if (n != 0) {
    *error = n > 0 ? input.path + ": grew while it was read" : ReadProblem(input.path);
    return false;
  }
  return true;
}

bool ReadInputTail(const Input& input, int64_t length, Bytes* out, std::string* error) {
  const int64_t size = static_cast<int64_t>(input.st.st_size);
  // Size 100 and length 30 start at 70; size 20 starts at 0 and gives 20 bytes.
  const int64_t start = size > length ? size - length : 0;
  out->resize(static_cast<size_t>(size - start));
  if (!ReadAt(input.fd, start, out->data(), out->size())) {
    *error = ReadProblem(input.path);
    return false;
  }
  return true;
}

bool ReadInputHead(const Input& input, int64_t length, Bytes* out, std::string* error) {
  const int64_t size = static_cast<int64_t>(input.st.st_size);
  out->resize(static_cast<size_t>(size < length ? size : length));
  if (!ReadAt(input.fd, 0, out->data(), out->size())) {
    *error = ReadProblem(input.path);
    return false;
  }
  return true;
}

void CloseInput(Input* input) {
  if (input->fd >= 0) close(input->fd);
  // Makes a second call do nothing.
  input->fd = -1;
}

platform::WriteInput AsWriteInput(const Input& input) {
  platform::WriteInput out;
  out.role = input.role;
  out.path = input.path;
  // Device and inode stay the same under another name, such as a hard link.
  out.identity.volume = static_cast<uint64_t>(input.st.st_dev);
  out.identity.index = static_cast<uint64_t>(input.st.st_ino);
  return out;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  // A path that lstat cannot examine also gives false.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace pack
