// What the terminal front end shows of a dialog: the state of its controls and the lines
// drawn from them. Which control is the drive list, which texts make the version line and
// which buttons have keys is the program's to say (TerminalLayout); a control the layout
// does not name is not drawn, a button it gives no key is shown but cannot be pressed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dialog_host.h"

namespace platform {

struct TerminalLayout {
  // Control ids; 0 for none.
  int drive_label = 0;
  int drive_list = 0;  // digits pick its entries
  int current_label = 0, current_version = 0;
  int update_label = 0, update_version = 0;
  int status_label = 0, status = 0;
  int progress = 0, counter = 0;
  struct Key {
    int id;    // a push button
    char key;  // lower case
  };
  // The buttons that have a key, in no particular order; an id of 0 ends the list.
  Key keys[4] = {};
};

struct ScreenControl {
  int id = 0;
  ControlKind kind = ControlKind::StaticText;
  std::string text;  // UTF-8
  bool visible = true;
  bool enabled = true;
  std::vector<std::string> entries;
  int selection = -1;
  int low = 0, high = 100, position = 0;
};

struct ScreenModel {
  std::string caption;
  std::vector<ScreenControl> controls;  // template order
  std::string note;                     // a line under the buttons, "" for none
  std::string typed_number;             // digits typed for a long list, not yet entered
  bool ended = false;                   // the dialog has ended: nothing is left to press
  std::string status;                   // the program's line under the dialog, "" for none
  // Lines under everything else that stay there after the end (what became of the drive
  // after a failed flash); none for none.
  std::vector<std::string> kept;

  // The model of a template as it starts, its texts made by `text` from their CP932.
  static ScreenModel FromTemplate(const DialogTemplate& templ,
                                  const std::function<std::string(const char* cp932)>& text);
  ScreenControl* Find(int id);
  const ScreenControl* Find(int id) const;
};

// The key that presses button `id`, or 0.
char KeyOf(const TerminalLayout& layout, int id);

// True once only the close command is left (Cancel hidden but enabled, as after a flash,
// whatever its end) and the dialog still runs: Enter and q give it.
bool OnlyCloseIsLeft(const ScreenModel& model);

struct ScreenStyle {
  // A terminal drawn in place gets dimmed disabled buttons and a progress counted in single
  // percents; appended lines get plain text and whole tens.
  bool in_place = false;
  // Every line fits this many columns (the bar, the button row and the labels shrink, long
  // texts are broken); 0 for a log, whose lines are never cut.
  int columns = 0;
};

// The narrowest width the dialog is drawn at; a narrower terminal gets appended lines.
constexpr int kNarrowestColumns = 20;

// The lines of the dialog, top to bottom.
std::vector<std::string> ScreenLines(const ScreenModel& model, const TerminalLayout& layout,
                                     const ScreenStyle& style);

}  // namespace platform
