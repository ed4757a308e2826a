// A build without Qt carries no Qt module: the launcher runs the terminal front end, and
// says that this build has no Qt when the Qt dialog is asked for.
#include "programs/linux/qt_front_end.h"

namespace launcher {

bool QtFrontEndCarried() { return false; }

std::unique_ptr<platform::DialogHost> OpenQtFrontEnd(int&, char**, std::string* error) {
  *error = "this build has no Qt";
  return nullptr;
}

}  // namespace launcher
