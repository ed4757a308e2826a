// The Qt dialog host, offscreen: the dialog it builds from each template, the dialog-host
// contract (calls from workers, timers, the close command, Escape), the close box, Ctrl-C
// and message boxes. The host comes from the module the program carries, opened as the
// program opens it, so that what it reads and writes of the run state is this process's and
// not its module's own copy's. Screenshots of both dialogs go to the build's artifacts folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/dialog_templates.h"
#include "common/controls.h"
#include "platform/flash_safety.h"
#include "platform/qt/qt_dialog_host.h"
#include "platform/qt/qt_module.h"
#include "tests/support/dialog_host_contract.h"
#include "tests/support/recording_procedure.h"

namespace {

using platform::DialogEvent;
using platform::DialogHandle;
using test_support::Reached;

platform::DialogHost* g_host = nullptr;

QDialog* OpenDialog(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

template <class T = QWidget>
T* ControlOf(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QString("control-%1").arg(id));
}

// Runs the dialog of `japanese` and calls `body` once the dialog is on the screen, on the
// dialog's thread; `body` ends the dialog. Returns what RunModal returned.
int RunWithDialog(bool japanese, std::function<void(DialogHandle, QDialog*)> body) {
  const auto& templ = app::MainDialogTemplate(japanese);
  test_support::ClearReachedEvents();
  test_support::SetDialogBehaviour([&](DialogHandle dialog, DialogEvent event, uint32_t, uint32_t) {
    if (event == DialogEvent::Init) {
      QTimer::singleShot(0, [&, dialog] { body(dialog, OpenDialog(templ.resource_name)); });
    }
    return true;
  });
  const int result = g_host->RunModal(templ, test_support::RecordingProcedure);
  test_support::SetDialogBehaviour(nullptr);
  return result;
}

// ---- The dialog as the templates give it ----------------------------------------------

struct ExpectedControl {
  int id;
  const char* japanese;  // UTF-8, as a person reads it
  const char* english;
};

// Texts as the tables give them, in template order. They pin both the CP932 bytes of the
// templates and their conversion for display.
const ExpectedControl kExpected[] = {
    {common::IDC_DRIVE_LIST, "", ""},
    {common::IDC_FLASH, "アップデート開始", "Flash"},
    {common::IDC_DRIVE_LABEL, "検出されたドライブ", "Drive Select:"},
    {common::IDC_CURRENT_LABEL, "現在のバージョン:", "Current Version:"},
    {common::IDC_STATUS, "", ""},
    {common::IDC_STATUS_LABEL, "ステータス:", "Status:"},
    {common::IDC_CURRENT_VERSION, "N/A", "N/A"},
    {common::IDC_UPDATE_LABEL, "更新後バージョン:", "Update Version:"},
    {common::IDC_UPDATE_VERSION, "N/A", "N/A"},
    {common::IDCANCEL, "終了", "Cancel"},
    {common::IDC_PROGRESS, "", ""},
    {common::IDC_COUNTER, "0 / 0", "0 of 0"},
    {common::IDOK, "再起動", "Power Off"},
};

QString TextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return edit->toPlainText();
  return QString();
}

bool KindMatches(QWidget* w, platform::ControlKind kind) {
  switch (kind) {
    case platform::ControlKind::ComboBox: return qobject_cast<QComboBox*>(w) != nullptr;
    case platform::ControlKind::PushButton: return qobject_cast<QPushButton*>(w) != nullptr;
    case platform::ControlKind::StaticText: return qobject_cast<QLabel*>(w) != nullptr;
    case platform::ControlKind::Edit: return qobject_cast<QPlainTextEdit*>(w) != nullptr;
    case platform::ControlKind::ProgressBar: return qobject_cast<QProgressBar*>(w) != nullptr;
  }
  return false;
}

void CheckAgainstTemplate(bool japanese, QDialog* window) {
  const auto& templ = app::MainDialogTemplate(japanese);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(),
            QString::fromUtf8(japanese ? "ファームウェア　アップデータ" : "Firmware Updater"));
  if (japanese) {
    // A CJK face, not a Latin face with missing glyphs.
    EXPECT_TRUE(QFontInfo(window->font()).family().startsWith("IPA"))
        << QFontInfo(window->font()).family().toStdString();
  }
  // Dialog units from the font's base units, as Windows converts them.
  const QFontMetrics metrics(window->font());
  const int cx =
      (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) /
      2;
  const int cy = metrics.height();
  auto px = [&](int du) { return (du * cx + 2) / 4; };
  auto py = [&](int du) { return (du * cy + 4) / 8; };
  EXPECT_EQ(window->width(), px(templ.width));
  EXPECT_EQ(window->height(), py(templ.height));

  ASSERT_EQ(templ.control_count, 13);
  QWidget* previous = nullptr;
  for (int i = 0; i < templ.control_count; ++i) {
    const auto& c = templ.controls[i];
    SCOPED_TRACE(c.id);
    QWidget* w = ControlOf(window, c.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(c.id, kExpected[i].id);
    EXPECT_TRUE(KindMatches(w, c.kind));
    EXPECT_EQ(TextOf(w),
              QString::fromUtf8(japanese ? kExpected[i].japanese : kExpected[i].english));
    EXPECT_EQ(w->isVisibleTo(window), c.visible);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(w->x(), px(c.x));
    EXPECT_EQ(w->y(), py(c.y));
    // A one-line static text may be wider than its box, so that its text is not cut off.
    if (c.kind == platform::ControlKind::StaticText) {
      EXPECT_GE(w->width(), px(c.width));
    } else {
      EXPECT_EQ(w->width(), px(c.width));
    }
    // A drop-down list's template height counts its open list; the closed box is smaller.
    if (c.kind == platform::ControlKind::ComboBox) {
      EXPECT_LE(w->height(), py(c.height));
    } else {
      EXPECT_EQ(w->height(), py(c.height));
    }
    // Template order is creation order, which is the tab order.
    if (previous != nullptr) {
      EXPECT_LT(window->children().indexOf(previous), window->children().indexOf(w));
    }
    previous = w;
  }
}

class QtDialogTemplates : public ::testing::TestWithParam<bool> {};

TEST_P(QtDialogTemplates, BuildsTheTemplatesControlsAndSavesAScreenshot) {
  const bool japanese = GetParam();
  const int result = RunWithDialog(japanese, [&](DialogHandle dialog, QDialog* window) {
    CheckAgainstTemplate(japanese, window);
    // Then the dialog as a person sees it when it is ready to flash.
    g_host->SetCaption(dialog,
                       "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41"
                       " \x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x5E");
    g_host->AppendListEntry(dialog, common::IDC_DRIVE_LIST, "E: ZANTHOR DVD-RW ZD-8800  1.02");
    g_host->SetListSelection(dialog, common::IDC_DRIVE_LIST, 0);
    g_host->SetControlText(dialog, common::IDC_CURRENT_VERSION, "1.02");
    g_host->SetControlText(dialog, common::IDC_UPDATE_VERSION, "1.05");
    g_host->SetControlText(dialog, common::IDC_COUNTER, japanese ? "0 / 1" : "0 of 1");
    g_host->SetControlText(
        dialog, common::IDC_STATUS,
        japanese ? "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x82\xF0\x8A\x6D\x94\x46\x82\xB5\x82"
                   "\xC4\x89\xBA\x82\xB3\x82\xA2\x81\x42"  // バージョンを確認して下さい。
                 : "Do you want to change the firmware?");
    g_host->SetProgressRange(dialog, common::IDC_PROGRESS, 0, 10000);
    g_host->SetProgressPosition(dialog, common::IDC_PROGRESS, 3500);
    g_host->ShowControl(dialog, common::IDC_FLASH, true);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("ファームウェア アップデータ"));
    EXPECT_EQ(ControlOf<QProgressBar>(window, common::IDC_PROGRESS)->value(), 3500);
    QApplication::processEvents();
    const std::string path =
        std::string(ODFLASH_ARTIFACTS) + "/main-dialog-" + (japanese ? "ja" : "en") + ".png";
    EXPECT_TRUE(window->grab().save(QString::fromStdString(path)));
    g_host->FinishDialog(dialog, 7);
  });
  EXPECT_EQ(result, 7);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, QtDialogTemplates, ::testing::Bool(),
                         [](const auto& case_info) {
                           return case_info.param ? "Japanese" : "English";
                         });

// ---- Input: close box, Escape, the drive list ------------------------------------------

TEST(QtDialogHost, CloseBoxReachesCancelOnlyWhileCancelIsEnabled) {
  RunWithDialog(false, [](DialogHandle dialog, QDialog* window) {
    g_host->EnableControl(dialog, common::IDCANCEL, false);
    window->close();
    EXPECT_FALSE(Reached(DialogEvent::Command, common::IDCANCEL, 0));
    EXPECT_TRUE(window->isVisible());
    // Enabled though hidden, as after a finished flash: the close box reaches Cancel.
    g_host->EnableControl(dialog, common::IDCANCEL, true);
    g_host->ShowControl(dialog, common::IDCANCEL, false);
    window->close();
    EXPECT_TRUE(Reached(DialogEvent::Command, common::IDCANCEL, 0));
    EXPECT_TRUE(window->isVisible());  // only FinishDialog ends the dialog
    g_host->FinishDialog(dialog, 0);
  });
}

TEST(QtDialogHost, CtrlCIsTheCloseCommandAndRefusedWhileCancelIsDisabled) {
  RunWithDialog(false, [](DialogHandle dialog, QDialog*) {
    g_host->EnableControl(dialog, common::IDCANCEL, false);  // as while a flash runs
    raise(SIGINT);
    QTimer::singleShot(100, [dialog] {
      EXPECT_FALSE(Reached(DialogEvent::Command, common::IDCANCEL, 0));
      g_host->EnableControl(dialog, common::IDCANCEL, true);
      raise(SIGINT);
      QTimer::singleShot(100, [dialog] {
        EXPECT_TRUE(Reached(DialogEvent::Command, common::IDCANCEL, 0));
        g_host->FinishDialog(dialog, 0);
      });
    });
  });
}

// SIGTERM (as SIGHUP and SIGQUIT) waits while Cancel is disabled, takes down a box that is
// up without an answer, and then closes the dialog.
TEST(QtDialogHost, SigtermWaitsForCancelThenClosesTheDialog) {
  int box_answer = -1;
  QTimer poll;
  int polls = 0;
  const int result = RunWithDialog(false, [&](DialogHandle dialog, QDialog*) {
    g_host->EnableControl(dialog, common::IDCANCEL, false);  // as while a flash runs
    raise(SIGTERM);
    QObject::connect(&poll, &QTimer::timeout, [&, dialog] {
      ++polls;
      if (polls == 6) {
        EXPECT_FALSE(Reached(DialogEvent::Command, common::IDCANCEL, 0));
        // The end of a flash: the success box (whose OK would restart), then Cancel.
        box_answer = g_host->ShowMessageBox("done", "caption", platform::MB_OK);
        g_host->EnableControl(dialog, common::IDCANCEL, true);
      } else if (polls > 6 && (Reached(DialogEvent::Command, common::IDCANCEL, 0) || polls > 200)) {
        poll.stop();
        g_host->FinishDialog(dialog, polls > 200 ? 9 : 2);
      }
    });
    poll.start(50);
  });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(box_answer, 0);  // no button: nothing its OK would start
}

// What standard error says of the signal fits where the run stands: before a flash and
// during one while Cancel is disabled, and after one at the success box, which goes
// without an answer.
struct SignalWordsCase {
  const char* name;
  platform::FlashPhase phase;
  bool at_success_box;
  const char* note;
};

void PrintTo(const SignalWordsCase& c, std::ostream* out) { *out << c.name; }

class QtSignalWords : public ::testing::TestWithParam<SignalWordsCase> {};

TEST_P(QtSignalWords, SayWhatTheSignalMeansNow) {
  const SignalWordsCase& c = GetParam();
  platform::SetFlashPhase(c.phase);
  int box_answer = -1;
  QTimer poll;
  int polls = 0;
  testing::internal::CaptureStderr();
  const int result = RunWithDialog(false, [&](DialogHandle dialog, QDialog*) {
    g_host->EnableControl(dialog, common::IDCANCEL, c.at_success_box);
    if (c.at_success_box) {
      g_host->ShowControl(dialog, common::IDCANCEL, false);
      QTimer::singleShot(100, [] { raise(SIGTERM); });
      box_answer = g_host->ShowMessageBox("done", "caption", platform::MB_OK);
    } else {
      raise(SIGTERM);
    }
    QObject::connect(&poll, &QTimer::timeout, [&, dialog] {
      ++polls;
      if (polls == 6 && !c.at_success_box) g_host->EnableControl(dialog, common::IDCANCEL, true);
      if (Reached(DialogEvent::Command, common::IDCANCEL, 0) || polls > 200) {
        poll.stop();
        g_host->FinishDialog(dialog, polls > 200 ? 9 : 2);
      }
    });
    poll.start(50);
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 2);
  if (c.at_success_box) {
    EXPECT_EQ(box_answer, 0);
  }
  EXPECT_NE(err.find(std::string("odflash: SIGTERM received: ") + c.note + "\n"), std::string::npos)
      << err;
  EXPECT_TRUE(platform::ProgramEndRequested());
}

const SignalWordsCase kSignalWords[] = {
    {"BeforeAFlash", platform::FlashPhase::NotStarted, false,
     "nothing was written to the drive; the updater ends now."},
    {"InAFlash", platform::FlashPhase::Running, false,
     "the updater ends as soon as the flash is over. The drive must not be left now."},
    {"AtTheSuccessBox", platform::FlashPhase::Ended, true,
     "the flash has ended; the updater ends now, without a restart."},
};

INSTANTIATE_TEST_SUITE_P(Phases, QtSignalWords, ::testing::ValuesIn(kSignalWords),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(QtDialogHost, EscapeIsAKeyDownAndClosesNothing) {
  RunWithDialog(true, [](DialogHandle dialog, QDialog* window) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &escape);
    EXPECT_TRUE(Reached(DialogEvent::KeyDown, platform::VK_ESCAPE, 0));
    EXPECT_FALSE(Reached(DialogEvent::Command, common::IDCANCEL, 0));
    EXPECT_TRUE(window->isVisible());
    g_host->FinishDialog(dialog, 0);
  });
}

TEST(QtDialogHost, DriveListKeepsInsertionOrderAndOnlyTheUserRaisesSelectionChanges) {
  RunWithDialog(false, [](DialogHandle dialog, QDialog* window) {
    auto* combo = ControlOf<QComboBox>(window, common::IDC_DRIVE_LIST);
    EXPECT_EQ(g_host->ListSelection(dialog, common::IDC_DRIVE_LIST), -1);
    g_host->AppendListEntry(dialog, common::IDC_DRIVE_LIST, "Z: second");
    g_host->AppendListEntry(dialog, common::IDC_DRIVE_LIST, "A: first");
    EXPECT_EQ(combo->itemText(0), "Z: second");  // appended, never sorted
    EXPECT_EQ(g_host->ListSelection(dialog, common::IDC_DRIVE_LIST), -1);
    g_host->SetListSelection(dialog, common::IDC_DRIVE_LIST, 1);
    EXPECT_EQ(g_host->ListSelection(dialog, common::IDC_DRIVE_LIST), 1);
    EXPECT_FALSE(Reached(DialogEvent::Command, common::IDC_DRIVE_LIST, platform::CBN_SELCHANGE));
    combo->setCurrentIndex(0);
    emit combo->activated(0);  // what a click on an entry raises
    EXPECT_TRUE(Reached(DialogEvent::Command, common::IDC_DRIVE_LIST, platform::CBN_SELCHANGE));
    g_host->FinishDialog(dialog, 0);
  });
}

// ---- The contract every host keeps ---------------------------------------------------

QDialog* MainWindowOpen() { return OpenDialog(app::MainDialogTemplate(false).resource_name); }

TEST(QtDialogHost, KeepsTheDialogHostContract) {
  const test_support::DialogHostUnderTest subject = {
      g_host,
      [](DialogHandle, void*) { MainWindowOpen()->close(); },  // the title bar's close box
      [](DialogHandle, void*) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(MainWindowOpen(), &escape);
      },
      [](DialogHandle, int id, void*) {
        std::vector<std::string> entries;
        auto* combo = ControlOf<QComboBox>(MainWindowOpen(), id);
        for (int i = 0; combo != nullptr && i < combo->count(); ++i) {
          entries.push_back(combo->itemText(i).toStdString());
        }
        return entries;
      },
      nullptr,
      true,
  };
  for (const test_support::ContractCheck& check : test_support::CheckDialogHostContract(subject)) {
    EXPECT_TRUE(check.ok) << check.what;
  }
}

// ---- Message boxes --------------------------------------------------------------------

struct BoxCase {
  uint32_t style;
  QMessageBox::Icon icon;
  std::vector<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton press;
  int answer;
};

TEST(QtDialogHost, MessageBoxesHaveTheStylesButtonsAndIconsAndAnswerWhatWasPressed) {
  using platform::IDCANCEL;
  using platform::IDNO;
  using platform::IDOK;
  using platform::IDYES;
  using QB = QMessageBox;
  const uint32_t modal = platform::MB_SYSTEMMODAL;
  const BoxCase cases[] = {
      {platform::MB_YESNO | platform::MB_ICONINFORMATION | modal,
       QB::Information,
       {QB::Yes, QB::No},
       QB::Yes,
       IDYES},
      {platform::MB_YESNO | platform::MB_ICONINFORMATION | modal,
       QB::Information,
       {QB::Yes, QB::No},
       QB::No,
       IDNO},
      {platform::MB_OKCANCEL | platform::MB_ICONQUESTION | modal,
       QB::Question,
       {QB::Ok, QB::Cancel},
       QB::Cancel,
       IDCANCEL},
      {platform::MB_OK | platform::MB_ICONWARNING | modal, QB::Warning, {QB::Ok}, QB::Ok, IDOK},
      {platform::MB_OK | platform::MB_ICONERROR | modal, QB::Critical, {QB::Ok}, QB::Ok, IDOK},
      {platform::MB_OK | platform::MB_ICONQUESTION | modal, QB::Question, {QB::Ok}, QB::Ok, IDOK},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.style);
    bool seen = false;
    // The box runs its own loop; this timer finds it there, checks it and presses.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      poll.stop();
      seen = true;
      EXPECT_EQ(box->windowTitle(), QString::fromUtf8("アップデート完了"));
      EXPECT_EQ(box->text(), QString::fromUtf8("このプログラムに対応した"));
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(c.buttons.size()));
      for (auto b : c.buttons) EXPECT_NE(box->button(b), nullptr);
      EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
      EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
      box->button(c.press)->click();
    });
    poll.start(10);
    const int answer = g_host->ShowMessageBox(
        "\x82\xB1\x82\xCC\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xC9\x91\xCE\x89\x9E\x82\xB5"
        "\x82\xBD",  // このプログラムに対応した
        "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x8A\xAE\x97\xB9",  // アップデート完了
        c.style);
    EXPECT_TRUE(seen);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  void* module = dlopen(ODFLASH_QT_MODULE, RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? dlsym(module, platform::kQtNewDialogHostEntry) : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: %s\n", ODFLASH_QT_MODULE, dlerror());
    return 1;
  }
  const platform::QtHostProgramState program{platform::NoteProgramEndRequested,
                                             platform::CurrentFlashPhase};
  std::unique_ptr<platform::DialogHost> host(
      reinterpret_cast<platform::QtNewDialogHostEntry>(entry)(&argc, argv, &program));
  g_host = host.get();
  const int result = RUN_ALL_TESTS();
  g_host = nullptr;
  return result;
}
