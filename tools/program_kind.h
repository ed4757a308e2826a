// What stands in front of a firmware container: the updater program it belongs to, as the
// packer tells the two programs of ours apart from anything else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

enum class ProgramKind {
  None,     // no bytes at all: the file is only an image and its trailer
  Linux,    // an ELF executable (the Linux program)
  Windows,  // a PE executable (the Windows program)
  Unknown,  // bytes that are neither
};

// Judges the first `length` bytes of a file, the part in front of its container (or the
// whole file when it carries none), by their executable header alone.
ProgramKind KindOfProgram(const uint8_t* bytes, size_t length);

// "a Linux program (ELF)", "a Windows program (PE)", "nothing", "no program".
const char* ProgramKindText(ProgramKind kind);

}  // namespace pack
