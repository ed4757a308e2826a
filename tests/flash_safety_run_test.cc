// Whole runs of the program with the flash safety in place: the battery test before a flash
// in both modes and languages, and the machine held for exactly the span of the drive's
// vendor commands, released before a restart is asked for. Each case is a process of its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/dialog_procedure.h"
#include "app/program_entry.h"
#include "app/run_outcome.h"
#include "common/controls.h"
#include "common/texts.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "emulator/machine_safety.h"
#include "firmware/flash_sequence.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/system.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/program_fixture.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

using platform::IDCANCEL;
using test_support::ScriptedDialogHost;

constexpr uint8_t kOpVendorWrite = 0xCB;
constexpr uint8_t kOpVendorMode = 0xCC;

int VendorCommands(emulator::EmulatedMachine& machine, char letter) {
  emulator::EmulatedDrive* drive = machine.Drive(letter);
  if (drive == nullptr) return 0;
  const auto trace = drive->Trace();
  return static_cast<int>(std::count_if(trace.begin(), trace.end(), [](const auto& e) {
    return e.cdb_length > 0 && (e.cdb[0] == kOpVendorWrite || e.cdb[0] == kOpVendorMode);
  }));
}

// The emulated machine's safety, with the drive's vendor commands counted at the moment of
// each hold and release: the hold must come before the first of them and the release
// after the last.
class ProbedSafety final : public platform::FlashSafety {
 public:
  explicit ProbedSafety(emulator::EmulatedMachine& machine) : inner(machine), machine_(machine) {}

  void HoldMachineAwake() override {
    vendor_at_hold.push_back(VendorCommands(machine_, 'E'));
    inner.HoldMachineAwake();
  }
  void ReleaseMachine() override {
    inner.ReleaseMachine();
    vendor_at_release.push_back(VendorCommands(machine_, 'E'));
  }
  bool LockDevice(const char* device) override { return inner.LockDevice(device); }
  platform::PowerState ReadPowerState() override { return inner.ReadPowerState(); }

  emulator::EmulatedFlashSafety inner;
  // Written on the flash thread; read once the run has ended.
  std::vector<int> vendor_at_hold, vendor_at_release;

 private:
  emulator::EmulatedMachine& machine_;
};

// Everything a run touches; never destroyed, since worker threads may still be on their
// way out when the dialog has ended.
struct World {
  ScriptedDialogHost host;
  test_support::FakeSystemServices system;
  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<ProbedSafety> safety;
  std::vector<uint8_t> image = test_support::MakeFirmwareImage('1', '0', '5');
  std::string program_path;
};
World* g_world = nullptr;

bool Ready(ScriptedDialogHost& h) {
  return h.Control(common::IDC_FLASH).visible && h.Control(common::IDC_FLASH).enabled &&
         h.Control(common::IDC_DRIVE_LIST).enabled && h.Control(IDCANCEL).enabled;
}

bool FlashEnded(ScriptedDialogHost& h) {
  return !h.Control(IDCANCEL).visible && h.Control(IDCANCEL).enabled;
}

class FlashSafetyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_world = new World;
    platform::InstallSystemServices(&g_world->system);
    platform::InstallDialogHost(&g_world->host);
  }
  void TearDown() override {
    if (!g_world->program_path.empty()) {
      std::error_code ignored;
      std::filesystem::remove(g_world->program_path, ignored);
    }
  }

  World& w() { return *g_world; }

  void Run(const std::string& machine_text, const std::string& arguments) {
    std::string error;
    w().machine = emulator::EmulatedMachine::FromText(machine_text, &error);
    ASSERT_TRUE(w().machine) << error;
    w().safety = std::make_unique<ProbedSafety>(*w().machine);
    // The restart request is marked in the safety's record, beside what it held.
    ProbedSafety* safety = w().safety.get();
    w().system.on_restart = [safety] {
      safety->inner.Note(platform::FlashHoldActive() ? "restart (held)" : "restart");
    };
    platform::InstallDriveLetterDevices(w().machine.get());
    platform::InstallFlashSafety(w().safety.get());
    w().program_path = test_support::WriteProgramFile(w().image, "??");
    test_support::SetProgramCommandLine(w().program_path, arguments);
    EXPECT_EQ(app::RunProgram(), 0);
    EXPECT_FALSE(w().host.Running());
    const auto log = w().host.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "RunModal timed out"), 0);
  }
};

// ---- The battery before a flash -------------------------------------------------------

struct PowerCase {
  const char* name;
  const char* power;  // the machine's power entry
  uint16_t language;
  bool unattended;
  bool flashes;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.name; }

class PowerRunTest : public FlashSafetyRunTest, public ::testing::WithParamInterface<PowerCase> {};

const PowerCase kPowerCases[] = {
    {"Battery20JapaneseInteractive", "power=battery:20", platform::kLangJapanese, false, false},
    {"Battery20EnglishInteractive", "power=battery:20", platform::kLangEnglishUs, false, false},
    {"Battery20JapaneseUnattended", "power=battery:20", platform::kLangJapanese, true, false},
    {"Battery20EnglishUnattended", "power=battery:20", platform::kLangEnglishUs, true, false},
    {"Battery29Unattended", "power=battery:29", platform::kLangEnglishUs, true, false},
    {"Battery30Unattended", "power=battery:30", platform::kLangEnglishUs, true, true},
    {"Battery50Interactive", "power=battery:50", platform::kLangEnglishUs, false, true},
    {"Battery50Unattended", "power=battery:50", platform::kLangJapanese, true, true},
    {"MainsInteractive", "power=mains", platform::kLangJapanese, false, true},
    {"NoPowerEntryUnattended", "", platform::kLangEnglishUs, true, true},
    // A battery whose charge cannot be read counts as mains.
    {"BatteryChargeUnknownUnattended", "power=battery", platform::kLangEnglishUs, true, true},
};

TEST_P(PowerRunTest, NearlyEmptyBatteryStartsNoFlash) {
  const PowerCase& c = GetParam();
  w().system.language = c.language;
  bool ready_after_box = false;
  if (!c.unattended) {
    w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
    if (c.flashes) {
      w().host.When(FlashEnded, [](ScriptedDialogHost& h) { h.PressClose(); });
    } else {
      // After the refusal the dialog is ready again; the user then closes it.
      w().host.When([](ScriptedDialogHost& h) { return h.Boxes().size() == 2; },
                    [&ready_after_box](ScriptedDialogHost& h) {
                      ready_after_box = Ready(h) && !h.TimerArmed();
                      h.PressClose();
                    });
    }
  }
  Run(std::string("E=drive:rev=1.02 ") + c.power, c.unattended ? "/au" : "");

  const auto boxes = w().host.Boxes();
  const emulator::Verdict verdict = w().machine->Drive('E')->GetVerdict();
  if (c.flashes) {
    EXPECT_EQ(verdict.active, emulator::ActiveFirmware::Updated);
    EXPECT_FALSE(app::FlashRefusedForPower());
    for (const auto& box : boxes) {
      EXPECT_EQ(box.text.find("30 %"), std::string::npos) << box.text;
    }
    return;
  }
  EXPECT_EQ(VendorCommands(*w().machine, 'E'), 0);
  EXPECT_EQ(verdict.active, emulator::ActiveFirmware::Original);
  EXPECT_TRUE(app::FlashRefusedForPower());
  // An interactive run goes on after the box and ends when the user closes the dialog.
  EXPECT_EQ(app::LastRun().outcome == app::RunOutcome::BatteryLow, c.unattended);
  EXPECT_EQ(w().safety->inner.Holds(), 0);
  ASSERT_EQ(boxes.size(), c.unattended ? 1u : 2u);
  const auto& box = boxes.back();
  // The box names the charge left and the charge a flash needs, in the run's language.
  const int percent = std::atoi(std::strchr(c.power, ':') + 1);
  EXPECT_EQ(box.text, common::PowerSupplyNeededText(percent, app::kMinimumBatteryPercent));
  EXPECT_EQ(
      box.text.compare(0, 12,
                       c.language == platform::kLangJapanese ? common::kJapanesePowerSupplyNeeded
                                                             : common::kEnglishPowerSupplyNeeded,
                       12),
      0);
  EXPECT_NE(box.text.find(std::to_string(percent) + " %"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("30 %"), std::string::npos) << box.text;
  EXPECT_EQ(app::LastRun().battery_percent, percent);
  EXPECT_EQ(app::LastRun().battery_threshold, app::kMinimumBatteryPercent);
  EXPECT_EQ(box.caption, common::kCaptionUpdater);
  EXPECT_EQ(box.style, platform::MB_OK | platform::MB_ICONWARNING | platform::MB_SYSTEMMODAL);
  EXPECT_EQ(ready_after_box, !c.unattended);
}

INSTANTIATE_TEST_SUITE_P(Power, PowerRunTest, ::testing::ValuesIn(kPowerCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- The hold around the vendor commands ----------------------------------------------

struct HoldCase {
  const char* name;
  const char* drive_options;  // appended to E=drive:rev=1.02
  bool unattended;
  int final_stage;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class HoldRunTest : public FlashSafetyRunTest, public ::testing::WithParamInterface<HoldCase> {};

const HoldCase kHoldCases[] = {
    // Interactive, with the restart accepted: the release comes before the request.
    {"SuccessWithRestart", "", false, 6},
    {"EnterFails", ",fail=CC", true, -1},
    {"WriteFails", ",fail=CB.01@10", true, -2},
    // No leave command follows: the last vendor command is the failed commit.
    {"SecondCommitFails", ",fail=CB.02@3", true, -5},
    {"LeaveFails", ",fail=CC.01@2", true, -6},
};

TEST_P(HoldRunTest, MachineIsHeldExactlyAroundTheVendorCommands) {
  const HoldCase& c = GetParam();
  if (!c.unattended) {
    w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
    w().host.When(FlashEnded, [](ScriptedDialogHost& h) { h.PressClose(); });
  }
  Run(std::string("E=drive:rev=1.02") + c.drive_options, c.unattended ? "/au" : "");

  EXPECT_EQ(firmware::FlashStage.load(), c.final_stage);
  ProbedSafety& safety = *w().safety;
  EXPECT_EQ(safety.vendor_at_hold, std::vector<int>{0});
  EXPECT_EQ(safety.vendor_at_release, std::vector<int>{VendorCommands(*w().machine, 'E')});
  EXPECT_GT(VendorCommands(*w().machine, 'E'), 0);
  EXPECT_FALSE(platform::FlashHoldActive());

  std::vector<std::string> flash_events;
  for (const std::string& event : safety.inner.Record()) {
    if (event != "power" && event.compare(0, 5, "lock ") != 0) flash_events.push_back(event);
  }
  std::vector<std::string> expected{"hold", "release"};
  if (c.final_stage == 6 && !c.unattended) expected.push_back("restart");
  EXPECT_EQ(flash_events, expected);
}

INSTANTIATE_TEST_SUITE_P(Flash, HoldRunTest, ::testing::ValuesIn(kHoldCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
