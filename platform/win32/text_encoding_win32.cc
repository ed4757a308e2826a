// CP932 to UTF-8 through the system's code-page tables. The Windows program shows CP932
// unchanged; this keeps the conversion available (and testable) in this build too.
#include <string>
#include <vector>

#include "platform/text_encoding.h"

#include "platform/win32/windows_api.h"

namespace platform {

std::string Cp932ToUtf8(const char* text) {
  if (text == nullptr || *text == '\0') return std::string();
  const int wide_length = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
  if (wide_length <= 0) return std::string(text);
  std::vector<wchar_t> wide(static_cast<size_t>(wide_length));
  MultiByteToWideChar(932, 0, text, -1, wide.data(), wide_length);
  const int utf8_length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  if (utf8_length <= 0) return std::string(text);
  std::string out(static_cast<size_t>(utf8_length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, out.data(), utf8_length, nullptr, nullptr);
  out.resize(static_cast<size_t>(utf8_length) - 1);  // the terminator
  return out;
}

}  // namespace platform
