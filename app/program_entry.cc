#include "app/program_entry.h"

#include "app/dialog_procedure.h"
#include "app/dialog_templates.h"
#include "app/run_mode.h"
#include "common/texts.h"
#include "drive/identity.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"

namespace app {

int RunProgram() {
  ParseRunMode(platform::ProcessCommandLine());
  drive::InitRevisionPattern();
  const bool japanese = common::SelectMessageTable() == 1;
  // The whole run happens inside the dialog. Its result, and a dialog that could not be
  // created, change nothing: the exit code says nothing about the update.
  platform::Dialog().RunModal(MainDialogTemplate(japanese), MainDialogProcedure);
  return 0;
}

}  // namespace app
