// What every dialog host must do where the dialog logic relies on it, checked the same way
// against each: the scripted host (tests/scripted_dialog_host_test.cc), the terminal host
// in a pseudo-terminal and the Qt host offscreen (tests/hosts/), and the Win32 host under
// Wine (tests/win32/dialog_host_test.cc). Each check runs the English main dialog once.
// Free of any test framework, like the drive-letter contract.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog_host.h"
#include "tests/support/contract_check.h"

namespace test_support {

struct DialogHostUnderTest {
  platform::DialogHost* host;
  // What a person does to the running dialog: its close command (the title bar's close
  // box, Ctrl-C) and the Escape key. Called on the dialog's thread from inside an event;
  // the host may deliver what follows from them later, as a window system posts them.
  void (*press_close)(platform::DialogHandle dialog, void* context);
  void (*press_escape)(platform::DialogHandle dialog, void* context);
  // The entries of list `id` as the host shows them, called on the dialog's thread while
  // it runs; null when the host cannot tell.
  std::vector<std::string> (*list_entries)(platform::DialogHandle dialog, int id, void* context);
  void* context;
  // True when the host shows its boxes through the dialog's thread (Qt, terminal): a box
  // asked for after the end then returns at once with the answer nobody gives.
  bool boxes_through_the_dialog;
};

// Runs every check in order and returns them all. The host must be idle (no dialog).
std::vector<ContractCheck> CheckDialogHostContract(const DialogHostUnderTest& subject);

}  // namespace test_support
