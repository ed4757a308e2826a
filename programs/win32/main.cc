// The Windows program's entry: the launcher's own part, then the portable program entry.
// Runs on the main thread.
//
// The launcher takes its own options (programs/launcher) off the command line before the
// system sees it, so that the run mode ("/au") and the image path are read from what is
// left, exactly as if the options had never been given. Without --emulate the real back
// ends serve the program: drive letters through the storage driver, the ASPI library on
// Windows 9x, the user's token, the real restart request.
//
// This file uses no iostreams: the runtime's file streams import functions that the
// Windows 9x runtime library does not have.
#include <cstdio>
#include <string>
#include <vector>

#include "app/drive_survey.h"
#include "app/program_entry.h"
#include "app/run_outcome.h"
#include "drive/discovery.h"
#include "platform/dialog_host.h"
#include "platform/file_writer.h"
#include "platform/kernel.h"
#include "platform/win32/dialog_host_win32.h"
#include "platform/win32/parent_console_win32.h"
#include "programs/launcher/emulated_machine.h"
#include "programs/launcher/launcher.h"
#include "programs/launcher/output_files.h"
#include "programs/launcher/run_report.h"
#include "programs/launcher/windows_exit_codes.h"

namespace {

constexpr launcher::Program kProgram = launcher::Program::Windows;

// A GUI program has a standard output only when it was started with one (from a shell
// under Wine, for instance); the box reaches the user in every case.
void TellUser(const std::string& text, unsigned icon) {
  std::fputs((text + "\n").c_str(), stderr);
  platform::Win32DialogHost().ShowMessageBox(text.c_str(), "odflash", platform::MB_OK | icon);
}

// --help and --version: for the console or the script that started the program, and in a
// box only when there is neither (started from the desktop).
void Tell(const std::string& text) {
  if (!platform::WriteToStartingConsole(text)) TellUser(text, platform::MB_ICONINFORMATION);
}

// --report=FILE at the end of the run, through the one file writer; "-" is the console or
// the standard output the program was given. A report that cannot be written is said on
// standard error only: no box may hold up an unattended run at its end.
void WriteReport(const launcher::Options& options, const launcher::ReportInput& input) {
  if (options.report.empty()) return;
  const std::string json = launcher::ReportJson(input);
  if (options.report == "-") {
    if (!platform::WriteToStartingConsole(json)) {
      std::fputs("odflash: the report has no console or standard output to go to\n", stderr);
    }
    return;
  }
  if (std::string error; !launcher::WriteWholeFile(options.report, json,
                                                   launcher::FilesTheRunReads(options), &error)) {
    std::fputs(("odflash: the report was not written: " + error + "\n").c_str(), stderr);
  }
}

// --list: the preparation's scan without the dialog (no host is installed, so nothing is
// shown), then the list for the console (a box where there is none) and the report.
int ListDrives(const launcher::Options& options) {
  app::SurveyResult result;
  launcher::ReportInput input = launcher::CollectListReport(ODFLASH_VERSION, nullptr, &result);
  const bool found = result == app::SurveyResult::Scanned && drive::DriveCount > 0;
  const int code = found                                  ? launcher::kExitSuccess
                   : result == app::SurveyResult::Scanned ? launcher::kExitNothingWritten
                                                          : launcher::kExitRefused;
  input.exit_status = options.exit_codes ? code : 0;
  if (options.report != "-") Tell(launcher::DriveListText(input));
  WriteReport(options, input);
  return input.exit_status;
}

// What a refused command line ends the program with.
int RefusalCode(const launcher::Options& options) {
  return options.exit_codes ? launcher::kExitBadOption : 0;
}

// ---- Before the run ---------------------------------------------------------------------

// A mistyped option, --help, --version, and a report that could never be written: the
// program ends with `*code` before anything is opened.
bool EndsBeforeTheRun(const launcher::Options& options, int* code) {
  // A mistyped option ends the program before anything is opened: run on, it would reach
  // the real drives.
  if (!options.error.empty()) {
    TellUser("odflash: " + options.error + "\n\n" + launcher::UsageLine(kProgram),
             platform::MB_ICONERROR);
    *code = RefusalCode(options);
    return true;
  }
  if (options.help || options.version) {
    Tell(options.help ? launcher::UsageText(kProgram) : launcher::VersionText());
    *code = 0;
    return true;
  }
  // A report that could never be written is refused before anything is opened, as a
  // mistyped option is: the run would end without the report the caller waits for.
  if (!options.report.empty() && options.report != "-") {
    platform::FileWrite target;
    target.path = options.report;
    target.inputs = launcher::FilesTheRunReads(options);
    if (std::string refusal; !platform::TargetReplaceable(target, &refusal)) {
      TellUser("odflash: --report: " + refusal, platform::MB_ICONERROR);
      *code = RefusalCode(options);
      return true;
    }
  }
  return false;
}

// ---- Running ---------------------------------------------------------------------------

// The dialog in its Windows host, to its end: the program entry's own code is 0 whatever
// happened, as a caller may rely on; a deployment tool that asks is told what happened
// instead.
int RunTheDialog(const launcher::Options& options) {
  // The box that ends the program when the ASPI library is missing ends it with 0; a
  // deployment tool that asked must read that end as a failure.
  if (options.exit_codes) platform::SetFatalErrorExitCode(launcher::kExitFlashFailed);
  platform::InstallDialogHost(&platform::Win32DialogHost());
  int code = app::RunProgram();
  if (options.exit_codes) code = launcher::WindowsExitCodeFor(app::LastRun());
  return code;
}

// ---- Reporting the run -----------------------------------------------------------------

// The report the caller asked for, with the code the program ends with; then what became
// of the emulated machine, for the person who ran the program.
void ReportTheRun(const launcher::Options& options, const launcher::InstalledMachine& machine,
                  int code) {
  if (!options.report.empty()) {
    launcher::ReportInput report = launcher::CollectRunReport(ODFLASH_VERSION, false, nullptr);
    report.exit_status = code;
    WriteReport(options, report);
  }
  if (machine.emulated()) {
    std::fputs(machine.Report().c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

// The entry that the runtime of a GUI program calls. Its arguments are not used: the
// program reads its command line through platform::ProcessCommandLine.
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  const launcher::SplitCommandLine split =
      launcher::TakeOptionsFromCommandLine(kProgram, platform::ProcessCommandLine());
  const launcher::Options& options = split.options;
  if (int code = 0; EndsBeforeTheRun(options, &code)) return code;
  platform::SetProcessCommandLine(split.line);

  launcher::InstalledMachine machine;
  if (std::string error; !machine.Install(options, &error)) {
    TellUser("odflash: " + error, platform::MB_ICONERROR);
    return RefusalCode(options);
  }
  app::RecordScannedDevices();
  if (options.list) platform::ExitProcessNow(ListDrives(options));

  const int code = RunTheDialog(options);
  ReportTheRun(options, machine, code);
  // The simulator's worker may still hold the emulated letters open; the process ends
  // here without waiting for it or tearing the machine down under it.
  platform::ExitProcessNow(code);
}
