#include "tests/support/recording_dialog_host.h"

#include <utility>

namespace test_support {

namespace {

std::string Text(const char* text) { return text ? text : ""; }

HostCall Call(const char* name, platform::DialogHandle dialog, int id = 0, int value = 0,
              const char* text = nullptr) {
  HostCall call;
  call.name = name;
  call.dialog = dialog;
  call.id = id;
  call.value = value;
  call.text = Text(text);
  return call;
}

}  // namespace

std::vector<HostCall> RecordingDialogHost::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<HostCall> RecordingDialogHost::CallsOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostCall> calls;
  for (const HostCall& call : calls_) {
    if (call.name == name) calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> RecordingDialogHost::Texts(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const HostCall& call : calls_) {
    if (call.name == "SetControlText" && call.id == id) texts.push_back(call.text);
  }
  return texts;
}

void RecordingDialogHost::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingDialogHost::Record(HostCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

int RecordingDialogHost::RunModal(const platform::DialogTemplate& templ,
                                  platform::DialogProcedure) {
  Record(Call("RunModal", nullptr, 0, 0, templ.resource_name));
  return -1;
}

void RecordingDialogHost::SetCaption(platform::DialogHandle dialog, const char* text) {
  Record(Call("SetCaption", dialog, 0, 0, text));
}

void RecordingDialogHost::SetControlText(platform::DialogHandle dialog, int id, const char* text) {
  Record(Call("SetControlText", dialog, id, 0, text));
}

void RecordingDialogHost::EnableControl(platform::DialogHandle dialog, int id, bool enable) {
  Record(Call("EnableControl", dialog, id, enable ? 1 : 0));
}

void RecordingDialogHost::ShowControl(platform::DialogHandle dialog, int id, bool show) {
  Record(Call("ShowControl", dialog, id, show ? 1 : 0));
}

void RecordingDialogHost::AppendListEntry(platform::DialogHandle dialog, int id, const char* text) {
  Record(Call("AppendListEntry", dialog, id, 0, text));
}

void RecordingDialogHost::SetListSelection(platform::DialogHandle dialog, int id, int index) {
  Record(Call("SetListSelection", dialog, id, index));
}

int RecordingDialogHost::ListSelection(platform::DialogHandle dialog, int id) {
  Record(Call("ListSelection", dialog, id));
  return -1;
}

void RecordingDialogHost::SetProgressRange(platform::DialogHandle dialog, int id, int low,
                                           int high) {
  HostCall call = Call("SetProgressRange", dialog, id, low);
  call.high = high;
  Record(std::move(call));
}

void RecordingDialogHost::SetProgressPosition(platform::DialogHandle dialog, int id, int position) {
  Record(Call("SetProgressPosition", dialog, id, position));
}

void RecordingDialogHost::ArmTimer(platform::DialogHandle dialog, int id, uint32_t period_ms) {
  Record(Call("ArmTimer", dialog, id, static_cast<int>(period_ms)));
}

void RecordingDialogHost::StopTimer(platform::DialogHandle dialog, int id) {
  Record(Call("StopTimer", dialog, id));
}

void RecordingDialogHost::FinishDialog(platform::DialogHandle dialog, int result) {
  Record(Call("FinishDialog", dialog, 0, result));
}

void RecordingDialogHost::SendCommandAndWait(platform::DialogHandle dialog, int id,
                                             int notification) {
  Record(Call("SendCommandAndWait", dialog, id, notification));
}

int RecordingDialogHost::ShowMessageBox(const char* text, const char* caption, uint32_t style) {
  HostCall call = Call("ShowMessageBox", nullptr, 0, static_cast<int>(style), text);
  call.caption = Text(caption);
  Record(std::move(call));
  return platform::IDOK;
}

void RecordingDialogHost::Beep(uint32_t type) {
  Record(Call("Beep", nullptr, 0, static_cast<int>(type)));
}

}  // namespace test_support
