// Win32 back end of the system services.
#include "platform/system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {
namespace {

class Win32SystemServices final : public SystemServices {
 public:
  int PlatformId() override {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
    GetVersionExA(&info);
    return static_cast<int>(info.dwPlatformId);
  }

  uint16_t SystemDefaultLangId() override { return GetSystemDefaultLangID(); }

  // The token-group test, the shutdown privilege and the restart request come with the
  // Windows program; until then they refuse.
  bool UserIsAdministrator() override { return false; }
  bool AdjustShutdownPrivilege(bool) override { return false; }
  void RequestRestart() override {}
};

class Win32LibraryLoader final : public LibraryLoader {
 public:
  LibraryHandle Load(const char* name) override {
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(name));
  }
  void* Resolve(LibraryHandle library, const char* export_name) override {
    return reinterpret_cast<void*>(
        GetProcAddress(reinterpret_cast<HMODULE>(library), export_name));
  }
  void Free(LibraryHandle library) override {
    if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
  }
};

}  // namespace

SystemServices& NativeSystemServices() {
  static Win32SystemServices services;
  return services;
}

LibraryLoader& NativeLibraryLoader() {
  static Win32LibraryLoader loader;
  return loader;
}

}  // namespace platform
