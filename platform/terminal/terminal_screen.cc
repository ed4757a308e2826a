#include "platform/terminal/terminal_screen.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal/terminal_text.h"

namespace platform {
namespace {

constexpr int kBarWidth = 40;
constexpr int kNarrowestBar = 10;  // below it the counter goes on a line of its own

// Appends `text` broken to `columns`, the first piece after `first`, the others after
// blanks as wide as it, so that a label stands before its text alone. A label that would
// leave less than half the width to its text stands on a line of its own.
void AddLabeled(std::vector<std::string>& lines, const std::string& first, const std::string& text,
                int columns) {
  const int indent = DisplayWidth(first);
  if (columns > 0 && indent + DisplayWidth(text) > columns && indent > columns / 2) {
    for (const std::string& piece : WrapToWidth(first, columns)) lines.push_back(piece);
    for (const std::string& piece : WrapToWidth(text, columns)) lines.push_back(piece);
    return;
  }
  const std::vector<std::string> pieces = WrapToWidth(text, columns > 0 ? columns - indent : 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    lines.push_back((i == 0 ? first : std::string(static_cast<size_t>(indent), ' ')) + pieces[i]);
  }
}

void AddWrapped(std::vector<std::string>& lines, const std::string& text, int columns) {
  AddLabeled(lines, "", text, columns);
}

// Parts joined by `gap`, or by a single blank when that is too wide, or one a line.
void AddRow(std::vector<std::string>& lines, const std::vector<std::string>& parts, int columns) {
  for (const char* gap : {"   ", " "}) {
    std::string row;
    for (const std::string& part : parts) row += (row.empty() ? "" : gap) + part;
    if (columns <= 0 || DisplayWidth(row) <= columns || parts.size() < 2) {
      AddWrapped(lines, row, columns);
      return;
    }
  }
  for (const std::string& part : parts) AddWrapped(lines, part, columns);
}

}  // namespace

ScreenModel ScreenModel::FromTemplate(const DialogTemplate& templ,
                                      const std::function<std::string(const char* cp932)>& text) {
  ScreenModel model;
  model.caption = text(templ.title);
  for (int i = 0; i < templ.control_count; ++i) {
    const DialogControl& source = templ.controls[i];
    ScreenControl c;
    c.id = source.id;
    c.kind = source.kind;
    c.text = text(source.text);
    c.visible = source.visible;
    model.controls.push_back(c);
  }
  return model;
}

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

bool OnlyCloseIsLeft(const ScreenModel& model) {
  const ScreenControl* cancel = model.Find(IDCANCEL);
  return cancel != nullptr && !cancel->visible && cancel->enabled && !model.ended;
}

std::vector<std::string> ScreenLines(const ScreenModel& model, const TerminalLayout& layout,
                                     const ScreenStyle& style) {
  const int columns = style.columns;
  std::vector<std::string> lines;
  auto text_of = [&](int id) -> std::string {
    const ScreenControl* c = id != 0 ? model.Find(id) : nullptr;
    return c && c->visible ? c->text : std::string();
  };
  const std::string dim = style.in_place ? "\x1b[2m" : "";
  const std::string plain = style.in_place ? "\x1b[0m" : "";
  AddWrapped(lines, "== " + model.caption + " ==", columns);

  const ScreenControl* list = layout.drive_list != 0 ? model.Find(layout.drive_list) : nullptr;
  const std::string drive_label = text_of(layout.drive_label);
  if (list != nullptr && list->visible) {
    if (list->entries.empty()) {
      AddWrapped(lines, drive_label + " -", columns);
    } else {
      std::vector<std::string> numbers;
      int widest = 0;
      for (size_t i = 0; i < list->entries.size(); ++i) {
        const bool selected = static_cast<int>(i) == list->selection;
        numbers.push_back(std::string(selected ? " > " : "   ") + std::to_string(i + 1) + ") ");
        widest = std::max(widest, DisplayWidth(numbers.back() + list->entries[i]));
      }
      // The entries stand beside the label while they fit there, else under it.
      const bool beside = columns <= 0 || DisplayWidth(drive_label) + widest <= columns;
      if (!beside) AddWrapped(lines, drive_label, columns);
      const std::string indent(beside ? static_cast<size_t>(DisplayWidth(drive_label)) : 0, ' ');
      for (size_t i = 0; i < numbers.size(); ++i) {
        AddLabeled(lines, (i == 0 && beside ? drive_label : indent) + numbers[i], list->entries[i],
                   columns);
      }
    }
  }
  if (layout.current_version != 0 || layout.update_version != 0) {
    const std::string current =
        text_of(layout.current_label) + " " + text_of(layout.current_version);
    const std::string update = text_of(layout.update_label) + " " + text_of(layout.update_version);
    const std::string both = current + "    " + update;
    if (columns <= 0 || DisplayWidth(both) <= columns) {
      lines.push_back(both);
    } else {
      AddWrapped(lines, current, columns);
      AddWrapped(lines, update, columns);
    }
  }
  if (layout.status != 0) {
    const std::vector<std::string> status = SplitLines(text_of(layout.status));
    const std::string label = text_of(layout.status_label) + " ";
    const std::string indent(static_cast<size_t>(DisplayWidth(label)), ' ');
    for (size_t i = 0; i < status.size(); ++i) {
      AddLabeled(lines, i == 0 ? label : indent, status[i], columns);
    }
  }
  const ScreenControl* bar = layout.progress != 0 ? model.Find(layout.progress) : nullptr;
  if (bar != nullptr && bar->visible) {
    const int span = bar->high - bar->low;
    int percent = span > 0 ? (bar->position - bar->low) * 100 / span : 0;
    // Appended lines are given whole tens only, so that they get a line per tenth.
    if (!style.in_place) percent -= percent % 10;
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    const std::string counter = text_of(layout.counter);
    // "[", "] " and the percentage take 7 columns, the counter and its gap the rest.
    const int beside_counter = 7 + (counter.empty() ? 0 : 3 + DisplayWidth(counter));
    int cells = kBarWidth;
    bool counter_apart = false;
    if (columns > 0) {
      cells = std::min(kBarWidth, columns - beside_counter);
      if (cells < kNarrowestBar) {
        counter_apart = true;
        cells = std::clamp(columns - 7, 1, kBarWidth);
      }
    }
    const int filled = percent * cells / 100;
    // Appended piece by piece: GCC 12 takes "[" + std::string(...) for an overlapping copy.
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#')
        .append(static_cast<size_t>(cells - filled), '.')
        .append("] ")
        .append(number);
    if (!counter_apart) {
      lines.push_back(line + "   " + counter);
    } else {
      lines.push_back(line);
      AddWrapped(lines, counter, columns);
    }
  }
  std::vector<std::string> buttons;
  for (const ScreenControl& c : model.controls) {
    if (c.kind != ControlKind::PushButton || !c.visible) continue;
    const char key = KeyOf(layout, c.id);
    if (c.enabled && key != 0) {
      buttons.push_back(std::string("[") + key + "] " + c.text);
    } else {
      buttons.push_back(dim + "(" + c.text + ")" + plain);
    }
  }
  if (list && list->visible && list->enabled && list->entries.size() > 1) {
    const size_t count = list->entries.size();
    std::string pick = "[1-" + std::to_string(count) + (count >= 10 ? ", Enter] drive" : "] drive");
    if (!model.typed_number.empty()) pick += " " + model.typed_number + "_";
    buttons.push_back(pick);
  }
  // Once Cancel is hidden but still takes the close command, nothing on the screen would
  // say how to leave.
  if (OnlyCloseIsLeft(model)) buttons.push_back("[q] or Enter closes the updater");
  AddRow(lines, buttons, columns);
  if (!model.note.empty()) AddWrapped(lines, model.note, columns);
  if (!model.status.empty() && !model.ended) AddWrapped(lines, model.status, columns);
  for (const std::string& line : model.kept) AddWrapped(lines, line, columns);
  return lines;
}

}  // namespace platform
