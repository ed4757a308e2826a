// The dialog's observable course in whole runs: which control is enabled, disabled, shown
// or hidden, and in which order, from the initialisation through the ready state and the
// flash start to each kind of end; the progress timer's period; the texts of the boxes; and
// the pause after leaving download mode, which only a successful leave may be followed by.
// The expected values are written out here, not taken from the program's tables. Each case
// is a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scripted_dialog_host.h"
#include "tests/support/whole_run.h"

namespace {

using test_support::ScriptedDialogHost;

// The ids as the templates give them, written out so that a renumbered control shows.
const std::string kList = "1009", kFlash = "1011", kCancel = "2", kRestart = "1";

using Steps = std::vector<std::string>;

Steps Join(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The moments of the course, as the host's log shows them.
const Steps kInit = {"Disable " + kList, "Disable " + kFlash, "Disable " + kCancel,
                     "Disable " + kRestart};
const Steps kReady = {"Show " + kFlash, "Enable " + kFlash, "Enable " + kList, "Enable " + kCancel};
const Steps kFlashStart = {"Disable " + kList, "Disable " + kFlash, "Disable " + kCancel,
                           "Disable " + kRestart, "ArmTimer 1012 100"};
const Steps kEnd = {"Enable " + kList, "Hide " + kCancel, "Hide " + kFlash, "Enable " + kCancel};

// The log reduced to the course: control states, the first arming of the timer, boxes,
// the caption, the user's actions, the command the unattended run sends and the end.
// Texts, list entries and progress positions are checked elsewhere. The unattended
// preparation hides Cancel once more from its own thread after the flash has started; that
// call may land anywhere in the flash, or after the dialog has ended (and be dropped), so
// a hide of Cancel after the timer is armed counts only where the flash's end makes it.
Steps Course(const std::vector<std::string>& log) {
  Steps course;
  bool timer_seen = false;
  for (const std::string& entry : log) {
    auto starts = [&entry](const char* prefix) { return entry.rfind(prefix, 0) == 0; };
    if (timer_seen && entry == "Hide " + kCancel && course.back() != kEnd.front()) continue;
    if (starts("Enable ") || starts("Disable ") || starts("Show ") || starts("Hide ") ||
        starts("Click ") || starts("SendCommand ") || starts("FinishDialog ") ||
        starts("SetCaption ") || entry == "Close") {
      course.push_back(entry);
    } else if (starts("Box ")) {
      course.push_back("Box");
    } else if (starts("ArmTimer ") && !timer_seen) {
      timer_seen = true;
      course.push_back(entry);
    }
  }
  return course;
}

// ---- The pause after leaving download mode -------------------------------------------

// A sleep of the run long enough to be a pause: the transport's and the emulated drive's
// own waits are polls of a few milliseconds.
constexpr uint32_t kPauseAtLeast = 100;

struct Pause {
  uint32_t ms;
  size_t commands_before;  // commands the drive had received when the pause began
};

std::mutex g_pauses_lock;
std::vector<Pause> g_pauses;
emulator::EmulatedDrive* g_drive = nullptr;

void NotePause(uint32_t ms) {
  if (ms < kPauseAtLeast) return;
  const size_t commands = g_drive ? g_drive->Trace().size() : 0;
  std::lock_guard<std::mutex> lock(g_pauses_lock);
  g_pauses.push_back({ms, commands});
}

std::vector<Pause> Pauses() {
  std::lock_guard<std::mutex> lock(g_pauses_lock);
  return g_pauses;
}

bool IsLeave(const emulator::TraceEntry& e) {
  return e.cdb_length > 0 && e.cdb[0] == 0xCC && e.cdb[1] == 0x01 && e.cdb[2] == 0x00;
}

// ---- Runs ----------------------------------------------------------------------------

emulator::Fault FailAt(uint8_t opcode, uint8_t sub_code, uint32_t occurrence) {
  emulator::Fault fault;
  fault.match = {opcode, sub_code};
  fault.occurrence = occurrence;
  return fault;
}

// How a flash can end. The leave command is CC/01 like the enter command, its second.
enum class End { Success, Enter, Write, Checksum, FirstCommit, SecondCommit, Leave };

std::vector<emulator::Fault> FaultsFor(End end) {
  switch (end) {
    case End::Success: return {};
    case End::Enter: return {FailAt(0xCC, 0x01, 1)};
    case End::Write: return {FailAt(0xCB, 0x01, 10)};
    case End::Checksum: return {FailAt(0xCC, 0x04, 1)};
    case End::FirstCommit: return {FailAt(0xCB, 0x04, 3)};
    case End::SecondCommit: return {FailAt(0xCB, 0x02, 3)};
    case End::Leave: return {FailAt(0xCC, 0x01, 2)};
  }
  return {};
}

struct CourseCase {
  const char* name;
  bool japanese;
  bool unattended;
  bool medium;
  End end;
  Steps course;                // after the caption
  std::vector<int> box_slots;  // message slots of the boxes, in order; 4 is the success box
};

void PrintTo(const CourseCase& c, std::ostream* out) { *out << c.name; }

const Steps kInteractiveSuccess = Join({kInit,
                                        {"Box"},
                                        kReady,
                                        {"Click " + kFlash},
                                        kFlashStart,
                                        kEnd,
                                        {"Box", "Close", "FinishDialog 2"}});
const Steps kInteractiveFailure = Join(
    {kInit, {"Box"}, kReady, {"Click " + kFlash}, kFlashStart, kEnd, {"Close", "FinishDialog 2"}});
const Steps kUnattended = Join({kInit,
                                {"Hide " + kCancel, "SendCommand " + kFlash + " 0"},
                                kFlashStart,
                                kEnd,
                                {"FinishDialog 0"}});

// clang-format off
const CourseCase kCourses[] = {
    {"InteractiveSuccessJapanese", true, false, false, End::Success, kInteractiveSuccess, {16, 4}},
    {"InteractiveSuccessEnglish", false, false, false, End::Success, kInteractiveSuccess, {16, 4}},
    {"InteractiveEnterFails", false, false, false, End::Enter, kInteractiveFailure, {16}},
    {"InteractiveWriteFails", false, false, false, End::Write, kInteractiveFailure, {16}},
    {"InteractiveChecksumFails", true, false, false, End::Checksum, kInteractiveFailure, {16}},
    {"InteractiveFirstCommitFails",
     false, false, false, End::FirstCommit, kInteractiveFailure, {16}},
    {"InteractiveSecondCommitFails",
     false, false, false, End::SecondCommit, kInteractiveFailure, {16}},
    {"InteractiveLeaveFails", false, false, false, End::Leave, kInteractiveFailure, {16}},
    // With a medium: the tray opens, Cancel is hidden, the drive is asked until it is free.
    {"UnattendedSuccess", false, true, true, End::Success, kUnattended, {}},
    {"UnattendedSecondCommitFails", true, true, true, End::SecondCommit, kUnattended, {}},
    {"UnattendedLeaveFails", false, true, true, End::Leave, kUnattended, {}},
};
// clang-format on

class DialogCourseTest : public test_support::WholeRunTest,
                         public ::testing::WithParamInterface<CourseCase> {
 protected:
  void SetUp() override {
    WholeRunTest::SetUp();
    platform::InstallSleepObserver(NotePause);
  }
  void TearDown() override {
    platform::InstallSleepObserver(nullptr);
    WholeRunTest::TearDown();
  }
};

TEST_P(DialogCourseTest, ControlsTimerBoxesAndPauseFollowTheCourse) {
  const CourseCase& c = GetParam();
  w().system.language = c.japanese ? platform::kLangJapanese : platform::kLangEnglishUs;
  emulator::LetterConfig& letter = w().machine_config.Letter('E');
  letter = test_support::TargetDrive("1.02", c.medium);
  letter.device.faults = FaultsFor(c.end);
  BuildMachine();
  g_drive = w().machine->Drive('E');
  ASSERT_NE(g_drive, nullptr);

  if (!c.unattended) {
    ScriptedDialogHost& host = w().host;
    host.When(
        [](ScriptedDialogHost& h) {
          return h.Control(1011).visible && h.Control(1011).enabled && h.Control(2).enabled;
        },
        [](ScriptedDialogHost& h) { h.Click(1011); });
    // After the flash Cancel is hidden but enabled; the close box reaches it.
    host.When([](ScriptedDialogHost& h) { return !h.Control(2).visible && h.Control(2).enabled; },
              [](ScriptedDialogHost& h) { h.PressClose(); });
  }
  Run(c.unattended ? "/au" : "");

  ScriptedDialogHost& host = w().host;
  ASSERT_EQ(w().exit_code, 0);
  ASSERT_FALSE(host.Running());
  const std::vector<std::string> log = host.Log();

  // The caption replaces the template's title first, the same bytes in both languages.
  const Steps course = Course(log);
  ASSERT_FALSE(course.empty());
  EXPECT_EQ(course.front(), std::string("SetCaption ") + test_support::kExpectedCaptionUpdater);
  EXPECT_EQ(Steps(course.begin() + 1, course.end()), c.course);

  // Every arming of the timer is 100 ms, and every tick stops it first: the timer is off
  // at the end.
  const auto arms = std::count_if(
      log.begin(), log.end(), [](const std::string& e) { return e.rfind("ArmTimer ", 0) == 0; });
  const auto stops = std::count(log.begin(), log.end(), std::string("StopTimer 1012"));
  EXPECT_GE(arms, 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("ArmTimer 1012 100")), arms);
  EXPECT_EQ(stops, arms);

  // The boxes, byte for byte in the run's language, with their captions.
  const auto boxes = host.Boxes();
  ASSERT_EQ(boxes.size(), c.box_slots.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const int slot = c.box_slots[i];
    SCOPED_TRACE("box " + std::to_string(i) + ", message " + std::to_string(slot));
    EXPECT_EQ(boxes[i].text, test_support::ExpectedMessage(c.japanese, slot));
    EXPECT_EQ(boxes[i].caption, slot == 4 ? test_support::kExpectedCaptionUpdateDone
                                          : test_support::kExpectedCaptionUpdater);
  }

  // One pause of 1000 ms, right after the leave command and before the revision is read
  // again, and only when the leave succeeded; no failure path pauses.
  const std::vector<Pause> pauses = Pauses();
  const std::vector<emulator::TraceEntry> trace = g_drive->Trace();
  if (c.end == End::Success) {
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].ms, 1000u);
    ASSERT_GE(pauses[0].commands_before, 1u);
    ASSERT_LT(pauses[0].commands_before, trace.size());
    EXPECT_TRUE(IsLeave(trace[pauses[0].commands_before - 1]));
    EXPECT_EQ(trace[pauses[0].commands_before].cdb[0], 0x12);  // the revision, read again
  } else {
    EXPECT_TRUE(pauses.empty()) << pauses.size() << " pause(s), the first of " << pauses.front().ms
                                << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, DialogCourseTest, ::testing::ValuesIn(kCourses),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
