// The stripped odflash-qt.so, taken into this object file whole when it is assembled.
#include "programs/linux/carried_qt_module.h"

asm(".section .rodata.odflash_qt_module,\"a\",@progbits\n"
    ".balign 64\n"
    "odflash_qt_module_start:\n"
    ".incbin \"" ODFLASH_QT_MODULE_FILE
    "\"\n"
    "odflash_qt_module_end:\n"
    ".previous\n");

extern "C" const unsigned char odflash_qt_module_start[];
extern "C" const unsigned char odflash_qt_module_end[];

namespace launcher {

CarriedModule CarriedQtModule() {
  return {odflash_qt_module_start,
          static_cast<size_t>(odflash_qt_module_end - odflash_qt_module_start)};
}

}  // namespace launcher
