// POSIX back end of the system services: platform id, system language, rights, restart.
#include "platform/posix/locale_language.h"
#include "platform/posix/logind_posix.h"
#include "platform/posix/rights_posix.h"
#include "platform/system.h"

namespace platform {
namespace {

class PosixSystemServices final : public SystemServices {
 public:
  int PlatformId() override { return VER_PLATFORM_WIN32_NT; }

  uint16_t SystemDefaultLangId() override { return LanguageIdForLocale(SystemLocaleName()); }

  // The right that matters on Linux is sending vendor commands to a drive, which the
  // kernel allows only with CAP_SYS_RAWIO; a user without it is turned away before the
  // first command rather than failing in the middle of the flash.
  bool UserIsAdministrator() override { return MaySendVendorCommands(); }

  // A Linux process holds no restart right that it could switch on or off: logind decides
  // for each request. Enabling therefore answers whether logind would restart the machine
  // for this user without asking (CanReboot "yes"); disabling has nothing to give up.
  bool AdjustShutdownPrivilege(bool enable) override {
    return enable ? SystemLogindCanReboot() : true;
  }

  // A plain reboot through logind: sessions and services end in order, nothing is forced.
  void RequestRestart() override { SystemLogindReboot(); }
};

class PosixLibraryLoader final : public LibraryLoader {
 public:
  // There is no ASPI library on Linux: the platform id never selects it here.
  LibraryHandle Load(const char*) override { return nullptr; }
  void* Resolve(LibraryHandle, const char*) override { return nullptr; }
  void Free(LibraryHandle) override {}
};

}  // namespace

SystemServices& NativeSystemServices() {
  static PosixSystemServices services;
  return services;
}

LibraryLoader& NativeLibraryLoader() {
  static PosixLibraryLoader loader;
  return loader;
}

}  // namespace platform
