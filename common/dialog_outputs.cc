// The dialog outputs run on whichever thread calls them; the dialog host carries each call
// out on the dialog's own thread, as the window system does.
#include "common/dialog_outputs.h"

#include "common/controls.h"
#include "common/texts.h"

namespace common {

platform::DialogHandle MainDialog = nullptr;

void SetStatusText(const char* text) {
  platform::Dialog().SetControlText(MainDialog, IDC_STATUS, text);
}

void AddDriveListEntry(const char* label) {
  // Appended, never sorted: list position n must stay DriveList entry n.
  platform::Dialog().AppendListEntry(MainDialog, IDC_DRIVE_LIST, label);
}

void ShowCurrentVersion(const char* revision) {
  // A revision that begins with '0' is not a version the user could compare.
  const char* text = revision;
  if (text == nullptr) text = "";
  if (text[0] == '0') text = kNotAvailableVersion;
  char shown[5] = {};
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) shown[i] = text[i];
  platform::Dialog().SetControlText(MainDialog, IDC_CURRENT_VERSION, shown);
}

}  // namespace common
