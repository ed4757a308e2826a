#include "tools/program_kind.h"

namespace pack {
namespace {

uint32_t Little16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Big16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// An ELF file of either class and byte order whose type is an executable or a
// position-independent one (ET_EXEC, ET_DYN).
bool IsElfExecutable(const uint8_t* bytes, size_t length) {
  if (length < 64 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') {
    return false;
  }
  const uint8_t elf_class = bytes[4], order = bytes[5];
  if ((elf_class != 1 && elf_class != 2) || (order != 1 && order != 2)) return false;
  const uint32_t type = order == 1 ? Little16(bytes + 16) : Big16(bytes + 16);
  return type == 2 || type == 3;
}

// A DOS stub whose e_lfanew leads to a PE header marked as an executable image, not a DLL.
bool IsPeExecutable(const uint8_t* bytes, size_t length) {
  if (length < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const uint32_t pe = Little32(bytes + 0x3C);
  if (pe > length || length - pe < 24) return false;
  const uint8_t* header = bytes + pe;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return false;
  const uint32_t characteristics = Little16(header + 22);
  constexpr uint32_t kExecutableImage = 0x0002, kDll = 0x2000;
  return (characteristics & kExecutableImage) != 0 && (characteristics & kDll) == 0;
}

}  // namespace

ProgramKind KindOfProgram(const uint8_t* bytes, size_t length) {
  if (length == 0) return ProgramKind::None;
  if (IsElfExecutable(bytes, length)) return ProgramKind::Linux;
  if (IsPeExecutable(bytes, length)) return ProgramKind::Windows;
  return ProgramKind::Unknown;
}

const char* ProgramKindText(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::None: return "nothing";
    case ProgramKind::Linux: return "a Linux program (ELF)";
    case ProgramKind::Windows: return "a Windows program (PE)";
    case ProgramKind::Unknown: return "no program";
  }
  return "";
}

}  // namespace pack
