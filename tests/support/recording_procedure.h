// The dialog procedure that the host tests run a dialog with: it records every event that
// reaches it and answers as the case's behaviour says. A procedure is a plain function, so
// the record and the behaviour belong to the test process (ctest runs each case in a
// process of its own); they are meant for the dialog's thread and a test that reads them
// once the dialog has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dialog_host.h"

namespace test_support {

struct ReachedEvent {
  platform::DialogEvent kind;
  uint32_t param1, param2;
};

using DialogBehaviour =
    std::function<bool(platform::DialogHandle, platform::DialogEvent, uint32_t, uint32_t)>;

// How the procedure answers from now on; null: every event is left unhandled.
void SetDialogBehaviour(DialogBehaviour behaviour);

// The events that reached the procedure since the last ClearReachedEvents, in order.
const std::vector<ReachedEvent>& ReachedEvents();
void ClearReachedEvents();
bool Reached(platform::DialogEvent kind, uint32_t param1, uint32_t param2);

bool RecordingProcedure(platform::DialogHandle dialog, platform::DialogEvent event, uint32_t param1,
                        uint32_t param2);

}  // namespace test_support
