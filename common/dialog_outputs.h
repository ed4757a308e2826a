// The operations through which every part of the system writes into the main dialog.
#pragma once

#include "platform/dialog_host.h"

namespace common {

// The main dialog; null until it initialises.
extern platform::DialogHandle MainDialog;

// Replaces the text of IDC_STATUS. Any thread.
void SetStatusText(const char* text);
// Appends a line at the end of IDC_DRIVE_LIST, unsorted.
void AddDriveListEntry(const char* label);
// Shows at most four characters of `revision` in IDC_CURRENT_VERSION, or "N/A " when the
// revision begins with '0'.
void ShowCurrentVersion(const char* revision);

}  // namespace common
