/*
 * Runs the drive scan without the dialog, rates a revision against the loaded image, and collects
 * the devices that answer INQUIRY through a command observer. The observer sees only commands that
 * finish after its registration, so RecordScannedDevices has to come before the scan. JudgeDrive
 * reads the image's update version, so the image must be loaded first.
 */
#include "app/drive_survey.h"

#include <cstring>

#include "app/privileges.h"
#include "common/firmware_image.h"
#include "common/platform_id.h"
#include "drive/command_record.h"
#include "drive/commands.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "platform/system.h"
#include "transport/transport_selection.h"

namespace app {
namespace {

// Appended to on the command thread without a lock; read it only when no command can still finish.
std::vector<ScannedDevice> g_scanned;

// `out` needs length + 1 bytes: the 8 vendor bytes fill char[9]. Padding blanks are kept.
void CopyText(char* out, const uint8_t* in, size_t length) {
  std::memcpy(out, in, length);
  out[length] = '\0';
}

// Command thread, right after the INQUIRY has returned: InquiryData is its reply.
void OnCommandFinished(const drive::CommandRecord& record, void*) {
  // The length test precedes the read of cdb[0]; 0x12 is the INQUIRY opcode.
  if (record.end != drive::CommandEnd::Completed || record.cdb_length == 0 ||
      record.cdb[0] != 0x12) {
    return;
  }
  for (const ScannedDevice& known : g_scanned) {
    if (known.adapter == record.adapter && known.target == record.target) return;
  }
  ScannedDevice device{};
  device.adapter = record.adapter;
  device.target = record.target;
  // The upper three bits are the peripheral qualifier: 0x25 gives type 0x05.
  device.device_type = drive::InquiryData[0] & 0x1F;
  CopyText(device.vendor, drive::InquiryData + 8, 8);
  CopyText(device.product, drive::InquiryData + 16, 16);
  CopyText(device.revision, drive::InquiryData + 32, 4);
  g_scanned.push_back(device);
}

const drive::CommandObserver kScanRecorder = {nullptr, &OnCommandFinished, nullptr};

}  // namespace

void RecordScannedDevices() {
  // Removing first keeps a repeated call from registering the recorder twice. Devices already
  // recorded stay.
  drive::RemoveCommandObserver(&kScanRecorder);
  drive::AddCommandObserver(&kScanRecorder);
}

std::vector<ScannedDevice> ScannedDevices() { return g_scanned; }

DriveVerdict JudgeDrive(const char* revision) {
  const char* update = common::Image.UpdateVersion;
  switch (drive::CompareFirmwareVersion(revision, update)) {
    case drive::CompareImageOlder: return DriveVerdict::OlderImage;
    case drive::CompareAccept:
      // CompareAccept covers equal revisions too, so the four bytes are compared to tell them
      // apart.
      return std::memcmp(revision, update, 4) == 0 ? DriveVerdict::SameVersion
                                                   : DriveVerdict::Update;
    default:
      // The preparation also lets a drive through whose revision the pattern accepts.
      return drive::MatchesRevisionPattern(revision, nullptr) == 1 ? DriveVerdict::Update
                                                                   : DriveVerdict::Unsuitable;
  }
}

const char* VerdictName(DriveVerdict verdict) {
  switch (verdict) {
    case DriveVerdict::Update: return "update";
    case DriveVerdict::SameVersion: return "same-version";
    case DriveVerdict::OlderImage: return "older-image";
    case DriveVerdict::Unsuitable: return "unsuitable";
  }
  return "";
}

bool VerdictEligible(DriveVerdict verdict) { return verdict != DriveVerdict::Unsuitable; }

SurveyResult SurveyDrives() {
  drive::InitRevisionPattern();
  const bool nt = common::GetPlatformId() == platform::VER_PLATFORM_WIN32_NT;
  if (nt && !IsUserAdmin()) return SurveyResult::RightsRefused;
  if (!firmware::LoadFirmwareImage()) return SurveyResult::ImageInvalid;
  // InitTransport stands first so that it also runs outside NT, where its failure is tolerated.
  if (!transport::InitTransport() && nt) return SurveyResult::TransportFailed;
  drive::ScanDrives();
  return SurveyResult::Scanned;
}

}  // namespace app
