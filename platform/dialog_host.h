// What the main dialog logic asks of a window, and the system-modal message boxes.
// Hosts: Win32 (a real dialog procedure over the resource templates), Qt, terminal and
// scripted (tests). Calls may come from any thread; a host carries out a worker thread's
// call on the dialog's own thread and returns when it is done, as the window system does.
// No host lets a worker touch a widget directly. Every text is CP932, and a host shows it
// as written whatever the system's own code page is.
#pragma once

#include <cstdint>

#include "platform/win_constants.h"

namespace platform {

struct DialogObject;
using DialogHandle = DialogObject*;

enum class ControlKind { ComboBox, PushButton, StaticText, Edit, ProgressBar };

// One control of a dialog template, in template (and tab) order. Geometry in dialog units.
struct DialogControl {
  int id;
  ControlKind kind;
  const char* text;  // CP932, may be null
  int x, y, width, height;
  bool visible;
  uint32_t style;  // Windows style bits, as the resource script gives them
};

// A dialog template: the Win32 host loads `resource_name` from the executable's
// resources; other hosts build the same dialog from these fields.
struct DialogTemplate {
  const char* resource_name;  // "MAINDIALOG" or "MAINDIALOGE"
  uint16_t language;          // 1041 or 1033
  const char* title;          // CP932
  const char* font_face;      // CP932
  int point_size;
  int width, height;  // dialog units
  const DialogControl* controls;
  int control_count;
};

enum class DialogEvent {
  Init,     // WM_INITDIALOG
  Command,  // WM_COMMAND: param1 = control id, param2 = notification code
  Timer,    // WM_TIMER: param1 = timer id
  KeyDown,  // WM_KEYDOWN: param1 = virtual key
};

// The dialog logic's procedure; true for a handled event.
using DialogProcedure = bool (*)(DialogHandle dialog, DialogEvent event, uint32_t param1,
                                 uint32_t param2);

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  // Creates the dialog from `templ`, runs it modally on the calling thread and returns
  // the value given to FinishDialog; -1 when the dialog could not be created.
  virtual int RunModal(const DialogTemplate& templ, DialogProcedure procedure) = 0;

  virtual void SetCaption(DialogHandle dialog, const char* text) = 0;
  virtual void SetControlText(DialogHandle dialog, int id, const char* text) = 0;
  virtual void EnableControl(DialogHandle dialog, int id, bool enable) = 0;
  virtual void ShowControl(DialogHandle dialog, int id, bool show) = 0;
  // CB_INSERTSTRING at -1: appended, never sorted.
  virtual void AppendListEntry(DialogHandle dialog, int id, const char* text) = 0;
  // CB_SETCURSEL: raises no selection-change event.
  virtual void SetListSelection(DialogHandle dialog, int id, int index) = 0;
  // CB_GETCURSEL: -1 when nothing is selected.
  virtual int ListSelection(DialogHandle dialog, int id) = 0;
  virtual void SetProgressRange(DialogHandle dialog, int id, int low, int high) = 0;
  virtual void SetProgressPosition(DialogHandle dialog, int id, int position) = 0;
  // SetTimer / KillTimer: the timer raises DialogEvent::Timer until stopped.
  virtual void ArmTimer(DialogHandle dialog, int id, uint32_t period_ms) = 0;
  virtual void StopTimer(DialogHandle dialog, int id) = 0;
  // EndDialog: RunModal returns `result` once the current event has been handled.
  virtual void FinishDialog(DialogHandle dialog, int result) = 0;
  // A WM_COMMAND sent synchronously: returns when the dialog procedure has handled it.
  virtual void SendCommandAndWait(DialogHandle dialog, int id, int notification) = 0;

  // A message box with no owner window; returns the button pressed (IDOK, IDCANCEL,
  // IDYES, IDNO). `style` holds the MB_ bits.
  virtual int ShowMessageBox(const char* text, const char* caption, uint32_t style) = 0;
  // MessageBeep.
  virtual void Beep(uint32_t type) = 0;
};

// The answer a box of `style` gets when nobody can answer it (no host, no one at the
// keys, the dialog gone): the one closing the box gives, so that nothing is started on
// nobody's word. No for Yes/No, Cancel for OK/Cancel, OK for a box that has only OK.
int UnansweredBoxAnswer(uint32_t style);

// The answer of a box that the program's end takes away (it was asked to end while the
// box was up, or before): the declining answer where the box has one, and 0, no button,
// for a box that has only OK, so that nothing its OK would start (a restart) is started.
int EndingBoxAnswer(uint32_t style);

// A host that was asked to end the program (SIGTERM, a closed terminal) notes it here, on
// its own thread, before it acts on it; the dialog logic then starts no flash and ends a
// wait of its own instead of going on to one. Any thread reads it.
void NoteProgramEndRequested();
bool ProgramEndRequested();

void InstallDialogHost(DialogHost* host);
DialogHost& Dialog();

}  // namespace platform
