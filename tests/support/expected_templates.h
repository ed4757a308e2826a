// The two main dialog templates as the program must carry them: sizes, font, title and
// every control's id, kind, text (CP932 bytes), placement and style, written out here and
// kept apart from the program's own template data and resource script. The template data
// (every host) and the Win32 resources are both compared with these.
#pragma once

#include <cstdint>

#include "platform/dialog_host.h"

namespace test_support {

// The dialog's own style in the resource: a pop-up with caption, system menu and modal
// frame, centred, brought to the foreground, with a font of its own.
extern const uint32_t kExpectedDialogStyle;

const platform::DialogTemplate& ExpectedMainDialog(bool japanese);

// Compares `got` with the expected template field by field, naming each difference.
void ExpectTemplateAsExpected(const platform::DialogTemplate& got, bool japanese);

}  // namespace test_support
