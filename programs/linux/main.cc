// The Linux program `odflash`: takes the launcher's own options off the command line,
// installs the services (the real ones, or an emulated machine with --emulate) and a
// dialog host (Qt on a desktop, the terminal otherwise), and runs the program entry. It
// ends with an exit status that tells a script what happened, and on request a report.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/drive_survey.h"
#include "app/program_entry.h"
#include "app/run_outcome.h"
#include "drive/discovery.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"
#include "platform/posix/display_probe.h"
#include "platform/terminal/terminal_dialog_host.h"
#include "platform/terminal/terminal_environment.h"
#include "programs/launcher/emulated_machine.h"
#include "programs/launcher/launcher.h"
#include "programs/launcher/output_files.h"
#include "programs/launcher/run_report.h"
#include "programs/linux/carried_image_hint.h"
#include "programs/linux/elevated_run.h"
#include "programs/linux/failure_output.h"
#include "programs/linux/linux_hints.h"
#include "programs/linux/outcome_line.h"
#include "programs/linux/program_output.h"
#include "programs/linux/qt_front_end.h"
#include "programs/linux/slow_commands.h"
#include "programs/linux/terminal_layout.h"

namespace {

constexpr launcher::Program kProgram = launcher::Program::Linux;

[[noreturn]] void RefuseUsage(const std::string& what) {
  std::fprintf(stderr, "odflash: %s\n%s\nTry 'odflash --help' for more.\n", what.c_str(),
               launcher::UsageLine(kProgram).c_str());
  platform::ExitProcessNow(2);
}

void PrintHints(const std::vector<std::string>& hints) {
  for (const std::string& hint : hints) {
    if (!hint.empty()) std::fprintf(stderr, "odflash: %s\n", hint.c_str());
  }
}

void WriteOrSay(const char* what, const std::string& target, const std::string& text,
                const launcher::Options& options) {
  std::string error;
  if (!launcher::WriteOutputFile(target, text, launcher::FilesTheRunReads(options), &error)) {
    std::fprintf(stderr, "odflash: %s was not written: %s\n", what, error.c_str());
    launcher::NoteOutputNotWritten();
  }
}

void Report(const launcher::Options& options, const launcher::ReportInput& input) {
  if (options.report.empty()) return;
  WriteOrSay("the report", options.report, launcher::ReportJson(input), options);
}

// The device node that stands for a drive letter in the report and the drive list.
using NodeOfLetterFunction = std::string (*)(char);
NodeOfLetterFunction NodeOfLetter(const launcher::Options& options) {
  return options.emulate ? launcher::EmulatedNodeOfLetter : launcher::DeviceNodeOfLetter;
}

// What the user is told to do when the rights or the transport stop the run.
app::RefusalHints RefusalHints(const launcher::Options& options) {
  return options.emulate ? launcher::EmulatedRefusalHints : launcher::LinuxRefusalHints;
}

// --list: the preparation's scan without the dialog (no host is installed, so nothing is
// shown), then the list. Main thread.
int ListDrives(const launcher::Options& options) {
  app::SurveyResult result;
  launcher::ReportInput input =
      launcher::CollectListReport(ODFLASH_VERSION, NodeOfLetter(options), &result);
  if (result == app::SurveyResult::RightsRefused) {
    // The rights stop the scan, not the reading of this program's own file.
    bool damaged = false;
    input.image_version = launcher::CarriedFirmwareVersion(&damaged);
    if (!input.image_version.empty()) input.image_checksum_matches = damaged ? 0 : 1;
  }
  input.devices_in_use = platform::Safety().DevicesInUse();
  const app::RefusalHints hints = RefusalHints(options);
  switch (result) {
    case app::SurveyResult::Scanned: break;
    case app::SurveyResult::RightsRefused:
      input.hints = hints(app::RefusalCause::RightsRefused);
      input.no_scan_reason = "the rights to send the drive's commands are missing";
      std::fprintf(stderr, "odflash: %s\n", input.no_scan_reason.c_str());
      break;
    case app::SurveyResult::ImageInvalid:
      input.no_scan_reason = "this program carries no valid firmware image";
      std::fprintf(stderr, "odflash: %s\n", input.no_scan_reason.c_str());
      if (std::string hint = launcher::NoCarriedImageHint(platform::RunningExecutablePath());
          !hint.empty()) {
        input.hints.push_back(hint);
      }
      break;
    case app::SurveyResult::TransportFailed:
      input.hints = hints(app::RefusalCause::TransportFailed);
      std::fprintf(stderr, "odflash: no drive could be reached\n");
      break;
  }
  input.exit_status = result == app::SurveyResult::Scanned && drive::DriveCount > 0 ? 0 : 3;
  PrintHints(input.hints);
  if (options.report != "-") launcher::Put(stdout, launcher::DriveListText(input));
  Report(options, input);
  return input.exit_status;
}

// ---- Choosing the front end ------------------------------------------------------------

// The front end the run shows: the one asked for (--elevate asks for the Qt dialog), or by
// itself the Qt dialog where a display is named and this build carries it, else the
// terminal.
launcher::Ui ChooseFrontEnd(const launcher::Options& options) {
  const launcher::Ui asked = options.elevate ? launcher::Ui::Qt : options.ui;
  if (asked != launcher::Ui::Automatic) return asked;
  return platform::DisplayNamed() && launcher::QtFrontEndCarried() ? launcher::Ui::Qt
                                                                   : launcher::Ui::Terminal;
}

// The Qt host, or null once the program has said why the terminal runs instead. Qt is
// loaded only here. It ends the process when its display cannot be opened; asked first,
// the program says so and runs in the terminal instead, as it does where Qt is not
// installed.
std::unique_ptr<platform::DialogHost> OpenQtHost(char* program_name) {
  // Qt sees only the program's name: every argument belongs to the updater. Qt keeps
  // references to both for the application's lifetime, which is the process's.
  static int qt_argc = 1;
  static char* qt_argv[] = {program_name, nullptr};
  std::string why;
  std::unique_ptr<platform::DialogHost> host = launcher::OpenQtFrontEnd(qt_argc, qt_argv, &why);
  if (!host) {
    std::fprintf(stderr, "odflash: %s: using the terminal front end\n", why.c_str());
    return nullptr;
  }
  launcher::ReportFailuresAsTheyHappen(true);
  return host;
}

std::unique_ptr<platform::DialogHost> OpenTerminalHost(const launcher::Options& options) {
  // The screen moves to standard error when standard output carries the report.
  platform::TerminalOptions terminal;
  if (options.report == "-") terminal.output_fd = 2;
  // The failure's lines are kept under the dialog; standard error gets them as well
  // unless it is that screen.
  launcher::ReportFailuresAsTheyHappen(false, !platform::SameScreen(2, terminal.output_fd));
  terminal.kept_lines = launcher::FailureScreenLines;
  terminal.ascii_words = launcher::AsciiWords;
  terminal.layout = launcher::MainDialogTerminalLayout();
  terminal.status_line = launcher::SlowCommandLine;
  launcher::WatchSlowCommands();
  return platform::NewTerminalDialogHost(terminal);
}

// Installs the host of the chosen front end for the rest of the process. It is never
// destroyed: a worker thread on its way out may still call it after the dialog has ended
// (every call returns at once then), and the process ends without tearing it down.
void InstallFrontEnd(launcher::Ui ui, const launcher::Options& options, char* program_name) {
  std::unique_ptr<platform::DialogHost> host;
  if (ui == launcher::Ui::Qt) host = OpenQtHost(program_name);
  if (!host) host = OpenTerminalHost(options);
  platform::InstallDialogHost(host.release());
}

// ---- Reporting the run -----------------------------------------------------------------

// How the run ended, for the user on standard error: the outcome line and the hints.
void SayHowTheRunEnded(const app::RunSummary& run) {
  if (const std::string line = launcher::OutcomeLine(run); !line.empty()) {
    std::fprintf(stderr, "odflash: %s\n", line.c_str());
  }
  PrintHints(run.hints);
  if (run.outcome == app::RunOutcome::ImageInvalid) {
    PrintHints({launcher::NoCarriedImageHint(platform::RunningExecutablePath())});
  }
}

// What became of the emulated machine, then the success without a restart, for the
// person who ran the program; and the report the caller asked for.
void ReportTheRun(const launcher::Options& options, const launcher::InstalledMachine& machine,
                  const app::RunSummary& run) {
  // With the report on standard output, everything else written there goes to standard
  // error, so that standard output holds the one JSON object.
  FILE* human = options.report == "-" ? stderr : stdout;
  if (machine.emulated()) {
    const std::string report = machine.Report();
    launcher::Put(human, report);
    if (!options.report_file.empty()) {
      WriteOrSay("the emulated machine's report", options.report_file, report, options);
    }
  }
  if (run.outcome == app::RunOutcome::Flashed && options.no_restart) {
    launcher::Put(
        human, "odflash: the drive is updated; it runs the new firmware after the next restart.\n");
  }
  Report(options,
         launcher::CollectRunReport(ODFLASH_VERSION, options.no_restart, NodeOfLetter(options)));
}

// ---- The program -----------------------------------------------------------------------

// --help, --version, and a run that --elevate handed to a copy with the rights: the
// program ends with `*status` before anything of the run is set up.
bool EndsBeforeTheRun(const launcher::Options& options, int* status) {
  if (options.help || options.version) {
    launcher::Put(stdout, options.help ? launcher::UsageText(kProgram) : launcher::VersionText());
    *status = launcher::FinalStatus(0);
    return true;
  }
  return options.elevate && launcher::RanWithTheRightsAsked(status);
}

// The system sees the command line without the launcher's options.
void PassOnTheArguments(const launcher::Options& options) {
  std::vector<const char*> passed_on;
  for (const std::string& arg : options.passed_on) passed_on.push_back(arg.c_str());
  platform::SetProcessArguments(static_cast<int>(passed_on.size()), passed_on.data());
}

// What the run leaves for the report and the user, recorded beside it.
void RecordWhatTheRunLeaves(const launcher::Options& options) {
  app::InstallRefusalHints(RefusalHints(options));
  app::RecordScannedDevices();
  if (options.verbose) launcher::PrintEveryCommand();
}

// Worker threads are never joined and may still be on their way out; ending the process
// here keeps them from meeting destroyed module state.
[[noreturn]] void EndTheProcess(int status) {
  platform::ReleaseNamedLocks();
  platform::ExitProcessNow(launcher::FinalStatus(status));
}

}  // namespace

int main(int argc, char** argv) {
  launcher::WatchStandardOutput();
  const launcher::Options options = launcher::ParseOptions(kProgram, argc, argv);
  if (!options.error.empty()) RefuseUsage(options.error);
  if (int status = 0; EndsBeforeTheRun(options, &status)) return status;
  PassOnTheArguments(options);

  launcher::InstalledMachine machine;
  if (std::string error; !machine.Install(options, &error)) RefuseUsage(error);
  RecordWhatTheRunLeaves(options);
  if (options.list) EndTheProcess(ListDrives(options));

  app::SetRestartAfterSuccess(!options.no_restart);
  const launcher::Ui ui = ChooseFrontEnd(options);
  if (ui == launcher::Ui::Qt && !platform::DisplayNamed()) {
    std::fprintf(stderr, "odflash: no display for the Qt dialog (try --ui=terminal)\n");
    return 2;
  }
  InstallFrontEnd(ui, options, argv[0]);

  // The program entry's own code is 0 whatever happened, as on Windows; the Linux program
  // tells the outcome through its exit status instead. The terminal has had its modes
  // back since the dialog ended.
  (void)app::RunProgram();
  const app::RunSummary& run = app::LastRun();
  SayHowTheRunEnded(run);
  ReportTheRun(options, machine, run);
  EndTheProcess(app::ExitStatusFor(run.outcome));
}
