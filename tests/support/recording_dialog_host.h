// A dialog host that shows nothing and records every call, for the code that writes into a
// dialog without running one: RunModal creates no dialog (-1), a box is answered IDOK and
// the drive list has no selection. A test that answers or watches one call differently
// derives from it and overrides that call. Thread-safe. The whole runs use the scripted
// host instead, which also runs the modal loop.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog_host.h"

namespace test_support {

struct HostCall {
  std::string name;  // the operation, as DialogHost names it: "SetControlText", ...
  platform::DialogHandle dialog = nullptr;
  int id = 0;           // the control or timer id, where the call has one
  int value = 0;        // its number: position, index, flag, period, result, style or type;
                        // a progress range's low end
  int high = 0;         // a progress range's high end
  std::string text;     // a control text, list entry or box text ("" for a null text)
  std::string caption;  // a box's caption
};

class RecordingDialogHost : public platform::DialogHost {
 public:
  std::vector<HostCall> Calls() const;
  // The calls of one operation, in order.
  std::vector<HostCall> CallsOf(const std::string& name) const;
  // The texts set on control `id`, in order.
  std::vector<std::string> Texts(int id) const;
  void Clear();

  int RunModal(const platform::DialogTemplate& templ, platform::DialogProcedure procedure) override;
  void SetCaption(platform::DialogHandle dialog, const char* text) override;
  void SetControlText(platform::DialogHandle dialog, int id, const char* text) override;
  void EnableControl(platform::DialogHandle dialog, int id, bool enable) override;
  void ShowControl(platform::DialogHandle dialog, int id, bool show) override;
  void AppendListEntry(platform::DialogHandle dialog, int id, const char* text) override;
  void SetListSelection(platform::DialogHandle dialog, int id, int index) override;
  int ListSelection(platform::DialogHandle dialog, int id) override;
  void SetProgressRange(platform::DialogHandle dialog, int id, int low, int high) override;
  void SetProgressPosition(platform::DialogHandle dialog, int id, int position) override;
  void ArmTimer(platform::DialogHandle dialog, int id, uint32_t period_ms) override;
  void StopTimer(platform::DialogHandle dialog, int id) override;
  void FinishDialog(platform::DialogHandle dialog, int result) override;
  void SendCommandAndWait(platform::DialogHandle dialog, int id, int notification) override;
  int ShowMessageBox(const char* text, const char* caption, uint32_t style) override;
  void Beep(uint32_t type) override;

 protected:
  void Record(HostCall call);

 private:
  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;
};

}  // namespace test_support
