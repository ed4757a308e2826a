// Stands in for the Qt dialog host in a build without Qt: no display can take the dialog,
// so the launcher always chooses the terminal front end.
#include "platform/qt/qt_dialog_host.h"
#include "platform/qt/qt_platform_probe.h"

namespace platform {

bool QtDisplayAvailable() { return false; }

std::unique_ptr<DialogHost> NewQtDialogHost(int&, char**) { return nullptr; }

bool QtPlatformOpens(std::string* why) {
  if (why != nullptr) *why = "this build has no Qt";
  return false;
}

}  // namespace platform
