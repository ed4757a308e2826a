// What the carried image would do to each drive the scan finds, and the scan alone, without
// the dialog, for a launcher that lists the drives instead of running an update. Nothing
// here sends a command other than the scan's own queries.
#pragma once

#include <cstdint>
#include <vector>

#include "drive/discovery.h"

namespace app {

enum class DriveVerdict : uint8_t {
  Update,       // the image is newer than the drive's firmware, or replaces a branch
  SameVersion,  // the image carries the revision the drive runs
  OlderImage,   // the image is older: a flash would ask first
  Unsuitable,   // the image does not fit this drive
};

// The verdict for a drive at `revision` (4 characters) against the loaded image's update
// version, by the same rules the preparation applies to the first drive.
DriveVerdict JudgeDrive(const char* revision);
// "update", "same-version", "older-image", "unsuitable".
const char* VerdictName(DriveVerdict verdict);
// Whether the preparation would let the drive be flashed.
bool VerdictEligible(DriveVerdict verdict);

enum class SurveyResult : uint8_t {
  Scanned,  // DriveList and DriveCount hold what the scan found
  RightsRefused,
  ImageInvalid,
  TransportFailed,  // on the NT family, where the preparation would refuse
};

// The preparation's first steps, in its order, on the calling thread: the rights test, the
// image, the transport, the drive scan. Whatever they show goes to the installed dialog
// host (none: nothing is shown). Call once per process, before or instead of a run.
SurveyResult SurveyDrives();

// A device that answered the scan's INQUIRY, target drive or not.
struct ScannedDevice {
  uint8_t adapter;
  uint8_t target;
  uint8_t device_type;  // INQUIRY byte 0, low five bits
  char vendor[9];
  char product[17];
  char revision[5];
};

// From now on keeps the first INQUIRY answer of each adapter and target (the scan's; a
// later INQUIRY of the same drive, such as the flash's, changes nothing), through a command
// observer. Main thread, before the run; the devices are read once the run has ended.
void RecordScannedDevices();
std::vector<ScannedDevice> ScannedDevices();

}  // namespace app
