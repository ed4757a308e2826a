// The scan without the dialog, as a drive list uses it, and what the carried image would do
// to each drive. Each case is a process of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/drive_survey.h"
#include "common/firmware_image.h"
#include "drive/discovery.h"
#include "drive/identity.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "platform/devices.h"
#include "tests/support/program_fixture.h"

namespace {

// The revision is applied to a target drive only; for the other kinds the argument is ignored and
// the identity of ForKind stands.
emulator::LetterConfig Device(emulator::DeviceKind kind, const char* revision = "1.02") {
  emulator::LetterConfig letter;
  letter.exists = true;
  letter.device = emulator::DriveConfig::ForKind(kind);
  if (kind == emulator::DeviceKind::TargetDrive) letter.device.revision = revision;
  return letter;
}

// `devices` counts whatever answered the scan, `target_drives` just those that could take the
// image: 4 and 2 in the first case.
struct SurveyCase {
  const char* name;
  std::vector<std::pair<char, emulator::LetterConfig>> letters;
  bool administrator;
  app::SurveyResult result;
  int target_drives;
  int devices;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const SurveyCase& c, std::ostream* out) { *out << c.name; }

const SurveyCase kSurveyCases[] = {
    {"TargetsAndOthers",
     {{'E', Device(emulator::DeviceKind::TargetDrive)},
      {'F', Device(emulator::DeviceKind::HardDisk)},
      {'G', Device(emulator::DeviceKind::Other)},
      {'H', Device(emulator::DeviceKind::TargetDrive, "1.07")}},
     true,
     app::SurveyResult::Scanned,
     2,
     4},
    {"OthersOnly",
     {{'C', Device(emulator::DeviceKind::HardDisk)}, {'D', Device(emulator::DeviceKind::Other)}},
     true,
     app::SurveyResult::Scanned,
     0,
     2},
    // No letter answers: the simulator starts with no adapter, which the NT family refuses.
    {"NoDevice", {}, true, app::SurveyResult::TransportFailed, 0, 0},
    {"RightsRefused",
     {{'E', Device(emulator::DeviceKind::TargetDrive)}},
     false,
     app::SurveyResult::RightsRefused,
     0,
     0},
};

class DriveSurveyTest : public ::testing::TestWithParam<SurveyCase> {
 protected:
  void TearDown() override {
    // The error_code overload does not throw, so a file that is already gone cannot fail the test.
    std::error_code ignored;
    if (!program_path_.empty()) std::filesystem::remove(program_path_, ignored);
  }
  std::string program_path_;
};

// Nothing but the scan's INQUIRY reaches any device: no eject, no event status, no vendor
// command.
TEST_P(DriveSurveyTest, FindsEveryDeviceAndSendsOnlyTheScansQueries) {
  const SurveyCase& c = GetParam();
  // Static, like the machine below, so that the installed pointers stay valid after the test body
  // has returned.
  static test_support::FakeSystemServices system;
  system.administrator = c.administrator;
  platform::InstallSystemServices(&system);
  emulator::MachineConfig config;
  for (const auto& [letter, device] : c.letters) config.Letter(letter) = device;
  static std::unique_ptr<emulator::EmulatedMachine> machine;
  machine = std::make_unique<emulator::EmulatedMachine>(config);
  platform::InstallDriveLetterDevices(machine.get());
  program_path_ =
      test_support::WriteProgramFile(test_support::MakeFirmwareImage('1', '0', '5'), "??");
  test_support::SetProgramCommandLine(program_path_, "");
  // Recording is switched on before the survey, whose devices are counted below.
  app::RecordScannedDevices();

  EXPECT_EQ(app::SurveyDrives(), c.result);
  EXPECT_EQ(drive::DriveCount, c.target_drives);
  EXPECT_EQ(app::ScannedDevices().size(), static_cast<size_t>(c.devices));
  for (const auto& [letter, device] : c.letters) {
    // A machine whose scan was refused may have an empty trace; the loop then has nothing to
    // check.
    for (const emulator::TraceEntry& entry : machine->Drive(letter)->Trace()) {
      EXPECT_EQ(entry.cdb[0], 0x12) << letter << ": command " << int{entry.cdb[0]};
    }
  }
  // The version is expected only after a completed scan. It comes from the '1', '0', '5' of the
  // program file written above.
  if (c.result == app::SurveyResult::Scanned) {
    EXPECT_STREQ(common::Image.UpdateVersion, "1.05");
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so the case names contain no spaces.
INSTANTIATE_TEST_SUITE_P(Machines, DriveSurveyTest, ::testing::ValuesIn(kSurveyCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Against an image of 1.05, 1.02 is an update and 1.07 makes the image the older one.
TEST(DriveVerdictTest, SaysWhatTheImageWouldDoToADrive) {
  drive::InitRevisionPattern();
  std::memcpy(common::Image.UpdateVersion, "1.05", 5);
  const struct {
    const char* revision;
    app::DriveVerdict verdict;
  } cases[] = {
      {"1.02", app::DriveVerdict::Update},     {"1.05", app::DriveVerdict::SameVersion},
      {"1.07", app::DriveVerdict::OlderImage}, {"2.02", app::DriveVerdict::Unsuitable},
      {"0...", app::DriveVerdict::Unsuitable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::JudgeDrive(c.revision), c.verdict) << c.revision;
    // Eligible is wider than "would be updated": the same version and an older image pass too, and
    // only Unsuitable is refused.
    EXPECT_EQ(app::VerdictEligible(app::JudgeDrive(c.revision)),
              c.verdict != app::DriveVerdict::Unsuitable);
  }
}

}  // namespace
