// The one way the programs write a file: the Linux program's report, the emulated
// machine's report and the packer's output all go through WriteFileSafely.
//
// What it may replace is narrow on purpose, since the programs often run as root and the
// name comes from a command line: only an absent name or a regular file. A directory, a
// device node, a FIFO, a socket or a symbolic link there is refused by what it is (a link
// is replaced only when the caller asks, and then the link itself, never its target), and
// so is a name that reaches one of the inputs the output is made from, under any name.
// No failure and no signal that ends the program leaves the temporary file behind: a
// signal ignored by whoever started the program (nohup) stays ignored.
//
// The new contents go to a temporary file beside the target, created afresh under a name
// nobody can guess, written, flushed to the disk and renamed over the target, after which
// the directory is flushed too: a reader sees the old file or the whole new one, never half
// of it.
//
// Main thread, one write at a time. The rules are platform/file_writer.cc; the system calls
// are platform/posix/file_writer_posix.cc and platform/win32/file_writer_win32.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What makes two names one file (on POSIX the device and inode numbers).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
};

// A file that the output is made from and therefore must not replace.
struct WriteInput {
  std::string role;  // "the updater", for the message
  std::string path;
  FileIdentity identity;
};

// The identity of the file `path` names, links followed; false when it cannot be told
// (no such file, no access), and then no file of that name can be an input either.
bool IdentifyFile(const std::string& path, FileIdentity* identity);

struct FileWrite {
  std::string path;
  // The permission bits asked for (rwx of owner, group, others); the process's umask
  // takes its bits away, as for any new file. Set-id and sticky bits are never given.
  uint32_t permissions = 0666;
  // A symbolic link at `path` is replaced by the new file (never written through).
  bool replace_symbolic_link = false;
  std::vector<WriteInput> inputs;
};

enum class WriteResult {
  Written,
  Refused,  // the name holds something that is not replaced; nothing was touched
  // The system refused a step (create, write, flush, rename): the target is as it was,
  // unless only the last step, flushing the directory after the rename, failed (the
  // message then says that the file was written).
  Failed,
};

// Writes `pieces`, in order, as the whole new contents of `write.path`. On anything but
// Written, `error` holds one sentence that begins with the path and, where the system
// refused a step, ends with the system's own words.
WriteResult WriteFileSafely(const FileWrite& write, const std::vector<std::string_view>& pieces,
                            std::string* error);

// Whether `write.path` may be replaced, else false with `error` in WriteFileSafely's words:
// the same test WriteFileSafely makes before it creates anything, for a caller that wants
// to refuse before it does the work that makes the contents.
bool TargetReplaceable(const FileWrite& write, std::string* error);

// Whether the process's standard output is a terminal (the user's screen) rather than a
// file or a pipe that a script reads.
bool StandardOutputIsTerminal();

}  // namespace platform
