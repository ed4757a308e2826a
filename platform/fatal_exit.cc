/*
 * Stores an exit code atomically, from any thread, for a later fatal exit.
 */
#include <atomic>

#include "platform/kernel.h"

namespace platform {
namespace {
std::atomic<int> g_fatal_error_exit_code{0};
}  // namespace

void SetFatalErrorExitCode(int code) { g_fatal_error_exit_code.store(code); }

// Exits with 0 if no code was set before.
void ExitProcessAfterFatalError() { ExitProcessNow(g_fatal_error_exit_code.load()); }

}  // namespace platform
