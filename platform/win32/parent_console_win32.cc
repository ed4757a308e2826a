#include "platform/win32/parent_console_win32.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

using AttachConsoleFunction = BOOL(WINAPI*)(DWORD);

bool WriteAll(HANDLE handle, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD chunk =
        static_cast<DWORD>(text.size() - done > 0x10000 ? 0x10000 : text.size() - done);
    if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

// A console shows "\n" as a line feed alone: each line starts where the last one ended.
std::string WithCarriageReturns(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

bool AttachToStartingConsole() {
  if ((GetVersion() & 0x80000000u) != 0) return false;  // Windows 9x
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return false;
  const auto attach = reinterpret_cast<AttachConsoleFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "AttachConsole")));
  return attach != nullptr && attach(ATTACH_PARENT_PROCESS) != FALSE;
}

}  // namespace

bool WriteToStartingConsole(const std::string& text) {
  HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool have_given = given != nullptr && given != INVALID_HANDLE_VALUE;
  const DWORD type = have_given ? GetFileType(given) : FILE_TYPE_UNKNOWN;
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return WriteAll(given, text);
  if (AttachToStartingConsole()) {
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      const bool ok = WriteAll(console, WithCarriageReturns(text));
      CloseHandle(console);
      return ok;
    }
  }
  // A console the program was handed at its start (some systems give a program started
  // from a console that console's handles, attached or not).
  DWORD mode = 0;
  if (type == FILE_TYPE_CHAR && GetConsoleMode(given, &mode)) {
    return WriteAll(given, WithCarriageReturns(text));
  }
  return false;
}

}  // namespace platform
