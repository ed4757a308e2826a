#include "programs/linux/terminal_layout.h"

#include "common/controls.h"

namespace launcher {

platform::TerminalLayout MainDialogTerminalLayout() {
  platform::TerminalLayout layout;
  layout.drive_label = common::IDC_DRIVE_LABEL;
  layout.drive_list = common::IDC_DRIVE_LIST;
  layout.current_label = common::IDC_CURRENT_LABEL;
  layout.current_version = common::IDC_CURRENT_VERSION;
  layout.update_label = common::IDC_UPDATE_LABEL;
  layout.update_version = common::IDC_UPDATE_VERSION;
  layout.status_label = common::IDC_STATUS_LABEL;
  layout.status = common::IDC_STATUS;
  layout.progress = common::IDC_PROGRESS;
  layout.counter = common::IDC_COUNTER;
  layout.keys[0] = {common::IDC_FLASH, 'f'};
  layout.keys[1] = {common::IDCANCEL, 'c'};
  layout.keys[2] = {common::IDOK, 'o'};
  return layout;
}

}  // namespace launcher
