// POSIX back end of the system services: platform id, system language, rights, restart.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/posix/locale_language.h"
#include "platform/system.h"

namespace platform {
namespace {

// CAP_SYS_RAWIO is capability 17: the right the kernel demands before it passes a vendor
// command to an optical drive.
constexpr int kCapSysRawio = 17;

bool HasEffectiveCapability(int capability) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long bits = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (bits >> capability) & 1u;
  }
  return false;  // a status we cannot read counts as not allowed
}

class PosixSystemServices final : public SystemServices {
 public:
  int PlatformId() override { return VER_PLATFORM_WIN32_NT; }

  uint16_t SystemDefaultLangId() override {
    return LanguageIdForLocale(SystemLocaleName());
  }

  bool UserIsAdministrator() override {
    return geteuid() == 0 || HasEffectiveCapability(kCapSysRawio);
  }

  bool AdjustShutdownPrivilege(bool) override { return true; }

  void RequestRestart() override {}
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
