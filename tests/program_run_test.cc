// Whole runs of the program: the entry, the dialog logic and the preparation with the
// real transport, discovery, commands, flash and progress, against emulated drive letters
// and the scripted dialog host. Each case is a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/run_mode.h"
#include "app/run_outcome.h"
#include "common/controls.h"
#include "common/texts.h"
#include "drive/discovery.h"
#include "emulator/direct_entry.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/system.h"
#include "tests/support/fake_aspi_library.h"
#include "tests/support/scripted_dialog_host.h"
#include "tests/support/whole_run.h"
#include "transport/aspi.h"

namespace {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONQUESTION;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_OKCANCEL;
using platform::MB_SYSTEMMODAL;
using platform::MB_YESNO;
using test_support::FlashEnded;
using test_support::HardDisk;
using test_support::LogCount;
using test_support::Ready;
using test_support::ScriptedDialogHost;
using test_support::TargetDrive;
using test_support::Text;
using test_support::World;
using ProgramRunTest = test_support::WholeRunTest;

constexpr uint8_t kOpStartStopUnit = 0x1B;
constexpr uint8_t kOpEventStatus = 0x4A;
constexpr uint8_t kOpVendorWrite = 0xCB;
constexpr uint8_t kOpVendorMode = 0xCC;

// Commands of one kind that reached the drive behind `letter`.
int CommandsSent(World& w, char letter, uint8_t opcode) {
  emulator::EmulatedDrive* drive = w.machine->Drive(letter);
  if (drive == nullptr) return 0;
  const auto trace = drive->Trace();
  return static_cast<int>(std::count_if(trace.begin(), trace.end(), [opcode](const auto& e) {
    return e.cdb_length > 0 && e.cdb[0] == opcode;
  }));
}

bool DownloadStarted(World& w, char letter) {
  return CommandsSent(w, letter, kOpVendorMode) + CommandsSent(w, letter, kOpVendorWrite) > 0;
}

std::string Counter(const char* format, int flashed, int drives) {
  char text[64];
  std::snprintf(text, sizeof text, format, flashed, drives);
  return text;
}

struct ExpectedBox {
  int slot;
  uint32_t style;  // without MB_SYSTEMMODAL, which every box carries
  bool success_caption = false;
};

void ExpectBoxes(const ScriptedDialogHost& host, const std::vector<ExpectedBox>& expected) {
  const auto boxes = host.Boxes();
  ASSERT_EQ(boxes.size(), expected.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i) + ", message " + std::to_string(expected[i].slot));
    EXPECT_EQ(boxes[i].text, Text(common::Message(expected[i].slot)));
    EXPECT_EQ(boxes[i].caption,
              expected[i].success_caption ? common::kCaptionUpdateDone : common::kCaptionUpdater);
    EXPECT_EQ(boxes[i].style, expected[i].style | MB_SYSTEMMODAL);
  }
}

// ---- Runs that end in the preparation -------------------------------------------------

struct EndingCase {
  const char* name;
  const char* arguments;
  void (*arrange)(World&);
  std::vector<int> answers;
  std::vector<ExpectedBox> boxes;
  int ejects_on_e;  // START STOP UNIT commands the drive on E receives
  app::RunOutcome outcome;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingRunTest : public ProgramRunTest, public ::testing::WithParamInterface<EndingCase> {};

// A drive whose revision reads differently once the scan has listed it: the only way the
// first entry can fail the eligibility test, since the scan applies the same rules.
void MakeFirstDriveIneligible(World& w) {
  w.machine_config.Letter('E') = TargetDrive("1.02", false);
  w.host.When(
      [](ScriptedDialogHost& h) { return h.Control(common::IDC_CURRENT_VERSION).text == "1.02"; },
      [](ScriptedDialogHost&) { std::memcpy(drive::CurrentRevision, "2.02", 5); });
}

const EndingCase kEndingCases[] = {
    {"RightsRefused",
     "",
     [](World& w) {
       w.system.administrator = false;
       w.machine_config.Letter('E') = TargetDrive("1.02", false);
     },
     {},
     {{14, MB_OK | MB_ICONWARNING}},
     0,
     app::RunOutcome::RightsRefused},
    {"RightsRefusedUnattended",
     "/au",
     [](World& w) {
       w.system.administrator = false;
       w.machine_config.Letter('E') = TargetDrive("1.02", true);
     },
     {},
     {{14, MB_OK | MB_ICONWARNING}},
     0,
     app::RunOutcome::RightsRefused},
    {"ImageNotValid",
     "",
     [](World& w) {
       w.image[0] = 0x00;  // not the signature
       w.machine_config.Letter('E') = TargetDrive("1.02", false);
     },
     {},
     {{5, MB_OK | platform::MB_ICONERROR}},
     0,
     app::RunOutcome::ImageInvalid},
    // No drive letter answers: the simulator has no adapter.
    {"TransportFailsOnNt",
     "",
     [](World&) {},
     {},
     {{14, MB_OK | MB_ICONWARNING}},
     0,
     app::RunOutcome::TransportFailed},
    {"NoTargetDrive",
     "",
     [](World& w) { w.machine_config.Letter('C') = HardDisk(); },
     {},
     {{7, MB_OK | MB_ICONWARNING}},
     0,
     app::RunOutcome::NoTargetDrive},
    {"NoTargetDriveUnattended",
     "/au",
     [](World& w) { w.machine_config.Letter('C') = HardDisk(); },
     {},
     {},
     0,
     app::RunOutcome::NoTargetDrive},
    {"FirstDriveIneligible",
     "",
     MakeFirstDriveIneligible,
     {},
     {{7, MB_OK | MB_ICONWARNING}},
     0,
     app::RunOutcome::NotEligible},
    {"FirstDriveIneligibleUnattended",
     "/au",
     MakeFirstDriveIneligible,
     {},
     {},
     0,
     app::RunOutcome::NotEligible},
    // The medium stays in: it is ejected only once the warning is accepted.
    {"WarningDeclined",
     "",
     [](World& w) { w.machine_config.Letter('E') = TargetDrive("1.02", true); },
     {IDNO},
     {{16, MB_YESNO | MB_ICONINFORMATION}},
     0,
     app::RunOutcome::WarningDeclined},
    // The first drive's tray opens before the refusal.
    {"TwoDrivesUnattended",
     "/au",
     [](World& w) {
       w.machine_config.Letter('E') = TargetDrive("1.02", true);
       w.machine_config.Letter('F') = TargetDrive("1.02", false);
     },
     {},
     {{17, MB_OK | MB_ICONQUESTION}},
     2,
     app::RunOutcome::SeveralDrives},
    // A box that could not be shown answers 0; the run still must not flash.
    {"TwoDrivesUnattendedBoxFails",
     "/au",
     [](World& w) {
       w.machine_config.Letter('E') = TargetDrive("1.02", false);
       w.machine_config.Letter('F') = TargetDrive("1.02", false);
     },
     {0},
     {{17, MB_OK | MB_ICONQUESTION}},
     0,
     app::RunOutcome::SeveralDrives},
    {"DowngradeDeclinedUnattended",
     "/au",
     [](World& w) { w.machine_config.Letter('E') = TargetDrive("1.07", false); },
     {IDCANCEL},
     {{9, MB_OKCANCEL | MB_ICONQUESTION}},
     0,
     app::RunOutcome::DowngradeDeclined},
    // Every event-status command fails, so the drive never reports itself free. This
    // case takes as long as the bound of the wait.
    {"MediumWaitReachesItsBound",
     "/au",
     [](World& w) {
       w.machine_config.Letter('E') = TargetDrive("1.02", true);
       w.machine = std::make_unique<emulator::EmulatedMachine>(w.machine_config);
       emulator::Fault fault;
       fault.match.opcode = kOpEventStatus;
       fault.times = 0;
       w.machine->Drive('E')->AddFault(fault);
     },
     {},
     {},
     2,
     app::RunOutcome::MediumStillLoaded},
};

TEST_P(EndingRunTest, EndsTheDialogWithoutFlashing) {
  const EndingCase& c = GetParam();
  c.arrange(w());
  for (int answer : c.answers) w().host.AnswerBoxes({answer});
  Run(c.arguments);

  ExpectEndedByItself();
  ExpectBoxes(w().host, c.boxes);
  EXPECT_EQ(CommandsSent(w(), 'E', kOpStartStopUnit), c.ejects_on_e);
  // Every one of these ends reports that nothing was written.
  EXPECT_EQ(app::LastRun().outcome, c.outcome);
  EXPECT_EQ(app::ExitStatusFor(app::LastRun().outcome), 3);
  for (char letter : {'C', 'E', 'F'}) EXPECT_FALSE(DownloadStarted(w(), letter)) << letter;
  const auto log = w().host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "FinishDialog 0");
  EXPECT_EQ(w().system.Restarts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Preparation, EndingRunTest, ::testing::ValuesIn(kEndingCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- Interactive success, in both languages -------------------------------------------

struct LanguageCase {
  const char* name;
  uint16_t language;
  const char* resource;
  const char* counter_format;  // what message 13 must be in that language
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class InteractiveSuccessTest : public ProgramRunTest,
                               public ::testing::WithParamInterface<LanguageCase> {};

const LanguageCase kLanguages[] = {
    {"Japanese", platform::kLangJapanese, "MAINDIALOG", "%d / %d"},
    {"English", platform::kLangEnglishUs, "MAINDIALOGE", "%d of %d"},
};

// Two drives; the user picks the second and flashes it, accepts the success box and then
// closes the dialog.
TEST_P(InteractiveSuccessTest, FlashesThePickedDriveAndOffersTheRestart) {
  const LanguageCase& c = GetParam();
  w().system.language = c.language;
  w().machine_config.Letter('E') = TargetDrive("1.02", true);
  w().machine_config.Letter('F') = TargetDrive("1.03", false);
  std::string counter_when_ready, version_when_ready, version_after_pick, status_when_ready;
  int selection_when_ready = -1;
  w().host.When(Ready, [&](ScriptedDialogHost& h) {
    counter_when_ready = h.Control(common::IDC_COUNTER).text;
    version_when_ready = h.Control(common::IDC_CURRENT_VERSION).text;
    selection_when_ready = h.Control(common::IDC_DRIVE_LIST).selection;
    status_when_ready = h.Control(common::IDC_STATUS).text;
    h.PickListEntry(common::IDC_DRIVE_LIST, 1);
  });
  w().host.When([](ScriptedDialogHost& h) { return LogCount(h, "Pick 1009 1") > 0; },
                [&](ScriptedDialogHost& h) {
                  version_after_pick = h.Control(common::IDC_CURRENT_VERSION).text;
                  h.Click(common::IDC_FLASH);
                });
  // While the flash runs the close box is refused.
  w().host.When([](ScriptedDialogHost& h) { return h.TimerArmed(); },
                [](ScriptedDialogHost& h) { h.PressClose(); });
  w().host.When(FlashEnded, [](ScriptedDialogHost& h) { h.PressClose(); });
  Run("");

  ExpectEndedByItself();
  ScriptedDialogHost& host = w().host;
  EXPECT_EQ(LogCount(host, "Close refused"), 1);
  EXPECT_EQ(host.Log().front(), std::string("RunModal ") + c.resource);
  EXPECT_EQ(host.Caption(), common::kCaptionUpdater);
  EXPECT_EQ(Text(common::Message(13)), c.counter_format);
  ExpectBoxes(host, {{16, MB_YESNO | MB_ICONINFORMATION},
                     {4, MB_OK | MB_ICONINFORMATION, /*success_caption=*/true}});

  EXPECT_EQ(counter_when_ready, Counter(c.counter_format, 0, 2));
  EXPECT_EQ(selection_when_ready, 0);
  EXPECT_EQ(version_when_ready, "1.02");
  EXPECT_EQ(status_when_ready, Text(common::Message(6)));
  EXPECT_EQ(version_after_pick, "1.03");
  EXPECT_EQ(host.Control(common::IDC_UPDATE_VERSION).text, "1.05");
  EXPECT_EQ(host.Control(common::IDC_DRIVE_LIST).entries.size(), 2u);
  EXPECT_EQ(host.Control(common::IDC_COUNTER).text, Counter(c.counter_format, 1, 2));
  EXPECT_EQ(host.Control(common::IDC_CURRENT_VERSION).text, "1.05");
  EXPECT_EQ(host.Control(common::IDC_STATUS).text, Text(common::Message(2)));
  EXPECT_EQ(host.Control(common::IDC_PROGRESS).position, 10000);
  EXPECT_EQ(host.Control(common::IDC_PROGRESS).range_high, 10000);
  EXPECT_EQ(LogCount(host, "FinishDialog 2"), 1);  // the Cancel path, after the flash

  // The first drive's medium left once the warning was accepted; only the picked drive
  // was written, and it now runs the image's firmware.
  EXPECT_EQ(CommandsSent(w(), 'E', kOpStartStopUnit), 2);
  EXPECT_FALSE(DownloadStarted(w(), 'E'));
  const emulator::Verdict verdict = w().machine->Drive('F')->GetVerdict();
  EXPECT_EQ(verdict.active, emulator::ActiveFirmware::Updated);
  EXPECT_STREQ(verdict.active_revision, "1.05");
  EXPECT_TRUE(w().machine->Drive('F')->FlashHolds(w().image.data(), w().image.size()));

  EXPECT_EQ(w().system.Calls(),
            (std::vector<std::string>{"admin test", "privilege on", "restart", "privilege off"}));
  const app::RunSummary& run = app::LastRun();
  EXPECT_EQ(run.outcome, app::RunOutcome::Flashed);
  EXPECT_EQ(app::ExitStatusFor(run.outcome), 0);
  EXPECT_EQ(run.flashed_index, 1);
  EXPECT_STREQ(run.revision_before, "1.03");
  EXPECT_STREQ(run.revision_after, "1.05");
  EXPECT_TRUE(run.restart_requested);
}

INSTANTIATE_TEST_SUITE_P(Languages, InteractiveSuccessTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- The downgrade question -----------------------------------------------------------

TEST_F(ProgramRunTest, DecliningTheDowngradeLeavesTheDialogAsItWas) {
  w().machine_config.Letter('E') = TargetDrive("1.07", false);
  w().host.AnswerBoxes({IDYES, IDCANCEL});
  w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
  bool ready_after_decline = false, timer_armed = true;
  w().host.When([](ScriptedDialogHost& h) { return h.Boxes().size() == 2; },
                [&](ScriptedDialogHost& h) {
                  ready_after_decline = Ready(h);
                  timer_armed = h.TimerArmed();
                  h.PressClose();
                });
  Run("");

  ExpectEndedByItself();
  ExpectBoxes(w().host, {{16, MB_YESNO | MB_ICONINFORMATION}, {9, MB_OKCANCEL | MB_ICONQUESTION}});
  EXPECT_TRUE(ready_after_decline);
  EXPECT_FALSE(timer_armed);
  EXPECT_FALSE(DownloadStarted(w(), 'E'));
}

TEST_F(ProgramRunTest, AcceptingTheDowngradeFlashesTheOlderImage) {
  w().machine_config.Letter('E') = TargetDrive("1.07", false);
  w().host.AnswerBoxes({IDYES, IDOK, IDCANCEL});  // the last declines the restart
  w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
  w().host.When(FlashEnded, [](ScriptedDialogHost& h) { h.PressClose(); });
  Run("");

  ExpectEndedByItself();
  ExpectBoxes(w().host, {{16, MB_YESNO | MB_ICONINFORMATION},
                         {9, MB_OKCANCEL | MB_ICONQUESTION},
                         {4, MB_OK | MB_ICONINFORMATION, true}});
  EXPECT_STREQ(w().machine->Drive('E')->GetVerdict().active_revision, "1.05");
  EXPECT_EQ(w().host.Control(common::IDC_CURRENT_VERSION).text, "1.05");
  EXPECT_EQ(w().system.Restarts(), 0);
}

// ---- A failed flash -------------------------------------------------------------------

TEST_F(ProgramRunTest, FailedFlashLeavesTheDialogOpenWithItsStatus) {
  w().machine_config.Letter('E') = TargetDrive("1.02", false);
  w().machine = std::make_unique<emulator::EmulatedMachine>(w().machine_config);
  emulator::Fault checksum_refused;
  checksum_refused.match = {kOpVendorMode, 4};
  w().machine->Drive('E')->AddFault(checksum_refused);

  w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
  test_support::ControlState list, flash, cancel;
  std::string status;
  size_t boxes_at_end = 0;
  w().host.When(FlashEnded, [&](ScriptedDialogHost& h) {
    list = h.Control(common::IDC_DRIVE_LIST);
    flash = h.Control(common::IDC_FLASH);
    cancel = h.Control(IDCANCEL);
    status = h.Control(common::IDC_STATUS).text;
    boxes_at_end = h.Boxes().size();
    h.PressClose();  // reaches the Cancel path: IDCANCEL is enabled though hidden
  });
  Run("");

  ExpectEndedByItself();
  EXPECT_EQ(status, Text(common::Message(3)));
  EXPECT_EQ(boxes_at_end, 1u);  // the warning only
  EXPECT_TRUE(list.enabled);
  EXPECT_FALSE(flash.visible);
  EXPECT_FALSE(cancel.visible);
  EXPECT_EQ(w().host.Control(common::IDC_COUNTER).text, Counter("%d of %d", 0, 1));
  EXPECT_EQ(w().host.Control(common::IDC_CURRENT_VERSION).text, "1.02");
  EXPECT_EQ(LogCount(w().host, "FinishDialog 2"), 1);
  EXPECT_EQ(w().system.Restarts(), 0);
  EXPECT_EQ(app::LastRun().outcome, app::RunOutcome::FlashFailed);
  EXPECT_EQ(app::ExitStatusFor(app::LastRun().outcome), 1);
  EXPECT_STREQ(app::LastRun().revision_after, "");
}

// Without the restart, the success box still tells of the success; its OK ends the program.
// Without a restart the success box says that the new firmware runs after the next
// restart, in either language: message 4 would promise a restart that never comes.
class NoRestartSuccessTest : public ProgramRunTest,
                             public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(NoRestartSuccessTest, TheSuccessBoxPromisesNoRestartAndEndsTheRun) {
  const LanguageCase& c = GetParam();
  w().system.language = c.language;
  w().machine_config.Letter('E') = TargetDrive("1.02", false);
  app::SetRestartAfterSuccess(false);
  w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
  Run("");

  ExpectEndedByItself();
  const auto boxes = w().host.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, c.language == platform::kLangJapanese
                               ? common::kJapaneseUpdateDoneNoRestart
                               : common::kEnglishUpdateDoneNoRestart);
  EXPECT_NE(boxes[1].text, Text(common::Message(4)));
  EXPECT_EQ(boxes[1].caption, common::kCaptionUpdateDone);
  EXPECT_EQ(boxes[1].style, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
  EXPECT_EQ(w().system.Restarts(), 0);
  EXPECT_EQ(LogCount(w().host, "FinishDialog 0"), 1);
  EXPECT_EQ(app::LastRun().outcome, app::RunOutcome::Flashed);
  EXPECT_FALSE(app::LastRun().restart_requested);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, NoRestartSuccessTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Cancel before any flash writes nothing; closing after a failed flash keeps the failure.
TEST_F(ProgramRunTest, CancelBeforeTheFlashCountsAsDeclined) {
  w().machine_config.Letter('E') = TargetDrive("1.02", false);
  w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(platform::IDCANCEL); });
  Run("");

  ExpectEndedByItself();
  EXPECT_EQ(app::LastRun().outcome, app::RunOutcome::Cancelled);
  EXPECT_EQ(app::ExitStatusFor(app::LastRun().outcome), 3);
}

// The launcher's hint lines follow message 14 in its box, for either cause, and are kept.
struct RefusalCase {
  const char* name;
  bool administrator;
  bool drive;
  const char* hint;
};
class RefusalHintTest : public ProgramRunTest, public ::testing::WithParamInterface<RefusalCase> {};

std::vector<std::string> TestHints(app::RefusalCause cause) {
  return {cause == app::RefusalCause::RightsRefused ? "rights hint" : "transport hint",
          "second line"};
}

TEST_P(RefusalHintTest, FollowTheMessageInItsBox) {
  const RefusalCase& c = GetParam();
  w().system.administrator = c.administrator;
  if (c.drive) w().machine_config.Letter('E') = TargetDrive("1.02", false);
  app::InstallRefusalHints(&TestHints);
  Run("");

  ExpectEndedByItself();
  const auto boxes = w().host.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(common::Message(14)) + "\n\n" + c.hint + "\nsecond line");
  EXPECT_EQ(app::LastRun().hints, (std::vector<std::string>{c.hint, "second line"}));
}

const RefusalCase kRefusalCases[] = {
    {"RightsRefused", false, true, "rights hint"},
    {"TransportFailed", true, false, "transport hint"},
};
INSTANTIATE_TEST_SUITE_P(Causes, RefusalHintTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- Windows 9x: the library transport ------------------------------------------------

uint32_t NotReadySupportInfo() {
  // Status SS_ERR in bits 8-15, one adapter in bits 0-7.
  return (static_cast<uint32_t>(transport::SS_ERR) << 8) | 1;
}

test_support::FakeAspiLibrary* g_library = nullptr;
emulator::EmulatedDrive* g_direct_drive = nullptr;

// On Windows 9x there is no rights test, and a library that reports itself not ready does
// not end the run: the scan uses the adapter count it gave.
TEST_F(ProgramRunTest, NotReadyLibraryOnWindows9xGoesOn) {
  w().system.platform_id = platform::VER_PLATFORM_WIN32_WINDOWS;
  w().system.administrator = false;
  g_library = new test_support::FakeAspiLibrary;
  g_library->support_info = &NotReadySupportInfo;
  g_library->Install();
  g_direct_drive = new emulator::EmulatedDrive(emulator::DriveConfig());
  emulator::InstallDirectEntry(g_direct_drive, emulator::Completion::Later);

  std::string status_when_ready;
  w().host.When(Ready, [&](ScriptedDialogHost& h) {
    status_when_ready = h.Control(common::IDC_STATUS).text;
    h.PressClose();
  });
  Run("");

  ExpectEndedByItself();
  ExpectBoxes(w().host, {{16, MB_YESNO | MB_ICONINFORMATION}});
  EXPECT_EQ(LogCount(w().host, "SetControlText 1007 ASPI32 ERROR"), 1);
  EXPECT_EQ(status_when_ready, Text(common::Message(6)));
  EXPECT_EQ(w().host.Control(common::IDC_CURRENT_VERSION).text, "1.02");
  EXPECT_TRUE(w().system.Calls().empty());  // no rights test
  EXPECT_EQ(g_library->frees, 1);           // the Cancel path released the library
}

// ---- Unattended success ---------------------------------------------------------------

TEST_F(ProgramRunTest, UnattendedRunEjectsWaitsFlashesAndEnds) {
  emulator::LetterConfig letter = TargetDrive("1.02", true);
  letter.device.busy_polls = 3;  // the drive reports itself busy a few times after the eject
  w().machine_config.Letter('E') = letter;
  Run("/au");

  ExpectEndedByItself();
  ScriptedDialogHost& host = w().host;
  EXPECT_TRUE(host.Boxes().empty());
  EXPECT_EQ(CommandsSent(w(), 'E', kOpStartStopUnit), 2);
  EXPECT_GE(LogCount(host, "Hide 2"), 4);  // once after the ejects, once per busy answer
  EXPECT_EQ(LogCount(host, "SendCommand 1011 0"), 1);
  const emulator::Verdict verdict = w().machine->Drive('E')->GetVerdict();
  EXPECT_EQ(verdict.active, emulator::ActiveFirmware::Updated);
  EXPECT_STREQ(verdict.active_revision, "1.05");
  EXPECT_EQ(host.Control(common::IDC_COUNTER).text, Counter("%d of %d", 1, 1));
  EXPECT_EQ(host.Control(common::IDC_STATUS).text, Text(common::Message(2)));
  EXPECT_FALSE(app::AutoMode);
  EXPECT_EQ(LogCount(host, "FinishDialog 0"), 1);
  EXPECT_EQ(w().system.Restarts(), 0);
}

}  // namespace
