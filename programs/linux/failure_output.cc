/*
 * Turns the end of a failed flash into text for up to three places: standard error, the lines kept
 * for the terminal front end, and a message box. The two switches are set before the run, and the
 * hook installed with them does the work on the dialog's thread. The per-command printer is
 * separate and runs on the command thread.
 */
#include "programs/linux/failure_output.h"

#include <cstdio>
#include <string>

#include "app/run_mode.h"
#include "app/run_outcome.h"
#include "drive/command_record.h"
#include "platform/dialog_host.h"
#include "programs/launcher/run_report.h"

namespace launcher {

const char* const kDetailsCaption = "Details of the failure";

namespace {

// Set before the run, read on the dialog's thread.
bool g_offer_details_box = false;
bool g_on_standard_error = true;
// Dialog thread only.
std::vector<std::string> g_screen_lines;

// Command thread, as each command returns.
void PrintCommand(const drive::CommandRecord& record, void*) {
  std::fprintf(stderr, "odflash: %s\n", drive::CommandLine(record).c_str());
}
const drive::CommandObserver kVerboseObserver = {nullptr, &PrintCommand, nullptr};

// Dialog thread, when a flash has ended; AutoMode still tells an unattended run then.
void OnFlashEnded(bool succeeded) {
  // A success returns before anything is touched, so the kept lines stay empty.
  if (succeeded) return;
  std::string text;
  const std::vector<std::string> lines = FailureLines();
  // Assigned rather than appended, so the kept lines describe the latest failure only.
  g_screen_lines = {"The flash failed."};
  g_screen_lines.insert(g_screen_lines.end(), lines.begin(), lines.end());
  if (g_on_standard_error) std::fprintf(stderr, "odflash: the flash failed.\n");
  for (const std::string& line : lines) {
    if (g_on_standard_error) std::fprintf(stderr, "odflash: %s\n", line.c_str());
    text += line + "\n";
  }
  std::fflush(stderr);
  // The box comes last, after the lines are stored and printed, so they do not wait for the user
  // to close it.
  if (g_offer_details_box && !app::AutoMode && !text.empty()) {
    platform::Dialog().ShowMessageBox(
        text.c_str(), kDetailsCaption,
        platform::MB_OK | platform::MB_ICONINFORMATION | platform::MB_SYSTEMMODAL);
  }
}

}  // namespace

void ReportFailuresAsTheyHappen(bool offer_details_box, bool on_standard_error) {
  g_offer_details_box = offer_details_box;
  g_on_standard_error = on_standard_error;
  app::InstallFlashEndedHook(&OnFlashEnded);
}

std::vector<std::string> FailureScreenLines() { return g_screen_lines; }

void PrintEveryCommand() {
  // Removed before it is added, so that a second call does not leave the observer registered twice
  // and each command printed twice.
  drive::RemoveCommandObserver(&kVerboseObserver);
  drive::AddCommandObserver(&kVerboseObserver);
}

}  // namespace launcher
