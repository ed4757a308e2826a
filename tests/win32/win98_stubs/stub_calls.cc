// The recording side of the test DLL that stands in for Windows 98's wide functions.
//
// A stub records its call, one name a line, in the file that ODFLASH_STUB_LOG names, and
// fails as Windows 98's stubs do: ERROR_CALL_NOT_IMPLEMENTED, and 0 for its result. The
// program's own lookups reach the stubs too: GetProcAddress answers a stubbed name with
// the stub, as Windows 98 answers it with its own.
#include <windows.h>

#include <cstring>

namespace {

HMODULE ThisLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ThisLibrary), &self);
  return self;
}

}  // namespace

extern "C" int OdflashStubCalled(const char* name) {
  char path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("ODFLASH_STUB_LOG", path, sizeof path);
  if (length > 0 && length < sizeof path) {
    HANDLE log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      char line[128] = {};
      const size_t size = std::strlen(name) < sizeof line - 2 ? std::strlen(name) : sizeof line - 2;
      std::memcpy(line, name, size);
      line[size] = '\n';
      DWORD written = 0;
      WriteFile(log, line, static_cast<DWORD>(size + 1), &written, nullptr);
      CloseHandle(log);
    }
  }
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

extern "C" FARPROC __stdcall OdflashStubGetProcAddress(HMODULE module, LPCSTR name) {
  // An ordinal is not a name: its high word is zero.
  const bool by_name = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
  if (by_name && std::strcmp(name, "GetProcAddress") != 0) {
    if (FARPROC stub = GetProcAddress(ThisLibrary(), name)) return stub;
  }
  return GetProcAddress(module, name);
}
