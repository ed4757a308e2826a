// Conversion of the system's CP932 texts for hosts that display UTF-8 (Qt, terminal).
// The Win32 host takes the UTF-16 form instead (platform/win32/text_encoding_win32.h).
#pragma once

#include <string>

namespace platform {

// The UTF-8 form of a NUL-terminated CP932 text; "" for null. A byte sequence that is not
// CP932 becomes U+FFFD, one per offending byte, and the conversion goes on after it.
std::string Cp932ToUtf8(const char* text);

}  // namespace platform
