/*
 * Records the events given to a dialog procedure and lets a replaceable behaviour answer them.
 * Both live in function-local statics that the free functions share without a lock.
 */
#include "tests/support/recording_procedure.h"

#include <utility>

namespace test_support {
namespace {

DialogBehaviour& Behaviour() {
  static DialogBehaviour behaviour;
  return behaviour;
}

std::vector<ReachedEvent>& Events() {
  static std::vector<ReachedEvent> events;
  return events;
}

}  // namespace

void SetDialogBehaviour(DialogBehaviour behaviour) { Behaviour() = std::move(behaviour); }

const std::vector<ReachedEvent>& ReachedEvents() { return Events(); }

void ClearReachedEvents() { Events().clear(); }

bool Reached(platform::DialogEvent kind, uint32_t param1, uint32_t param2) {
  for (const ReachedEvent& e : Events()) {
    if (e.kind == kind && e.param1 == param1 && e.param2 == param2) return true;
  }
  return false;
}

bool RecordingProcedure(platform::DialogHandle dialog, platform::DialogEvent event, uint32_t param1,
                        uint32_t param2) {
  // Recorded before the behaviour runs, so the behaviour already finds the current event through
  // Reached, and events it declines are listed too.
  Events().push_back({event, param1, param2});
  const DialogBehaviour& behaviour = Behaviour();
  return behaviour ? behaviour(dialog, event, param1, param2) : false;
}

}  // namespace test_support
