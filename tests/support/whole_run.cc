/*
 * Sets up and runs the whole program in a test: SetUp installs the services and the dialog host,
 * and Run writes the program file, builds the machine, installs the drive letters and calls the
 * entry. All of it works on one World behind g_world, which tests adjust before Run and inspect
 * afterwards. The free functions build drive configurations and read the dialog's state from the
 * scripted host.
 */
#include "tests/support/whole_run.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/program_entry.h"
#include "common/controls.h"
#include "tests/support/program_fixture.h"

namespace test_support {

namespace {
World* g_world = nullptr;
}  // namespace

void WholeRunTest::SetUp() {
  // Held by a plain pointer and not deleted, because worker threads may still use it after the
  // test.
  g_world = new World;
  g_world->image = MakeFirmwareImage('1', '0', '5');
  platform::InstallSystemServices(&g_world->system);
  platform::InstallDialogHost(&g_world->host);
}

void WholeRunTest::TearDown() {
  if (!w().program_path.empty()) RemoveProgramFile(w().program_path);
}

World& WholeRunTest::w() { return *g_world; }

void WholeRunTest::BuildMachine() {
  // Built as late as Run, so changes to machine_config count until then.
  if (!w().machine) w().machine = std::make_unique<emulator::EmulatedMachine>(w().machine_config);
}

void WholeRunTest::Run(const std::string& arguments) {
  // A second Run in the same test finds the path set and uses the same file again.
  if (w().program_path.empty()) w().program_path = WriteProgramFile(w().image, "??");
  SetProgramCommandLine(w().program_path, arguments);
  BuildMachine();
  platform::InstallDriveLetterDevices(w().letters ? w().letters.get() : w().machine.get());
  w().exit_code = app::RunProgram();
}

void WholeRunTest::ExpectEndedByItself() {
  EXPECT_EQ(w().exit_code, 0);
  // A run cut off at the limit leaves this entry in the log.
  EXPECT_EQ(LogCount(w().host, "RunModal timed out"), 0);
  EXPECT_FALSE(w().host.Running());
}

emulator::LetterConfig TargetDrive(const char* revision, bool medium) {
  emulator::LetterConfig letter;
  letter.exists = true;
  letter.device.revision = revision;
  letter.device.medium_present = medium;
  return letter;
}

emulator::LetterConfig HardDisk() {
  emulator::LetterConfig letter;
  letter.exists = true;
  letter.device = emulator::DriveConfig::ForKind(emulator::DeviceKind::HardDisk);
  return letter;
}

bool Ready(ScriptedDialogHost& h) {
  return h.Control(common::IDC_FLASH).visible && h.Control(common::IDC_FLASH).enabled &&
         h.Control(common::IDC_DRIVE_LIST).enabled && h.Control(platform::IDCANCEL).enabled;
}

bool FlashEnded(ScriptedDialogHost& h) {
  // Cancel counts as visible until it is hidden, so this stays false before the dialog has
  // started.
  return !h.Control(platform::IDCANCEL).visible && h.Control(platform::IDCANCEL).enabled;
}

int LogCount(const ScriptedDialogHost& host, const std::string& entry) {
  const auto log = host.Log();
  // Counts entries equal to the whole text, not those that merely contain it.
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace test_support
