#include "programs/linux/qt_front_end.h"

#include "platform/posix/display_probe.h"
#include "platform/posix/memory_module.h"
#include "platform/qt/qt_module.h"
#include "programs/linux/carried_qt_module.h"

namespace launcher {

bool QtFrontEndCarried() { return true; }

std::unique_ptr<platform::DialogHost> OpenQtFrontEnd(int& argc, char** argv, std::string* why) {
  const platform::DisplayVerdict verdict = platform::ProbeDisplay(why);
  if (verdict == platform::DisplayVerdict::DoesNotOpen) return nullptr;
  const CarriedModule carried = CarriedQtModule();
  std::string error;
  void* module = platform::OpenModuleFromMemory(carried.data, carried.size, "odflash-qt", &error);
  void* new_host =
      module ? platform::ModuleSymbol(module, platform::kQtNewDialogHostEntry, &error) : nullptr;
  void* platform_opens =
      module ? platform::ModuleSymbol(module, platform::kQtPlatformOpensEntry, &error) : nullptr;
  if (new_host == nullptr || platform_opens == nullptr) {
    *why = "the Qt dialog cannot be loaded (" + error + ")";
    return nullptr;
  }
  if (verdict == platform::DisplayVerdict::AskQt) {
    const auto opens = reinterpret_cast<platform::QtPlatformOpensEntry>(platform_opens);
    if (!platform::TrueInChild(opens, platform::kDisplayProbeWaitMs)) {
      *why = platform::DisplayRefusal();
      return nullptr;
    }
  }
  return std::unique_ptr<platform::DialogHost>(
      reinterpret_cast<platform::QtNewDialogHostEntry>(new_host)(&argc, argv));
}

}  // namespace launcher
