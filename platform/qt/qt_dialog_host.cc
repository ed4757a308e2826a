// The Qt 6 Widgets dialog host. Everything that touches a widget runs on the thread that
// created the host (the dialog's thread). A worker thread's call is posted to that thread
// and the worker waits until it has been carried out, as a window message sent across
// threads would make it wait; the wait ends without the call when the dialog has ended, so
// a worker can never hang on a dialog that no longer runs.
#include "platform/qt/qt_dialog_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "platform/call_queue.h"
#include "platform/posix/interrupt_pipe.h"
#include "platform/text_encoding.h"

namespace platform {
namespace {

QString Display(const char* cp932) { return QString::fromStdString(Cp932ToUtf8(cp932)); }

QString ControlName(int id) { return QString("%1%2").arg(QtControlNamePrefix()).arg(id); }

// The faces tried for each template, in order: the template's own face first, then faces
// Debian ships with comparable metrics (a proportional Japanese gothic, a sans face).
QFont TemplateFont(const DialogTemplate& templ) {
  QStringList families{Display(templ.font_face)};
  if (templ.language == 1041) {
    families.append({"IPAPGothic", "IPAGothic", "Noto Sans CJK JP"});
  } else {
    families.append({"Liberation Sans", "DejaVu Sans"});
  }
  QFont font;
  font.setFamilies(families);
  font.setPointSize(templ.point_size);
  return font;
}

// Dialog base units as Windows derives them from the dialog font: the average width of the
// Latin letters and the font's height. A dialog unit is a quarter of the first horizontally
// and an eighth of the second vertically.
struct BaseUnits {
  int cx;
  int cy;
  int X(int du) const { return (du * cx + 2) / 4; }
  int Y(int du) const { return (du * cy + 4) / 8; }
};

BaseUnits UnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

// A one-line static text whose text is wider than its template box keeps the box's place
// but takes the width the text needs: the template's font is not there to measure by, and
// a cut-off label helps nobody. Texts tall enough for two lines wrap inside the box.
void FitLabel(QLabel* label) {
  const int template_width = label->property("templateWidth").toInt();
  const QFontMetrics metrics(label->font());
  if (label->height() >= 2 * metrics.height()) {
    label->setWordWrap(true);
    return;
  }
  label->setWordWrap(false);
  const int needed = metrics.horizontalAdvance(label->text()) + 2;
  label->resize(std::max(template_width, needed), label->height());
}

class MainWindow;

class QtDialogHost final : public DialogHost {
 public:
  QtDialogHost(int& argc, char** argv, const QtHostProgramState& program);
  ~QtDialogHost() override;

  int RunModal(const DialogTemplate& templ, DialogProcedure procedure) override;
  void SetCaption(DialogHandle dialog, const char* text) override;
  void SetControlText(DialogHandle dialog, int id, const char* text) override;
  void EnableControl(DialogHandle dialog, int id, bool enable) override;
  void ShowControl(DialogHandle dialog, int id, bool show) override;
  void AppendListEntry(DialogHandle dialog, int id, const char* text) override;
  void SetListSelection(DialogHandle dialog, int id, int index) override;
  int ListSelection(DialogHandle dialog, int id) override;
  void SetProgressRange(DialogHandle dialog, int id, int low, int high) override;
  void SetProgressPosition(DialogHandle dialog, int id, int position) override;
  void ArmTimer(DialogHandle dialog, int id, uint32_t period_ms) override;
  void StopTimer(DialogHandle dialog, int id) override;
  void FinishDialog(DialogHandle dialog, int result) override;
  void SendCommandAndWait(DialogHandle dialog, int id, int notification) override;
  int ShowMessageBox(const char* text, const char* caption, uint32_t style) override;
  void Beep(uint32_t type) override;

  // Dialog's thread: hands an event to the dialog procedure.
  bool Deliver(DialogEvent event, uint32_t param1, uint32_t param2);

 private:
  // Runs `work` on the dialog's thread: at once when called there, else posted there while
  // the caller waits. Returns false when the call was dropped because no dialog runs.
  bool OnDialogThread(const std::function<void()>& work);
  // Dialog's thread: the window behind `dialog` when it is the live one.
  MainWindow* Live(DialogHandle dialog) const;
  QWidget* Control(DialogHandle dialog, int id) const;
  // Dialog's thread: something arrived on the interrupt pipe.
  void OnInterruptPipe();
  // Dialog's thread: the program was asked to end; it does by the close command once
  // Cancel is enabled and no box is up, and until then looks again every moment.
  void EndWhenAllowed();

  const QtHostProgramState program_;
  std::unique_ptr<QApplication> application_;
  int interrupt_fd_ = -1;
  QSocketNotifier* interrupt_notifier_ = nullptr;
  QThread* dialog_thread_ = nullptr;
  QObject* dispatcher_ = nullptr;  // lives on the dialog's thread; runs the posted calls

  // Dialog's thread only.
  MainWindow* window_ = nullptr;
  DialogProcedure procedure_ = nullptr;
  QEventLoop* loop_ = nullptr;
  bool finished_ = false;
  int result_ = 0;
  QMessageBox* open_box_ = nullptr;  // the box on the screen, if any
  // The signal that asked the program to end (SIGHUP, SIGTERM, SIGQUIT), 0 for none. It
  // stays until the end.
  int termination_ = 0;
  bool termination_noted_ = false;
  bool termination_sent_ = false;

  // Open while a dialog runs.
  CallQueue calls_;
};

class MainWindow final : public QDialog {
 public:
  MainWindow(QtDialogHost& host, const DialogTemplate& templ) : host_(host) {
    setObjectName(templ.resource_name);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(Display(templ.title));
    setFont(TemplateFont(templ));
    const BaseUnits units = UnitsOf(font());
    setFixedSize(units.X(templ.width), units.Y(templ.height));
    for (int i = 0; i < templ.control_count; ++i) AddControl(templ.controls[i], units);
  }

  QWidget* Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
  }

  std::map<int, QTimer*>& timers() { return timers_; }

 protected:
  // Escape reaches the dialog procedure as a key-down and closes nothing; Enter is the
  // dialog manager's IDOK command. Other keys keep their ordinary widget handling (but not
  // QDialog's, which would end the dialog on Escape).
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Escape:
        host_.Deliver(DialogEvent::KeyDown, VK_ESCAPE, 0);
        event->accept();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        host_.Deliver(DialogEvent::Command, IDOK, 0);
        event->accept();
        return;
      default: QWidget::keyPressEvent(event);
    }
  }

  // The title bar's close box is the Cancel command, refused while the Cancel button is
  // disabled (hidden does not matter). The window itself only goes when the dialog ends.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    QWidget* cancel = Control(IDCANCEL);
    if (cancel != nullptr && !cancel->testAttribute(Qt::WA_Disabled)) {
      host_.Deliver(DialogEvent::Command, IDCANCEL, 0);
    }
  }

  void reject() override {}  // only FinishDialog ends this dialog

 private:
  void AddControl(const DialogControl& c, const BaseUnits& units) {
    QWidget* widget = nullptr;
    const QRect rect(units.X(c.x), units.Y(c.y), units.X(c.width), units.Y(c.height));
    switch (c.kind) {
      case ControlKind::ComboBox: {
        auto* combo = new QComboBox(this);
        // A drop-down list's height in the template includes its open list; the closed box
        // is as high as its font makes it.
        combo->setGeometry(rect.x(), rect.y(), rect.width(), combo->sizeHint().height());
        combo->setMaxVisibleItems(8);
        const int id = c.id;
        // activated: only the user's choice raises the selection change, never a program's
        // setCurrentIndex, as CB_SETCURSEL raises none.
        connect(combo, &QComboBox::activated, this,
                [this, id](int) { host_.Deliver(DialogEvent::Command, id, CBN_SELCHANGE); });
        widget = combo;
        break;
      }
      case ControlKind::PushButton: {
        auto* button = new QPushButton(Display(c.text), this);
        button->setAutoDefault(false);
        button->setGeometry(rect);
        const int id = c.id;
        connect(button, &QPushButton::clicked, this,
                [this, id] { host_.Deliver(DialogEvent::Command, id, 0); });
        widget = button;
        break;
      }
      case ControlKind::StaticText: {
        auto* label = new QLabel(Display(c.text), this);
        label->setTextFormat(Qt::PlainText);
        const bool centred = (c.style & 0x3) == 0x1;  // SS_CENTER
        label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        label->setGeometry(rect);
        label->setProperty("templateWidth", rect.width());
        FitLabel(label);
        widget = label;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QPlainTextEdit(this);
        edit->setReadOnly(true);
        edit->setPlainText(Display(c.text));
        // A read-only edit box is drawn on the dialog's colour, as Windows draws it.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
        edit->setGeometry(rect);
        widget = edit;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setGeometry(rect);
        widget = bar;
        break;
      }
    }
    widget->setObjectName(ControlName(c.id));
    widget->setFocusPolicy((c.style & 0x00010000) ? Qt::StrongFocus : Qt::NoFocus);  // WS_TABSTOP
    widget->setVisible(c.visible);
    controls_[c.id] = widget;
  }

  QtDialogHost& host_;
  std::map<int, QWidget*> controls_;
  std::map<int, QTimer*> timers_;
};

QtDialogHost::QtDialogHost(int& argc, char** argv, const QtHostProgramState& program)
    : program_(program),
      application_(std::make_unique<QApplication>(argc, argv)),
      dialog_thread_(QThread::currentThread()),
      dispatcher_(new QObject),
      // A queued call to the dispatcher runs the waiting calls at the loop's next turn;
      // one that finds them gone already (an earlier wake ran them) does nothing.
      calls_([this] {
        QMetaObject::invokeMethod(
            dispatcher_, [this] { calls_.RunPending(); }, Qt::QueuedConnection);
      }) {
  // The program ends when its dialog ends, not when Qt sees its last window close.
  QApplication::setQuitOnLastWindowClosed(false);
  // Ctrl-C in the terminal that started the program is the dialog's close command, as the
  // close box is: it reaches Cancel only while the Cancel button is enabled, so an
  // interrupt never abandons the drive in the middle of a flash.
  interrupt_fd_ = OpenInterruptPipe();
  if (interrupt_fd_ >= 0) {
    interrupt_notifier_ = new QSocketNotifier(interrupt_fd_, QSocketNotifier::Read, dispatcher_);
    QObject::connect(interrupt_notifier_, &QSocketNotifier::activated, dispatcher_,
                     [this] { OnInterruptPipe(); });
  }
}

QtDialogHost::~QtDialogHost() {
  calls_.Close();
  delete dispatcher_;  // and with it the notifier
  if (interrupt_fd_ >= 0) CloseInterruptPipe();
}

void QtDialogHost::OnInterruptPipe() {
  const Interrupts taken = TakeInterrupts();
  if (taken.termination != 0 && termination_ == 0) {
    termination_ = taken.termination;
    program_.note_end_requested();
    EndWhenAllowed();
  }
  if (taken.interrupts == 0) return;
  QWidget* cancel = window_ != nullptr ? window_->Control(IDCANCEL) : nullptr;
  if (cancel != nullptr && !cancel->testAttribute(Qt::WA_Disabled)) {
    Deliver(DialogEvent::Command, IDCANCEL, 0);
  } else if (window_ != nullptr) {
    std::fputs(
        "odflash: Ctrl-C refused: the drive must not be left now. "
        "Wait until Cancel is offered.\n",
        stderr);
  }
}

void QtDialogHost::EndWhenAllowed() {
  if (termination_sent_) return;
  // A box that is up goes without an answer (its caller gets EndingBoxAnswer); the close
  // command follows once the box's caller has gone on.
  if (open_box_ != nullptr) open_box_->done(0);
  QWidget* cancel = window_ != nullptr ? window_->Control(IDCANCEL) : nullptr;
  if (open_box_ == nullptr && cancel != nullptr && !cancel->testAttribute(Qt::WA_Disabled)) {
    termination_sent_ = true;
    Deliver(DialogEvent::Command, IDCANCEL, 0);
    return;
  }
  if (!termination_noted_ && window_ != nullptr) {
    termination_noted_ = true;
    std::fprintf(stderr, "odflash: %s\n", EndingNote(termination_, program_.flash_phase()).c_str());
  }
  QTimer::singleShot(100, dispatcher_, [this] { EndWhenAllowed(); });
}

bool QtDialogHost::OnDialogThread(const std::function<void()>& work) {
  if (QThread::currentThread() == dialog_thread_) {
    work();
    return true;
  }
  return calls_.Call(work);
}

MainWindow* QtDialogHost::Live(DialogHandle dialog) const {
  return window_ != nullptr && reinterpret_cast<MainWindow*>(dialog) == window_ ? window_ : nullptr;
}

QWidget* QtDialogHost::Control(DialogHandle dialog, int id) const {
  MainWindow* window = Live(dialog);
  return window ? window->Control(id) : nullptr;
}

bool QtDialogHost::Deliver(DialogEvent event, uint32_t param1, uint32_t param2) {
  if (window_ == nullptr || procedure_ == nullptr) return false;
  return procedure_(reinterpret_cast<DialogHandle>(window_), event, param1, param2);
}

int QtDialogHost::RunModal(const DialogTemplate& templ, DialogProcedure procedure) {
  if (QThread::currentThread() != dialog_thread_ || window_ != nullptr) return -1;
  MainWindow window(*this, templ);
  window_ = &window;
  procedure_ = procedure;
  finished_ = false;
  result_ = 0;
  calls_.Open();
  // As WM_INITDIALOG, the initialisation comes before the dialog is first shown.
  Deliver(DialogEvent::Init, 0, 0);
  if (!finished_) {
    QEventLoop loop;
    loop_ = &loop;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    window.show();
    window.raise();
    window.activateWindow();
    loop.exec();
    loop_ = nullptr;
  }
  calls_.Close();
  for (auto& [id, timer] : window.timers()) timer->stop();
  window.hide();
  window_ = nullptr;
  procedure_ = nullptr;
  return result_;
}

void QtDialogHost::SetCaption(DialogHandle dialog, const char* text) {
  OnDialogThread([&] {
    if (MainWindow* window = Live(dialog)) window->setWindowTitle(Display(text));
  });
}

void QtDialogHost::SetControlText(DialogHandle dialog, int id, const char* text) {
  OnDialogThread([&] {
    QWidget* widget = Control(dialog, id);
    const QString shown = Display(text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(shown);
      FitLabel(label);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      button->setText(shown);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      edit->setPlainText(shown);
    }
  });
}

void QtDialogHost::EnableControl(DialogHandle dialog, int id, bool enable) {
  OnDialogThread([&] {
    if (QWidget* widget = Control(dialog, id)) widget->setEnabled(enable);
  });
}

void QtDialogHost::ShowControl(DialogHandle dialog, int id, bool show) {
  OnDialogThread([&] {
    if (QWidget* widget = Control(dialog, id)) widget->setVisible(show);
  });
}

void QtDialogHost::AppendListEntry(DialogHandle dialog, int id, const char* text) {
  OnDialogThread([&] {
    if (auto* combo = qobject_cast<QComboBox*>(Control(dialog, id))) {
      // A combo box that gets its first entry selects it; a Windows list does not.
      const QSignalBlocker block(combo);
      const int keep = combo->currentIndex();
      combo->addItem(Display(text));
      combo->setCurrentIndex(keep);
    }
  });
}

void QtDialogHost::SetListSelection(DialogHandle dialog, int id, int index) {
  OnDialogThread([&] {
    if (auto* combo = qobject_cast<QComboBox*>(Control(dialog, id))) {
      const QSignalBlocker block(combo);
      combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
  });
}

int QtDialogHost::ListSelection(DialogHandle dialog, int id) {
  int selection = -1;
  OnDialogThread([&] {
    if (auto* combo = qobject_cast<QComboBox*>(Control(dialog, id))) {
      selection = combo->currentIndex();
    }
  });
  return selection;
}

void QtDialogHost::SetProgressRange(DialogHandle dialog, int id, int low, int high) {
  OnDialogThread([&] {
    if (auto* bar = qobject_cast<QProgressBar*>(Control(dialog, id))) bar->setRange(low, high);
  });
}

void QtDialogHost::SetProgressPosition(DialogHandle dialog, int id, int position) {
  OnDialogThread([&] {
    if (auto* bar = qobject_cast<QProgressBar*>(Control(dialog, id))) {
      // A progress bar clamps the position into its range.
      bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
  });
}

void QtDialogHost::ArmTimer(DialogHandle dialog, int id, uint32_t period_ms) {
  OnDialogThread([&] {
    MainWindow* window = Live(dialog);
    if (window == nullptr) return;
    QTimer*& timer = window->timers()[id];
    if (timer == nullptr) {
      timer = new QTimer(window);
      QObject::connect(timer, &QTimer::timeout, window,
                       [this, id] { Deliver(DialogEvent::Timer, static_cast<uint32_t>(id), 0); });
    }
    // Arming a timer that runs already starts its period afresh, as SetTimer does.
    timer->start(static_cast<int>(std::min<uint32_t>(period_ms, 0x7FFFFFFF)));
  });
}

void QtDialogHost::StopTimer(DialogHandle dialog, int id) {
  OnDialogThread([&] {
    MainWindow* window = Live(dialog);
    if (window == nullptr) return;
    auto it = window->timers().find(id);
    if (it != window->timers().end()) it->second->stop();
  });
}

void QtDialogHost::FinishDialog(DialogHandle dialog, int result) {
  OnDialogThread([&] {
    if (Live(dialog) == nullptr || finished_) return;
    finished_ = true;
    result_ = result;
    // The loop returns once the event being handled now (and any box it shows) is done.
    if (loop_ != nullptr) loop_->exit(0);
  });
}

void QtDialogHost::SendCommandAndWait(DialogHandle dialog, int id, int notification) {
  OnDialogThread([&] {
    if (Live(dialog) != nullptr) {
      Deliver(DialogEvent::Command, static_cast<uint32_t>(id), static_cast<uint32_t>(notification));
    }
  });
}

int QtDialogHost::ShowMessageBox(const char* text, const char* caption, uint32_t style) {
  const uint32_t buttons = style & MB_TYPEMASK;
  int answer = UnansweredBoxAnswer(style);  // kept when the call is dropped
  OnDialogThread([&] {
    if (termination_ != 0) {
      answer = EndingBoxAnswer(style);  // the program is ending: nobody is asked
      return;
    }
    QMessageBox box;
    box.setObjectName("message-box");
    box.setWindowTitle(Display(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(Display(text));
    switch (style & MB_ICONMASK) {
      case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
      default: box.setIcon(QMessageBox::NoIcon); break;
    }
    if (buttons == MB_YESNO) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
    } else if (buttons == MB_OKCANCEL) {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
    }
    // A system-modal box has no owner and stays above every window.
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QMessageBox* outer = open_box_;
    open_box_ = &box;
    box.exec();
    open_box_ = outer;
    if (termination_ != 0 && box.clickedButton() == nullptr) answer = EndingBoxAnswer(style);
    switch (box.standardButton(box.clickedButton())) {
      case QMessageBox::Ok: answer = IDOK; break;
      case QMessageBox::Cancel: answer = IDCANCEL; break;
      case QMessageBox::Yes: answer = IDYES; break;
      case QMessageBox::No: answer = IDNO; break;
      default: break;
    }
  });
  return answer;
}

void QtDialogHost::Beep(uint32_t) {
  OnDialogThread([] { QApplication::beep(); });
}

}  // namespace

std::unique_ptr<DialogHost> NewQtDialogHost(int& argc, char** argv,
                                            const QtHostProgramState& program) {
  return std::make_unique<QtDialogHost>(argc, argv, program);
}

const char* QtControlNamePrefix() { return "control-"; }

}  // namespace platform
