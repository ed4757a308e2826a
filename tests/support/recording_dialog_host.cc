/*
 * Keeps a list of the dialog calls made to it and gives fixed answers. Calls routed by the base
 * class arrive in Take as finished records, while RunModal builds its own and passes it on. The
 * readers return copies made under the mutex, so a test can go through them while other threads
 * keep recording.
 */
#include "tests/support/recording_dialog_host.h"

namespace test_support {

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

int RecordingDialogHost::Take(const HostCall& call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  if (call.name == "ListSelection") return -1;
  if (call.name == "ShowMessageBox") return platform::IDOK;
  return 0;
}

int RecordingDialogHost::RunModal(const platform::DialogTemplate& templ,
                                  platform::DialogProcedure) {
  HostCall call;
  call.name = "RunModal";
  call.text = templ.resource_name ? templ.resource_name : "";
  // Take serves just to record here; its answer for this name would be 0, not -1.
  Take(call);
  return -1;
}

}  // namespace test_support
