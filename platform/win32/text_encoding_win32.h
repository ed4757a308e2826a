// CP932 texts in the UTF-16 form that the wide-character window functions take. This
// header names no Windows type, so a test can use it without windows.h.
#pragma once

#include <string>

namespace platform {

// The UTF-16 form of a NUL-terminated CP932 text, through the system's table of code
// page 932; "" for null. False (and `out` emptied) when the system has no such table.
bool Cp932ToUtf16(const char* text, std::wstring* out);

}  // namespace platform
