// The search for drives of the target model, the list of those found and the selection.
//
// The scan and the first selection run on the preparation thread; later selections and the
// revision refresh on the dialog thread. They never overlap: the drive list and the flash
// button are enabled only after the preparation has finished, and the refresh follows the
// end of the flash sequence. So nothing here is locked.
#include "drive/discovery.h"

#include <cstring>

#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/firmware_image.h"
#include "drive/commands.h"
#include "drive/identity.h"
#include "platform/dialog_host.h"
#include "transport/aspi.h"

namespace drive {

DriveEntry DriveList[kMaxDrives];
int DriveCount = 0;
int SelectedIndex = 0;
char CurrentRevision[5];
char DriveLabel[36];

namespace {

// Targets per adapter that the scan tries; the logical unit is always 0.
constexpr int kTargetsPerAdapter = 8;

constexpr int kVendorOffset = 8;
constexpr int kVendorLength = 8;
constexpr int kProductOffset = 16;
constexpr int kProductLength = 16;
constexpr int kRevisionOffset = 32;
constexpr int kRevisionLength = 4;

constexpr char kLabelTemplate[] = "[HA:0/ID:0]";
constexpr int kLabelAdapterDigit = 4;
constexpr int kLabelTargetDigit = 9;
constexpr int kLabelPrefixLength = sizeof(kLabelTemplate) - 1;

const char* InquiryText(int offset) { return reinterpret_cast<const char*>(InquiryData) + offset; }

// '0' to '9', then 'A' upwards for 10 and more.
char LabelDigit(uint8_t value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

// "[HA:a/ID:t]" followed by the vendor and product bytes as received; a zero byte among them
// ends the label there.
void BuildDriveLabel(uint8_t adapter, uint8_t target) {
  std::memcpy(DriveLabel, kLabelTemplate, kLabelPrefixLength);
  DriveLabel[kLabelAdapterDigit] = LabelDigit(adapter);
  DriveLabel[kLabelTargetDigit] = LabelDigit(target);
  const char* identity = InquiryText(kVendorOffset);
  int length = kLabelPrefixLength;
  for (int i = 0; i < kVendorLength + kProductLength && identity[i] != '\0'; ++i) {
    DriveLabel[length++] = identity[i];
  }
  DriveLabel[length] = '\0';
}

void CopyField(char* out, int offset, int length) {
  std::memcpy(out, InquiryText(offset), length);
  out[length] = '\0';
}

}  // namespace

void ScanDrives() {
  int found = 0;
  // AdapterCount is read again before each adapter; a count of 0 or less scans nothing.
  for (int adapter = 0; adapter < transport::AdapterCount; ++adapter) {
    for (int target = 0; target < kTargetsPerAdapter; ++target) {
      // The list has room for kMaxDrives entries. Once it is full the scan stops: no entry
      // or list line may be added beyond it, and further INQUIRY commands would only cost
      // time. The current drive then stays the last drive listed.
      if (found == kMaxDrives) break;
      const auto a = static_cast<uint8_t>(adapter);
      const auto t = static_cast<uint8_t>(target);
      if (IdentifyDrive(a, t) != 1) continue;
      CurrentAdapter = a;
      CurrentTarget = t;
      DriveEntry& entry = DriveList[found];
      entry.index = static_cast<uint8_t>(found);
      entry.adapter = a;
      entry.target = t;
      CopyField(entry.vendor, kVendorOffset, kVendorLength);
      CopyField(entry.product, kProductOffset, kProductLength);
      CopyField(entry.revision, kRevisionOffset, kRevisionLength);
      char label[sizeof(DriveLabel)];
      std::memcpy(label, DriveLabel, sizeof(label));
      // Appended unsorted: line n of the list is entry n.
      common::AddDriveListEntry(label);
      ++found;
    }
    if (found == kMaxDrives) break;
  }
  DriveCount = found;
}

int IdentifyDrive(uint8_t adapter, uint8_t target) {
  if (!InquireDrive(adapter, target)) return 0;
  const char* vendor = InquiryText(kVendorOffset);
  const char* product = InquiryText(kProductOffset);
  const char* revision = InquiryText(kRevisionOffset);
  bool target_drive;
  if (MatchesVendorPattern(vendor) == 1 && MatchesProductPattern(product) == 1) {
    // A drive of our own name is one the image may go to when the versions fit either
    // way, or when its revision belongs to the image family at all.
    target_drive = CompareFirmwareVersion(revision, common::Image.UpdateVersion) != 0 ||
                   MatchesRevisionPattern(revision, nullptr) == 1;
  } else {
    // A unit sold under another vendor's name: product and revision together decide.
    target_drive = MatchesRevisionPattern(revision, product) == 1;
  }
  BuildDriveLabel(adapter, target);
  return target_drive ? 1 : 0;
}

void SelectDrive(int index) {
  if (index < 0 || index >= DriveCount) return;
  const DriveEntry& entry = DriveList[index];
  SelectedIndex = index;
  CurrentAdapter = entry.adapter;
  CurrentTarget = entry.target;
  std::memcpy(CurrentRevision, entry.revision, kRevisionLength);
  CurrentRevision[kRevisionLength] = '\0';
}

int SelectListEntry(int n) {
  // A negative position is refused as well: it would clear the list's selection and
  // report success while no drive was selected.
  if (n < 0 || n >= DriveCount) return 0;
  // CB_SETCURSEL raises no selection-change notification, so the dialog does not select
  // a second time.
  platform::Dialog().SetListSelection(common::MainDialog, common::IDC_DRIVE_LIST, n);
  SelectDrive(n);
  common::ShowCurrentVersion(CurrentRevision);
  return 1;
}

void RefreshCurrentRevision() {
  if (!InquireCurrentDrive()) return;
  if (SelectedIndex < 0 || SelectedIndex >= DriveCount) return;
  // Only the revision changes: the list line holds no revision and stays as it is.
  std::memcpy(DriveList[SelectedIndex].revision, InquiryText(kRevisionOffset), kRevisionLength);
  DriveList[SelectedIndex].revision[kRevisionLength] = '\0';
  SelectDrive(SelectedIndex);
}

}  // namespace drive
