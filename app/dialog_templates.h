// The two main dialog templates, MAINDIALOG (Japanese, 1041) and MAINDIALOGE (English,
// 1033): the same thirteen controls with the same ids in the same order. Hosts other than
// Win32 build the dialog from these; the Win32 resource script holds the same values.
#pragma once

#include "platform/dialog_host.h"

namespace app {

const platform::DialogTemplate& MainDialogTemplate(bool japanese);

}  // namespace app
