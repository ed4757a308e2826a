/*
 * Keeps the start time and name of the running drive command in two atomics, which the observer
 * callbacks set and SlowCommandLine reads from another thread without a lock. Until
 * WatchSlowCommands has registered the observer, the start time stays 0 and the line is empty.
 */
#include "programs/linux/slow_commands.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "app/dialog_procedure.h"
#include "drive/command_record.h"
#include "firmware/flash_sequence.h"
#include "platform/kernel.h"

namespace launcher {
namespace {

constexpr uint64_t kSlowMs = 2000;

// Written by the command thread in the observer, read by the dialog's thread.
std::atomic<uint64_t> g_started_ms{0};  // 0: no command runs
// Only the pointer is kept, so the text must outlive the callback.
std::atomic<const char*> g_name{nullptr};

void Started(const drive::CommandRecord& record, void*) {
  // The name goes in before the start time, so a reader that sees a command running does not find
  // the name still unset.
  g_name.store(drive::CommandName(record.cdb, record.cdb_length));
  // A clock reading of 0 is stored as 1, because 0 means that no command runs.
  g_started_ms.store(record.started_ms != 0 ? record.started_ms : 1);
}

void Finished(const drive::CommandRecord&, void*) { g_started_ms.store(0); }

const drive::CommandObserver kObserver = {Started, Finished, nullptr};

const char* Step() {
  if (!app::FlashStarted()) return "preparing";
  switch (firmware::FlashStage.load()) {
    case 0: return "entering the download mode";
    case 1: return "writing the image";
    case 2: return "checking the image";
    case 3: return "commit pass 1";
    case 4: return "commit pass 2";
    case 5: return "leaving the download mode";
    default: return "after the flash";
  }
}

}  // namespace

void WatchSlowCommands() { drive::AddCommandObserver(&kObserver); }

std::string SlowCommandLine() {
  const uint64_t started = g_started_ms.load();
  if (started == 0) return "";
  const uint64_t now = platform::MonotonicMs();
  // The first test keeps the unsigned subtraction from wrapping. Started at 5000, a command gives
  // no line at 6999 and "2 s" at 7999.
  if (now < started || now - started < kSlowMs) return "";
  const char* name = g_name.load();
  char line[160];
  std::snprintf(line, sizeof line, "Waiting for the drive: %s, %llu s (%s)",
                name != nullptr ? name : "a command",
                static_cast<unsigned long long>((now - started) / 1000), Step());
  return line;
}

}  // namespace launcher
