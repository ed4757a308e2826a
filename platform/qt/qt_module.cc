// The module's only exported symbols; everything else in it, Qt host and platform code
// alike, stays private to it.
#include "platform/qt/qt_module.h"

#include <QGuiApplication>

#include "platform/qt/qt_dialog_host.h"

extern "C" {

__attribute__((visibility("default"))) platform::DialogHost* odflash_qt_new_dialog_host(
    int* argc, char** argv, const platform::QtHostProgramState* program) {
  return platform::NewQtDialogHost(*argc, argv, *program).release();
}

__attribute__((visibility("default"))) int odflash_qt_platform_opens(void) {
  int argc = 1;
  char name[] = "odflash";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  return 1;
}
}
