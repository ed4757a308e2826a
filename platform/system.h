// Services that tests must replace: what the system asks of the operating system about
// itself (platform id, default language), the user's rights, the restart request and the
// loading of the ASPI library. The program installs the real back end once at start
// (InstallSystemServices with null restores it); a test installs a fake.
#pragma once

#include <cstdint>

namespace platform {

// Windows platform ids, as GetVersionExA reports them.
constexpr int VER_PLATFORM_WIN32s = 0;
constexpr int VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr int VER_PLATFORM_WIN32_NT = 2;

constexpr uint16_t kLangJapanese = 1041;
constexpr uint16_t kLangEnglishUs = 1033;

class SystemServices {
 public:
  virtual ~SystemServices() = default;

  // The platform id (Windows: dwPlatformId of GetVersionExA; Linux: 2, the NT role).
  virtual int PlatformId() = 0;
  // The system's default language id (not the user's). Linux: 1041 for a Japanese
  // system locale, else 1033.
  virtual uint16_t SystemDefaultLangId() = 0;

  // Whether the user may do what a flash needs. Windows: the Administrators group is
  // among the token's groups. Linux: the process may send vendor commands to a drive
  // (effective root or CAP_SYS_RAWIO). A step that fails answers false.
  virtual bool UserIsAdministrator() = 0;
  // Enables or disables the right to restart the machine; true when the system reported
  // the adjustment as done.
  virtual bool AdjustShutdownPrivilege(bool enable) = 0;
  // Asks for a plain restart (not forced, no power-off). Its failure is silent.
  virtual void RequestRestart() = 0;
};

void InstallSystemServices(SystemServices* services);
SystemServices& System();

// The back end linked into this build (posix or win32).
SystemServices& NativeSystemServices();

// ---- Run-time libraries --------------------------------------------------------------

struct LibraryObject;
using LibraryHandle = LibraryObject*;

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // Null when the library cannot be loaded.
  virtual LibraryHandle Load(const char* name) = 0;
  // Null when the library has no such export.
  virtual void* Resolve(LibraryHandle library, const char* export_name) = 0;
  virtual void Free(LibraryHandle library) = 0;
};

void InstallLibraryLoader(LibraryLoader* loader);
LibraryLoader& Libraries();
LibraryLoader& NativeLibraryLoader();

}  // namespace platform
