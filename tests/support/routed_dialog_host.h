// The test hosts' common ground: one call of the dialog host as a test sees it, and a host
// whose operations (all but RunModal, which takes a template and a procedure) arrive at one
// function as such a call, so that a test host writes that function rather than the whole
// interface again.
#pragma once

#include <cstdint>
#include <string>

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

class RoutedDialogHost : public platform::DialogHost {
 public:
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
  // Carries out `call`; what it returns is the answer of ListSelection and ShowMessageBox,
  // and is ignored for the others.
  virtual int Take(const HostCall& call) = 0;
};

}  // namespace test_support
