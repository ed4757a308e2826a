#include "app/drive_survey.h"

#include <cstring>

#include "app/privileges.h"
#include "common/firmware_image.h"
#include "common/platform_id.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "platform/system.h"
#include "transport/transport_selection.h"

namespace app {

DriveVerdict JudgeDrive(const char* revision) {
  const char* update = common::Image.UpdateVersion;
  switch (drive::CompareFirmwareVersion(revision, update)) {
    case drive::CompareImageOlder: return DriveVerdict::OlderImage;
    case drive::CompareAccept:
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
  if (!transport::InitTransport() && nt) return SurveyResult::TransportFailed;
  drive::ScanDrives();
  return SurveyResult::Scanned;
}

}  // namespace app
