/*
 * Turns dialog operations into HostCall records and passes them to Take, so that a derived host
 * can handle them in one place. Call fills the fields the operations share, and SetProgressRange
 * and ShowMessageBox add one more before handing the record on. ListSelection and ShowMessageBox
 * return what Take answers; the other operations drop it.
 */
#include "tests/support/routed_dialog_host.h"

namespace test_support {
namespace {

HostCall Call(const char* name, platform::DialogHandle dialog, int id = 0, int value = 0,
              const char* text = nullptr) {
  HostCall call;
  call.name = name;
  call.dialog = dialog;
  call.id = id;
  call.value = value;
  // A null text becomes an empty string, so Take can read the field without a null check.
  call.text = text ? text : "";
  return call;
}

}  // namespace

void RoutedDialogHost::SetCaption(platform::DialogHandle dialog, const char* text) {
  Take(Call("SetCaption", dialog, 0, 0, text));
}

void RoutedDialogHost::SetControlText(platform::DialogHandle dialog, int id, const char* text) {
  Take(Call("SetControlText", dialog, id, 0, text));
}

void RoutedDialogHost::EnableControl(platform::DialogHandle dialog, int id, bool enable) {
  // Flags travel in `value` as 1 or 0, here and in ShowControl.
  Take(Call("EnableControl", dialog, id, enable ? 1 : 0));
}

void RoutedDialogHost::ShowControl(platform::DialogHandle dialog, int id, bool show) {
  Take(Call("ShowControl", dialog, id, show ? 1 : 0));
}

void RoutedDialogHost::AppendListEntry(platform::DialogHandle dialog, int id, const char* text) {
  Take(Call("AppendListEntry", dialog, id, 0, text));
}

void RoutedDialogHost::SetListSelection(platform::DialogHandle dialog, int id, int index) {
  Take(Call("SetListSelection", dialog, id, index));
}

int RoutedDialogHost::ListSelection(platform::DialogHandle dialog, int id) {
  return Take(Call("ListSelection", dialog, id));
}

void RoutedDialogHost::SetProgressRange(platform::DialogHandle dialog, int id, int low, int high) {
  // A range has two numbers, so the low end goes into `value` and the high end into a field of its
  // own: 0 to 100 gives value 0 and high 100.
  HostCall call = Call("SetProgressRange", dialog, id, low);
  call.high = high;
  Take(call);
}

void RoutedDialogHost::SetProgressPosition(platform::DialogHandle dialog, int id, int position) {
  Take(Call("SetProgressPosition", dialog, id, position));
}

void RoutedDialogHost::ArmTimer(platform::DialogHandle dialog, int id, uint32_t period_ms) {
  // Periods up to 2147483647 ms keep their value in the int field.
  Take(Call("ArmTimer", dialog, id, static_cast<int>(period_ms)));
}

void RoutedDialogHost::StopTimer(platform::DialogHandle dialog, int id) {
  Take(Call("StopTimer", dialog, id));
}

void RoutedDialogHost::FinishDialog(platform::DialogHandle dialog, int result) {
  Take(Call("FinishDialog", dialog, 0, result));
}

void RoutedDialogHost::SendCommandAndWait(platform::DialogHandle dialog, int id, int notification) {
  Take(Call("SendCommandAndWait", dialog, id, notification));
}

int RoutedDialogHost::ShowMessageBox(const char* text, const char* caption, uint32_t style) {
  // The call names no dialog, so the record holds null there, and the style takes the `value`
  // field. What Take returns reaches the caller as the button pressed.
  HostCall call = Call("ShowMessageBox", nullptr, 0, static_cast<int>(style), text);
  call.caption = caption ? caption : "";
  return Take(call);
}

void RoutedDialogHost::Beep(uint32_t type) {
  Take(Call("Beep", nullptr, 0, static_cast<int>(type)));
}

}  // namespace test_support
