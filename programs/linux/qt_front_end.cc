/*
 * Opens the Qt dialog host in stages: probe the display, load the carried module from memory, look
 * up its two entries, let Qt try the display where the probe left that open, and build the host
 * last. A failed stage returns null before a host exists.
 */
#include "programs/linux/qt_front_end.h"

#include "platform/posix/display_probe.h"
#include "platform/posix/memory_module.h"
#include "platform/qt/qt_module.h"
#include "programs/linux/carried_qt_module.h"

namespace launcher {

bool QtFrontEndCarried() { return true; }

std::unique_ptr<platform::DialogHost> OpenQtFrontEnd(int& argc, char** argv, std::string* error) {
  const platform::DisplayVerdict verdict = platform::ProbeDisplay(error);
  if (verdict == platform::DisplayVerdict::DoesNotOpen) return nullptr;
  const CarriedModule carried = CarriedQtModule();
  std::string loader_error;
  // Without a module both lookups are skipped, so loader_error still holds the reason the load
  // failed.
  void* module =
      platform::OpenModuleFromMemory(carried.data, carried.size, "odflash-qt", &loader_error);
  void* new_host =
      module ? platform::ModuleSymbol(module, platform::kQtNewDialogHostEntry, &loader_error)
             : nullptr;
  void* platform_opens =
      module ? platform::ModuleSymbol(module, platform::kQtPlatformOpensEntry, &loader_error)
             : nullptr;
  if (new_host == nullptr || platform_opens == nullptr) {
    *error = "the Qt dialog cannot be loaded (" + loader_error + ")";
    return nullptr;
  }
  // Qt may abort the process when it cannot open its platform; in a child that ends only the
  // trial.
  if (verdict == platform::DisplayVerdict::AskQt) {
    const auto opens = reinterpret_cast<platform::QtPlatformOpensEntry>(platform_opens);
    if (!platform::TrueInChild(opens, platform::kDisplayProbeWaitMs)) {
      *error = platform::DisplayRefusal();
      return nullptr;
    }
  }
  // The module's own copy of the platform code keeps flags of its own: the host is handed
  // the program's.
  const platform::QtHostProgramState program{platform::NoteProgramEndRequested,
                                             platform::CurrentFlashPhase};
  // `program` is a local, so the entry must not keep its address. The module stays open because
  // the host's code lives in it.
  return std::unique_ptr<platform::DialogHost>(
      reinterpret_cast<platform::QtNewDialogHostEntry>(new_host)(&argc, argv, &program));
}

}  // namespace launcher
