// CP932 to UTF-16 and UTF-8 through the system's code-page tables. The Win32 dialog host
// hands the window system UTF-16 where it can (an English system would read CP932 bytes
// in its own code page); the UTF-8 form stays available, and testable, in this build too.
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/win32/text_encoding_win32.h"

#include "platform/win32/windows_api.h"

namespace platform {

bool Cp932ToUtf16(const char* text, std::wstring* out) {
  out->clear();
  if (text == nullptr || *text == '\0') return true;
  const int length = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
  if (length <= 0) return false;
  std::vector<wchar_t> wide(static_cast<size_t>(length));
  if (MultiByteToWideChar(932, 0, text, -1, wide.data(), length) != length) return false;
  out->assign(wide.data(), static_cast<size_t>(length) - 1);  // without the terminator
  return true;
}

std::string Cp932ToUtf8(const char* text) {
  if (text == nullptr || *text == '\0') return std::string();
  std::wstring wide;
  if (!Cp932ToUtf16(text, &wide)) return std::string(text);
  const int utf8_length =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (utf8_length <= 0) return std::string(text);
  std::string out(static_cast<size_t>(utf8_length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), utf8_length, nullptr, nullptr);
  out.resize(static_cast<size_t>(utf8_length) - 1);  // the terminator
  return out;
}

}  // namespace platform
