/*
 * Builds a model of a dialog's controls from its template and turns that model into the lines
 * shown on a terminal or in a log. FromTemplate fills the model, Find reaches a control by id, and
 * ScreenLines works out the whole list anew on each call, keeping nothing between calls. The
 * layout says which control goes on which line, id 0 standing for none, while the button row
 * follows the order of the controls in the model.
 */
#include "platform/terminal/terminal_screen.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal/terminal_text.h"

namespace platform {
namespace {

constexpr int kBarWidth = 40;

}  // namespace

// Only id, kind, text and visibility come from the template. Each control otherwise starts with
// the defaults of ScreenControl: enabled, no entries and no selection.
ScreenModel ScreenModel::FromTemplate(const DialogTemplate& templ) {
  ScreenModel model;
  model.caption = TerminalText(templ.title);
  for (int i = 0; i < templ.control_count; ++i) {
    const DialogControl& source = templ.controls[i];
    ScreenControl c;
    c.id = source.id;
    c.kind = source.kind;
    c.text = TerminalText(source.text);
    c.visible = source.visible;
    model.controls.push_back(c);
  }
  return model;
}

// Gives the first control with this id, or null. The pointer goes into the vector, so it must not
// be kept across adding or removing controls.
ScreenControl* ScreenModel::Find(int id) {
  for (auto& c : controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const ScreenControl* ScreenModel::Find(int id) const {
  return const_cast<ScreenModel*>(this)->Find(id);
}

char KeyOf(const TerminalLayout& layout, int id) {
  for (const TerminalLayout::Key& k : layout.keys) {
    if (k.id == 0) break;
    if (k.id == id) return k.key;
  }
  return 0;
}

std::vector<std::string> ScreenLines(const ScreenModel& model, const TerminalLayout& layout,
                                     bool terminal) {
  std::vector<std::string> lines;
  // An id of 0, a control not in the model and a hidden one all give an empty text, so callers
  // need no checks of their own.
  auto text_of = [&](int id) -> std::string {
    const ScreenControl* c = id != 0 ? model.Find(id) : nullptr;
    return c && c->visible ? c->text : std::string();
  };
  const std::string dim = terminal ? "\x1b[2m" : "";
  const std::string plain = terminal ? "\x1b[0m" : "";
  lines.push_back("== " + model.caption + " ==");

  const ScreenControl* list = layout.drive_list != 0 ? model.Find(layout.drive_list) : nullptr;
  const std::string drive_line = text_of(layout.drive_label);
  if (list != nullptr && list->visible) {
    if (list->entries.empty()) {
      lines.push_back(drive_line + " -");
    } else {
      for (size_t i = 0; i < list->entries.size(); ++i) {
        const bool selected = static_cast<int>(i) == list->selection;
        std::string entry =
            std::string(selected ? " > " : "   ") + std::to_string(i + 1) + ") " + list->entries[i];
        // The label stands before the first entry only. The others are indented by its columns,
        // not its bytes: three wide characters are nine bytes but six columns.
        lines.push_back((i == 0 ? drive_line : std::string(DisplayWidth(drive_line), ' ')) + entry);
      }
    }
  }
  if (layout.current_version != 0 || layout.update_version != 0) {
    lines.push_back(text_of(layout.current_label) + " " + text_of(layout.current_version) + "    " +
                    text_of(layout.update_label) + " " + text_of(layout.update_version));
  }
  if (layout.status != 0) {
    // An empty or hidden status still splits into one empty line, so its row does not vanish.
    const std::vector<std::string> status = SplitLines(text_of(layout.status));
    const std::string label = text_of(layout.status_label);
    for (size_t i = 0; i < status.size(); ++i) {
      lines.push_back((i == 0 ? label : std::string(DisplayWidth(label), ' ')) + " " + status[i]);
    }
  }
  const ScreenControl* bar = layout.progress != 0 ? model.Find(layout.progress) : nullptr;
  if (bar != nullptr && bar->visible) {
    const int span = bar->high - bar->low;
    // With low 100, high 300 and position 150 this is 50 * 100 / 200 = 25. An empty range gives 0
    // instead of a division by zero.
    int percent = span > 0 ? (bar->position - bar->low) * 100 / span : 0;
    // A log is given whole tens only, so that it gets a line per tenth of the way.
    if (!terminal) percent -= percent % 10;
    // Rounded down, so 99 percent fills 39 of the 40 cells and the bar is full only at 100.
    const int filled = percent * kBarWidth / 100;
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    // Appended piece by piece: GCC 12 takes "[" + std::string(...) for an overlapping copy.
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#')
        .append(static_cast<size_t>(kBarWidth - filled), '.');
    line.append("] ").append(number).append("   ").append(text_of(layout.counter));
    lines.push_back(line);
  }
  std::string buttons;
  for (const ScreenControl& c : model.controls) {
    if (c.kind != ControlKind::PushButton || !c.visible) continue;
    if (!buttons.empty()) buttons += "   ";
    const char key = KeyOf(layout, c.id);
    if (c.enabled && key != 0) {
      buttons += std::string("[") + key + "] " + c.text;
    } else {
      buttons += dim + "(" + c.text + ")" + plain;
    }
  }
  if (list && list->visible && list->enabled && list->entries.size() > 1) {
    const size_t count = list->entries.size();
    // From ten entries on, a first digit may be the start of a longer number, so the hint names
    // Enter as well.
    buttons += std::string(buttons.empty() ? "" : "   ") + "[1-" + std::to_string(count) +
               (count >= 10 ? ", Enter] drive" : "] drive");
    if (!model.typed_number.empty()) buttons += " " + model.typed_number + "_";
  }
  // Once Cancel is hidden but still takes the close command (after a flash, whatever its
  // end), nothing on the screen would say how to leave.
  const ScreenControl* cancel = model.Find(IDCANCEL);
  if (cancel != nullptr && !cancel->visible && cancel->enabled && !model.ended) {
    buttons += std::string(buttons.empty() ? "" : "   ") + "Ctrl-C closes the updater";
  }
  lines.push_back(buttons);
  if (!model.note.empty()) lines.push_back(model.note);
  if (!model.status.empty() && !model.ended) lines.push_back(model.status);
  return lines;
}

}  // namespace platform
