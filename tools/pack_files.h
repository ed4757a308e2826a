// The packer's inputs: each is looked at before a byte of it is read. The output is
// written by the programs' one file writer (platform/file_writer.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_writer.h"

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

// Reads the first `length` bytes (or all, if the file is shorter).
bool ReadInputHead(const Input& input, int64_t length, Bytes* out, std::string* error);

void CloseInput(Input* input);

// The input as the file writer knows it, so that the output never replaces it.
platform::WriteInput AsWriteInput(const Input& input);

// Whether `path` itself (not what it points to) is a symbolic link.
bool IsSymbolicLink(const std::string& path);

}  // namespace pack
