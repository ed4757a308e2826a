// A whole interactive run through the Qt dialog, offscreen, against an emulated machine
// with one target drive at 1.02 and the carried image 1.05: a robot answers the boxes and
// presses the flash button as a person would, and the drive ends up running the image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/run_outcome.h"
#include "common/controls.h"
#include "emulator/machine.h"
#include "firmware/container.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/qt/qt_dialog_host.h"
#include "programs/launcher/emulated_machine.h"
#include "programs/linux/failure_output.h"
#include "tests/support/program_fixture.h"

namespace {

QDialog* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if ((w->objectName() == "MAINDIALOG" || w->objectName() == "MAINDIALOGE") && w->isVisible()) {
      return qobject_cast<QDialog*>(w);
    }
  }
  return nullptr;
}

struct RunCase {
  bool japanese;
  const char* warning_start;  // message 16
  const char* success;        // message 4
  const char* counter;
  const char* completed;  // message 2
};

const RunCase kCases[] = {
    {false, "Wrong use of this program", "Update Successful. Please turn off your PC.", "1 of 1",
     "Flashing Completed"},
    {true, "このプログラムの誤った使用は", "アップデートが完了しました。ＰＣを再起動します。",
     "1 / 1", "アップデートが完了しました。"},
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << (c.japanese ? "Japanese" : "English"); }

class QtProgramRun : public ::testing::TestWithParam<RunCase> {};

// The host is linked into this test, so the run state it reaches is this process's own.
const platform::QtHostProgramState kThisProgram{platform::NoteProgramEndRequested,
                                                platform::CurrentFlashPhase};

// The options of a run on the emulated machine `machine`, with the rights, in `language`:
// the test installs the machine as the program does.
launcher::Options EmulatedRun(const char* machine, uint16_t language) {
  launcher::Options options;
  options.emulate = true;
  options.machine = machine;
  options.language = language;
  return options;
}

template <class T>
T* ControlOf(QWidget* window, int id) {
  return window->findChild<T*>(QString("control-%1").arg(id));
}

// The robot's hand on a box: "caption|text" into `boxes`, then Yes where the box offers
// it, else OK. True when it pressed OK.
bool AnswerBox(QMessageBox* box, std::vector<std::string>* boxes) {
  boxes->push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
  if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
    yes->click();
    return false;
  }
  box->button(QMessageBox::Ok)->click();
  return true;
}

// The robot's hand on the dialog: presses Flash once, when it is offered.
void PressFlashOnceOffered(bool* pressed) {
  QDialog* window = MainWindow();
  if (window == nullptr || *pressed) return;
  auto* flash = ControlOf<QPushButton>(window, common::IDC_FLASH);
  if (flash->isVisible() && flash->isEnabled()) {
    *pressed = true;
    flash->click();
  }
}

// Worker threads are never joined: the test leaves before module state is torn down under
// them, which also skips the removal of the program file at the end.
[[noreturn]] void EndTheTestProcess(const std::string& program_path) {
  platform::InstallDialogHost(nullptr);
  platform::InstallSystemServices(nullptr);
  test_support::RemoveProgramFile(program_path);
  std::fflush(stdout);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The Qt host, installed as the program installs it. Qt keeps references to its arguments
// for the application's lifetime, which is the test process's.
std::unique_ptr<platform::DialogHost> InstallQtHost() {
  static int argc = 1;
  static char name[] = "qt_program_run_test";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<platform::DialogHost> host = platform::NewQtDialogHost(argc, argv, kThisProgram);
  platform::InstallDialogHost(host.get());
  return host;
}

TEST_P(QtProgramRun, InteractiveFlashOfTheEmulatedDrive) {
  const RunCase& c = GetParam();
  const auto host = InstallQtHost();

  launcher::InstalledMachine machine;
  std::string error;
  ASSERT_TRUE(
      machine.Install(EmulatedRun("e=drive:rev=1.02,medium,delay=none",
                                  c.japanese ? platform::kLangJapanese : platform::kLangEnglishUs),
                      &error))
      << error;
  const auto image = test_support::MakeFirmwareImage('1', '0', '5');
  const std::string program_path = test_support::WriteProgramFile(image, "??");
  test_support::SetProgramCommandLine(program_path, "");

  // The robot: answers each box with its first button, presses Flash once it is offered,
  // and notes what the dialog shows when the success box comes.
  std::vector<std::string> boxes;
  std::string version_at_success, counter_at_success, status_at_success;
  bool flash_pressed = false;
  QTimer robot;
  QObject::connect(&robot, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (QDialog* window = MainWindow(); window && box->button(QMessageBox::Ok)) {
        version_at_success =
            ControlOf<QLabel>(window, common::IDC_CURRENT_VERSION)->text().toStdString();
        counter_at_success = ControlOf<QLabel>(window, common::IDC_COUNTER)->text().toStdString();
        status_at_success =
            ControlOf<QPlainTextEdit>(window, common::IDC_STATUS)->toPlainText().toStdString();
        window->grab().save(c.japanese ? ODFLASH_ARTIFACTS "/qt-run-flashed-ja.png"
                                       : ODFLASH_ARTIFACTS "/qt-run-flashed-en.png");
      }
      AnswerBox(box, &boxes);
      return;
    }
    PressFlashOnceOffered(&flash_pressed);
  });
  robot.start(20);

  EXPECT_EQ(app::RunProgram(), 0);
  robot.stop();

  // The warning, then the success box; the captions are Japanese in both languages.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind(std::string("ファームウェア アップデータ|") + c.warning_start, 0), 0u)
      << boxes[0];
  EXPECT_EQ(boxes[1], std::string("アップデート完了|") + c.success);
  EXPECT_TRUE(flash_pressed);
  EXPECT_EQ(version_at_success, "1.05");
  EXPECT_EQ(counter_at_success, c.counter);
  EXPECT_EQ(status_at_success, c.completed);
  EXPECT_TRUE(machine.system()->restart_requested());

  emulator::EmulatedDrive* drive = machine.machine()->Drive('E');
  ASSERT_NE(drive, nullptr);
  const emulator::Verdict verdict = drive->GetVerdict();
  EXPECT_EQ(verdict.active, emulator::ActiveFirmware::Updated);
  EXPECT_STREQ(verdict.active_revision, "1.05");
  EXPECT_TRUE(drive->FlashHolds(image.data(), image.size()));

  EndTheTestProcess(program_path);
}

// A failed interactive flash: the dialog shows message 3 and offers the diagnostics in a
// box of their own; the robot reads it, then closes the dialog.
TEST(QtFailedFlash, OffersTheDiagnosticsInABoxOfTheirOwn) {
  const auto host = InstallQtHost();
  launcher::InstalledMachine machine;
  std::string error;
  ASSERT_TRUE(machine.Install(
      EmulatedRun("e=drive:rev=1.02,delay=none,fail=CC.04", platform::kLangEnglishUs), &error))
      << error;
  const std::string program_path =
      test_support::WriteProgramFile(test_support::MakeFirmwareImage('1', '0', '5'), "??");
  test_support::SetProgramCommandLine(program_path, "");
  launcher::ReportFailuresAsTheyHappen(true);

  std::vector<std::string> boxes;
  bool flash_pressed = false;
  bool closed = false;
  QTimer robot;
  QObject::connect(&robot, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // The details box, answered with OK, was the last thing the failure brings: the
      // dialog may close.
      if (AnswerBox(box, &boxes)) {
        if (QDialog* window = MainWindow(); window && !closed) {
          closed = true;
          QTimer::singleShot(50, window, [window] { window->close(); });
        }
      }
      return;
    }
    PressFlashOnceOffered(&flash_pressed);
  });
  robot.start(20);
  app::RunProgram();
  robot.stop();

  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].rfind(std::string(launcher::kDetailsCaption) +
                               "|Failed step: checksum\nCommand: vendor checksum, CDB CC 04",
                           0),
            0u)
      << boxes[1];
  EXPECT_NE(boxes[1].find("sense 4/44/00"), std::string::npos) << boxes[1];
  EXPECT_EQ(app::LastRun().outcome, app::RunOutcome::FlashFailed);

  EndTheTestProcess(program_path);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, QtProgramRun, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) {
                           return case_info.param.japanese ? "Japanese" : "English";
                         });

}  // namespace
