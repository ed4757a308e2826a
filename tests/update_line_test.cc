// Successive updaters on one drive: every revision that an image of the line, or a flash
// that broke off, leaves the drive at must stay updatable by a later updater of the line,
// and the refusals along the way must be the ones the identity rules give. Each updater is
// a whole run of the program (the Windows 9x path, over a library that serves the one
// emulated drive), one after the other in this process, as a user would start them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dialog_procedure.h"
#include "app/program_entry.h"
#include "common/controls.h"
#include "common/firmware_image.h"
#include "common/texts.h"
#include "drive/commands.h"
#include "emulator/direct_entry.h"
#include "emulator/emulated_drive.h"
#include "firmware/flash_sequence.h"
#include "platform/dialog_host.h"
#include "platform/system.h"
#include "tests/support/command_flash.h"
#include "tests/support/fake_aspi_library.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/program_fixture.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"

namespace {

using test_support::ScriptedDialogHost;

struct Outcome {
  std::vector<std::string> boxes;             // the texts of the boxes shown, in order
  std::vector<std::string> current_versions;  // what the current-version box showed
  int vendor_modes = 0;                       // download-mode commands the drive received
};

// Objects that live for the whole process, as the program's do, kept reachable so that the
// leak checker does not take them for lost once the next run replaces them.
template <class T>
T* KeptForTheProcess(T* object) {
  static auto* kept = new std::vector<const void*>;
  kept->push_back(object);
  return object;
}

// The drive, the machine's services and the library live for the whole process: worker
// threads of a run may still be on their way out when the next run starts.
class UpdateLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = KeptForTheProcess(new test_support::FakeSystemServices);
    system_->platform_id = platform::VER_PLATFORM_WIN32_WINDOWS;
    platform::InstallSystemServices(system_);
    KeptForTheProcess(new test_support::FakeAspiLibrary)->Install();
    drive_ = KeptForTheProcess(new emulator::EmulatedDrive);
    emulator::InstallDirectEntry(drive_, emulator::Completion::Later);
  }

  // One run of an updater carrying an image with version characters v1 v2 v3 and the
  // revision suffix, started with `arguments`, its boxes answered by `answers`.
  Outcome RunUpdater(char v1, char v2, char v3, const char* suffix, const char* arguments,
                     const std::vector<int>& answers = {}) {
    // The host outlives the run, like the threads that use it.
    auto* host = KeptForTheProcess(new ScriptedDialogHost);
    for (int answer : answers) host->AnswerBoxes({answer});
    platform::InstallDialogHost(host);
    image_ = test_support::MakeFirmwareImage(v1, v2, v3);
    const std::string program = test_support::WriteProgramFile(image_, suffix);
    test_support::SetProgramCommandLine(program, arguments);
    // A new process would start without a path and without a flash; within this one the
    // loader keeps the first path, and the dialog remembers that a flash was started.
    KeptForTheProcess(common::Image.ImagePath);
    common::Image.ImagePath = nullptr;
    app::ForgetStartedFlash();
    const size_t before = drive_->TraceSize();
    app::RunProgram();
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(emulator::DrainDirectEntry(5000));
    std::error_code ignored;
    std::filesystem::remove(program, ignored);

    Outcome outcome;
    const std::vector<std::string> log = host->Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "RunModal timed out"), 0);
    for (const auto& box : host->Boxes()) outcome.boxes.push_back(box.text);
    const std::string shown = "SetControlText " + std::to_string(common::IDC_CURRENT_VERSION) + " ";
    for (const std::string& entry : log) {
      if (entry.rfind(shown, 0) == 0)
        outcome.current_versions.push_back(entry.substr(shown.size()));
    }
    const auto trace = drive_->Trace();
    for (size_t i = before; i < trace.size(); ++i) outcome.vendor_modes += trace[i].cdb[0] == 0xCC;
    return outcome;
  }

  std::string Revision() const { return drive_->GetVerdict().active_revision; }
  // The drive runs the image of the last updater, and its flash holds it.
  bool RunsTheLastImage() const {
    return drive_->GetVerdict().active == emulator::ActiveFirmware::Updated &&
           drive_->FlashHolds(image_.data(), image_.size());
  }

  test_support::FakeSystemServices* system_ = nullptr;
  emulator::EmulatedDrive* drive_ = nullptr;
  std::vector<uint8_t> image_;  // the image the last updater carried
};

std::string Box(int slot) { return common::Message(slot) ? common::Message(slot) : ""; }

// Writes `image` the way every updater does, with the command layer alone: what another
// line's updater would leave behind.
void FlashWithoutTheProgram(const std::vector<uint8_t>& image) {
  transport::SendASPI32Command = &emulator::DirectSendASPI32Command;
  drive::CurrentAdapter = 0;
  drive::CurrentTarget = 0;
  test_support::FlashWithCommands(image);
}

struct Step {
  const char* what;
  char v1, v2, v3;  // the carried image's version characters
  const char* suffix;
  const char* arguments;
  std::vector<int> answers;
  std::vector<int> boxes;  // the message slots shown
  bool flashes;
  const char* revision_after;
};

std::vector<std::string> Boxes(const std::vector<int>& slots) {
  std::vector<std::string> texts;
  for (int slot : slots) texts.push_back(Box(slot));
  return texts;
}

TEST_F(UpdateLineTest, EachShapeOfTheLineIsUpdatedByTheNextAndTheRulesRefuseTheRest) {
  const Step steps[] = {
      {"1.05 over 1.02", '1', '0', '5', "??", "/au", {}, {}, true, "1.05"},
      {"1.02 over 1.05 is a downgrade: asked, and declined",
       '1',
       '0',
       '2',
       "??",
       "/au",
       {platform::IDCANCEL},
       {9},
       false,
       "1.05"},
      {"106B packed for B revisions does not find 1.05",
       'B',
       '1',
       '6',
       "?B",
       "",
       {},
       {7},
       false,
       "1.05"},
      {"105B over 1.05: the other shape, accepted by the revision pattern",
       'B',
       '1',
       '5',
       "??",
       "/au",
       {},
       {},
       true,
       "105B"},
      {"1.06 packed for 1.0x revisions does not find 105B",
       '1',
       '0',
       '6',
       "0?",
       "",
       {},
       {7},
       false,
       "105B"},
      {"105A over 105B is a downgrade: asked, and declined",
       'A',
       '1',
       '5',
       "??",
       "/au",
       {platform::IDCANCEL},
       {9},
       false,
       "105B"},
      {"106B over 105B", 'B', '1', '6', "??", "/au", {}, {}, true, "106B"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Outcome outcome =
        RunUpdater(step.v1, step.v2, step.v3, step.suffix, step.arguments, step.answers);
    EXPECT_EQ(outcome.boxes, Boxes(step.boxes));
    EXPECT_EQ(outcome.vendor_modes > 0, step.flashes);
    EXPECT_EQ(Revision(), step.revision_after);
    if (step.flashes) {
      EXPECT_TRUE(RunsTheLastImage());
    }
  }

  // A revision of another line, which another line's updater has left: not found.
  FlashWithoutTheProgram(test_support::MakeFirmwareImage('2', '0', '0'));
  ASSERT_EQ(Revision(), "2.00");
  const Outcome foreign = RunUpdater('B', '1', '7', "??", "");
  EXPECT_EQ(foreign.boxes, Boxes({7}));
  EXPECT_EQ(foreign.vendor_modes, 0);
  EXPECT_EQ(Revision(), "2.00");
}

// A commit that breaks off leaves the drive in its recovery firmware, once it restarts; the
// same updater, run again, finds it there and brings the new firmware back.
TEST_F(UpdateLineTest, TheUpdaterThatBrokeOffAFlashRepairsTheDrive) {
  const struct {
    const char* what;
    emulator::Fault fault;
    int stage;
    bool power_cycle;  // the drive restarts only when its power does
  } cases[] = {
      {"an erase refused: the leave command restarts the drive",
       {{0xCB, 4}, 10, 1, emulator::Fault::Action::CheckCondition},
       -4,
       false},
      {"a program command refused, then the power lost",
       {{0xCB, 2}, 20, 1, emulator::Fault::Action::CheckCondition},
       -5,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive_ = KeptForTheProcess(new emulator::EmulatedDrive);
    emulator::InstallDirectEntry(drive_, emulator::Completion::Later);
    drive_->AddFault(c.fault);
    RunUpdater('1', '0', '5', "??", "/au");
    EXPECT_EQ(firmware::FlashStage.load(), c.stage);
    if (c.power_cycle) drive_->PowerCycle();
    ASSERT_EQ(drive_->GetVerdict().active, emulator::ActiveFirmware::Recovery);
    ASSERT_EQ(Revision(), "1-00");

    const Outcome again = RunUpdater('1', '0', '5', "??", "/au");
    EXPECT_TRUE(again.boxes.empty());  // found, and no downgrade question
    ASSERT_FALSE(again.current_versions.empty());
    EXPECT_EQ(again.current_versions.front(), "1-00");
    EXPECT_EQ(firmware::FlashStage.load(), 6);
    EXPECT_TRUE(RunsTheLastImage());
    EXPECT_EQ(Revision(), "1.05");
    EXPECT_EQ(again.current_versions.back(), "1.05");
  }
}

}  // namespace
