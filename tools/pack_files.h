// The packer's file handling: inputs are looked at before a byte of them is read, and the
// output replaces only a regular file (or, when asked, a symbolic link) that is none of
// the inputs, through a temporary file that no failure and no signal leaves behind.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

using Bytes = std::vector<uint8_t>;

// An input file, open for reading, with what fstat told about it.
struct Input {
  std::string path;
  std::string role;  // "the image", for messages
  int fd = -1;
  struct stat st = {};
};

// Opens `path` for reading if it is a regular file; anything else (a directory, a FIFO,
// a device) is refused by what it is, before it is opened in a way that could block or
// touch a device. Reads nothing. On failure `error` names the file and the reason.
bool OpenInput(const std::string& path, const std::string& role, Input* input, std::string* error);

// Reads the whole of an open input, whose size fstat gave. A file that changes size
// while it is read is refused.
bool ReadInput(const Input& input, Bytes* out, std::string* error);

// Reads the last `length` bytes (or all, if the file is shorter).
bool ReadInputTail(const Input& input, int64_t length, Bytes* out, std::string* error);

void CloseInput(Input* input);

// Why `path` may not be replaced by the output, or "" when it may: it must be absent or a
// regular file; a symbolic link is replaced (the link, never its target) only with
// `force`; and it must not be any of `inputs`, however it is named.
std::string OutputProblem(const std::string& path, bool force,
                          const std::vector<const Input*>& inputs);

struct Output {
  std::string path;
  mode_t mode = 0644;  // given to the new file
  bool force = false;
  std::vector<const Input*> inputs;
};

// Writes the pieces, in order, to a new temporary file beside the output, then renames it
// over the output, so that the output is written whole or not at all. The temporary file
// is removed on every failure, and on SIGINT, SIGTERM or SIGHUP while it exists.
bool WriteOutput(const Output& output, const std::vector<const Bytes*>& pieces, std::string* error);

}  // namespace pack
