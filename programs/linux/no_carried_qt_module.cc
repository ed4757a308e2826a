// A build without Qt carries no Qt module: the launcher runs the terminal front end and
// says that this build has no Qt.
#include "programs/linux/carried_qt_module.h"

namespace launcher {

CarriedModule CarriedQtModule() { return {nullptr, 0}; }

}  // namespace launcher
