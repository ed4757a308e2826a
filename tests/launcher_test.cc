// The launchers' own options, the command line they leave to the system, and the emulated
// machine they build: one module, so both programs behave alike.
#include "programs/launcher/launcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "platform/system.h"
#include "programs/launcher/emulated_machine.h"
#include "programs/launcher/windows_exit_codes.h"

namespace {

using launcher::Program;
using launcher::Ui;

struct OptionCase {
  std::vector<std::string> args;  // after the program name
  Ui ui;
  bool emulate;
  std::string machine;
  std::vector<std::string> passed_on;
  std::string error;  // a part of the refusal, or "" when none is expected
};

TEST(LauncherOptions, TakesItsOwnOptionsAnywhereAndPassesEverythingElseOnUntouched) {
  const std::string def = launcher::kDefaultMachine;
  const OptionCase cases[] = {
      {{}, Ui::Automatic, false, "", {}, ""},
      {{"/au"}, Ui::Automatic, false, "", {"/au"}, ""},
      {{"--emulate", "/au"}, Ui::Automatic, true, def, {"/au"}, ""},
      {{"/au", "--ui=terminal", "--emulate"}, Ui::Terminal, true, def, {"/au"}, ""},
      {{"--ui=qt", "--emulate=e=drive:rev=1.07", "/AU", "x y", ""},
       Ui::Qt,
       true,
       "e=drive:rev=1.07",
       {"/AU", "x y", ""},
       ""},
      // Options of other programs with one dash reach the updater, which ignores them.
      {{"-platform", "xcb"}, Ui::Automatic, false, "", {"-platform", "xcb"}, ""},
      // A mistyped option must not start a run on the real machine.
      {{"--emualte", "/au"}, Ui::Automatic, false, "", {}, "unknown option --emualte"},
      {{"/au", "--uix"}, Ui::Automatic, false, "", {}, "unknown option --uix"},
      {{"-emulate"}, Ui::Automatic, false, "", {}, "did you mean --emulate?"},
      {{"-list"}, Ui::Automatic, false, "", {}, "did you mean --list?"},
      {{"--"}, Ui::Automatic, false, "", {}, "unknown option --"},
      {{"--ui=gtk"}, Ui::Automatic, false, "", {}, "--ui takes qt or terminal"},
      {{"--emulate-rights=refuse"}, Ui::Automatic, false, "", {}, "need --emulate"},
      {{"--emulate", "--emulate-speed=9"}, Ui::Automatic, true, def, {}, "unknown option"},
      {{"--emulate", "--emulate-language=fr"}, Ui::Automatic, true, def, {}, "ja or en"},
      {{"--emulate-report=r.txt"}, Ui::Automatic, false, "", {}, "need --emulate"},
      {{"--emulate", "--emulate-report"}, Ui::Automatic, true, def, {}, "takes a file name"},
      {{"--emulate", "--emulate-report="}, Ui::Automatic, true, def, {}, "takes a file name"},
      // An empty machine has no drives; the default one is --emulate alone.
      {{"--emulate=", "/au"}, Ui::Automatic, true, "", {}, "--emulate= names no machine"},
      // The run with the rights takes a command line of its own: nothing of the caller's
      // (a report file written as root, an argument) rides along with --elevate.
      {{"--elevate"}, Ui::Automatic, false, "", {}, ""},
      {{"--elevate", "--report=/etc/x"}, Ui::Automatic, false, "", {}, "--elevate takes no"},
      {{"--emulate", "--elevate"}, Ui::Automatic, true, def, {}, "--elevate takes no"},
      {{"--elevate", "/au"}, Ui::Automatic, false, "", {}, "--elevate takes no"},
      {{"--ui=terminal", "--elevate"}, Ui::Automatic, false, "", {}, "--elevate takes no"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const launcher::Options o = launcher::ParseOptions(Program::Linux, c.args);
    if (!c.error.empty()) {
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
      continue;
    }
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.ui, c.ui);
    EXPECT_EQ(o.emulate, c.emulate);
    EXPECT_EQ(o.machine, c.machine);
    EXPECT_EQ(o.passed_on, c.passed_on);
  }
}

TEST(LauncherOptions, TheWindowsProgramHasNoFrontEndToChooseAndNoReportFile) {
  EXPECT_NE(launcher::ParseOptions(Program::Windows, {"--ui=qt"}).error, "");
  EXPECT_NE(launcher::ParseOptions(Program::Windows, {"--emulate", "--emulate-report=r"}).error,
            "");
  EXPECT_EQ(launcher::ParseOptions(Program::Linux, {"--emulate", "--emulate-report=r"}).report_file,
            "r");
  EXPECT_EQ(launcher::ParseOptions(Program::Linux, {"--ui=qt"}).error, "");
  EXPECT_EQ(launcher::UsageText(Program::Windows).find("--ui"), std::string::npos);
  EXPECT_NE(launcher::ParseOptions(Program::Windows, {"--elevate"}).error, "");
}

// The usage is where people look for it on Linux; the Windows program keeps its command
// line, on which such arguments reach the system as they are.
TEST(LauncherOptions, ShortHelpOptionsShowTheUsageOnLinuxOnly) {
  const struct {
    Program program;
    std::vector<std::string> args;
    bool help;
    std::vector<std::string> passed_on;
  } cases[] = {
      {Program::Linux, {"-h"}, true, {}},        {Program::Linux, {"-?"}, true, {}},
      {Program::Linux, {"--help"}, true, {}},    {Program::Linux, {"/au", "-h"}, true, {"/au"}},
      {Program::Linux, {"-hh"}, false, {"-hh"}}, {Program::Linux, {"-H"}, false, {"-H"}},
      {Program::Windows, {"--help"}, true, {}},  {Program::Windows, {"-h"}, false, {"-h"}},
      {Program::Windows, {"-?"}, false, {"-?"}}, {Program::Linux, {"/?"}, true, {}},
      {Program::Windows, {"/?"}, false, {"/?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.program == Program::Linux ? "linux " : "windows ") + c.args.back());
    const launcher::Options o = launcher::ParseOptions(c.program, c.args);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.passed_on, c.passed_on);
  }
  EXPECT_NE(launcher::UsageText(Program::Linux).find("-h, -?, --help"), std::string::npos);
  EXPECT_EQ(launcher::UsageText(Program::Windows).find("-h,"), std::string::npos);
}

struct LineCase {
  std::string line;
  std::string left;  // what the system sees
  bool emulate;
  std::string machine;
  std::string error;
};

TEST(LauncherCommandLine, TakesTheOptionsOutAndKeepsTheRestByteForByte) {
  const std::string def = launcher::kDefaultMachine;
  const LineCase cases[] = {
      {"odflash.exe", "odflash.exe", false, "", ""},
      {"odflash.exe /au", "odflash.exe /au", false, "", ""},
      {"\"C:\\Program Files\\odflash.exe\" --emulate /au", "\"C:\\Program Files\\odflash.exe\" /au",
       true, def, ""},
      // Anywhere on the line, not only at its front.
      {"odflash.exe /au --emulate", "odflash.exe /au", true, def, ""},
      {"odflash.exe /au  --emulate-language=ja --emulate", "odflash.exe /au", true, def, ""},
      // A machine text with blanks, in quotes; the quotes are not part of it.
      {"odflash.exe \"--emulate=E=drive F=disk\" /au", "odflash.exe /au", true, "E=drive F=disk",
       ""},
      // What is left stays as it was, blanks and quotes included: the run mode decides.
      {"odflash.exe /au ", "odflash.exe /au ", false, "", ""},
      {"odflash.exe --emulate  \"a b\"\t/x ", "odflash.exe \"a b\"\t/x ", true, def, ""},
      // The program's name ends where the image loader ends it: at the first blank, not at
      // a tab or another control character inside it.
      {"C:\\od\tflash.exe /au", "C:\\od\tflash.exe /au", false, "", ""},
      {"C:\\od\tflash.exe --emulate /au", "C:\\od\tflash.exe /au", true, def, ""},
      {"odflash.exe --emualte /au", "", false, "", "unknown option --emualte"},
      {"odflash.exe /au -emulate", "", false, "", "did you mean --emulate?"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const launcher::SplitCommandLine split =
        launcher::TakeOptionsFromCommandLine(Program::Windows, c.line);
    if (!c.error.empty()) {
      EXPECT_NE(split.options.error.find(c.error), std::string::npos) << split.options.error;
      continue;
    }
    EXPECT_EQ(split.options.error, "");
    EXPECT_EQ(split.line, c.left);
    EXPECT_EQ(split.options.emulate, c.emulate);
    EXPECT_EQ(split.options.machine, c.machine);
  }
}

TEST(LauncherOptions, OnlyTheWindowsProgramTakesExitCodes) {
  const launcher::SplitCommandLine split = launcher::TakeOptionsFromCommandLine(
      Program::Windows, "\"C:\\odflash.exe\" --exit-codes /au");
  EXPECT_EQ(split.options.error, "");
  EXPECT_TRUE(split.options.exit_codes);
  EXPECT_EQ(split.line, "\"C:\\odflash.exe\" /au");
  EXPECT_FALSE(launcher::ParseOptions(Program::Windows, {"/au"}).exit_codes);
  // A bad option beside it still ends with the code for a bad option.
  const launcher::Options typo = launcher::ParseOptions(Program::Windows, {"--exit-codes", "--x"});
  EXPECT_NE(typo.error, "");
  EXPECT_TRUE(typo.exit_codes);
  EXPECT_NE(launcher::ParseOptions(Program::Windows, {"-exit-codes"}).error.find("--exit-codes?"),
            std::string::npos);
  // The Linux program tells the outcome by its exit status already.
  EXPECT_NE(launcher::ParseOptions(Program::Linux, {"--exit-codes"}).error, "");
}

TEST(LauncherOptions, BothProgramsTakeTheListAndTheReport) {
  for (const Program program : {Program::Linux, Program::Windows}) {
    const launcher::Options o = launcher::ParseOptions(program, {"--list", "--report=r.json"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.list);
    EXPECT_EQ(o.report, "r.json");
    EXPECT_NE(launcher::ParseOptions(program, {"--report="}).error.find("takes a file name"),
              std::string::npos);
    EXPECT_NE(launcher::ParseOptions(program, {"-list"}).error.find("--list?"), std::string::npos);
  }
}

// Every end of a run has its code, and only a flash that reported success is a success.
TEST(WindowsExitCodes, EachOutcomeHasTheCodeADeploymentToolReads) {
  using app::RunOutcome;
  const struct {
    RunOutcome outcome;
    bool restart_requested;
    int code;
  } cases[] = {
      {RunOutcome::Flashed, true, 0},
      {RunOutcome::Flashed, false, 3010},
      {RunOutcome::FlashFailed, false, 1603},
      {RunOutcome::Running, false, 1603},
      {RunOutcome::RightsRefused, false, 1625},
      {RunOutcome::ImageInvalid, false, 1625},
      {RunOutcome::TransportFailed, false, 1625},
      {RunOutcome::NotEligible, false, 1625},
      {RunOutcome::SeveralDrives, false, 1625},
      {RunOutcome::MediumStillLoaded, false, 1625},
      {RunOutcome::BatteryLow, false, 1625},
      {RunOutcome::NoTargetDrive, false, 1602},
      {RunOutcome::WarningDeclined, false, 1602},
      {RunOutcome::DowngradeDeclined, false, 1602},
      {RunOutcome::Cancelled, false, 1602},
      {RunOutcome::EndRequested, false, 1602},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(app::OutcomeName(c.outcome));
    app::RunSummary run;
    run.outcome = c.outcome;
    run.restart_requested = c.restart_requested;
    EXPECT_EQ(launcher::WindowsExitCodeFor(run), c.code);
  }
}

TEST(LauncherMachine, RightsAndLanguageOfTheEmulatedMachine) {
  const launcher::Options o = launcher::ParseOptions(
      Program::Linux, {"--emulate", "--emulate-rights=refuse", "--emulate-language=ja"});
  ASSERT_EQ(o.error, "");
  launcher::EmulatedSystem system(!o.refuse_rights, o.language);
  EXPECT_FALSE(system.UserIsAdministrator());
  EXPECT_EQ(system.SystemDefaultLangId(), platform::kLangJapanese);
  EXPECT_TRUE(launcher::EmulatedSystem(true, 0).UserIsAdministrator());
}

TEST(LauncherMachine, TheDefaultIsOneTargetDriveAt102WithAMedium) {
  std::string error;
  auto machine = launcher::BuildMachine(launcher::kDefaultMachine, &error);
  ASSERT_TRUE(machine) << error;
  const emulator::LetterConfig* e = machine->Letter('E');
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->exists);
  EXPECT_EQ(e->device.kind, emulator::DeviceKind::TargetDrive);
  EXPECT_EQ(e->device.revision, "1.02");
  EXPECT_TRUE(e->device.medium_present);
  EXPECT_GT(e->device.delays.program_ms, 0u);  // as slow as a real drive
  int drives = 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const emulator::LetterConfig* l = machine->Letter(letter);
    drives += l != nullptr && l->exists;
  }
  EXPECT_EQ(drives, 1);
}

TEST(LauncherMachine, AFileHoldingTheTextAndTheReasonsForRefusingOne) {
  const char* path = "launcher_test_machine.txt";
  std::FILE* file = std::fopen(path, "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("# two drives\nE=drive:rev=1.02\nF=drive:rev=1.03\n", file);
  std::fclose(file);
  std::string error;
  auto machine = launcher::BuildMachine(path, &error);
  std::remove(path);
  ASSERT_TRUE(machine) << error;
  EXPECT_TRUE(machine->Letter('F')->exists);

  const struct {
    const char* description;
    const char* says;
  } refused[] = {
      {"e=toaster", "does not parse"},
      {"no-such-machine-file.txt", "cannot read the machine file no-such-machine-file.txt"},
  };
  for (const auto& r : refused) {
    error.clear();
    EXPECT_FALSE(launcher::BuildMachine(r.description, &error)) << r.description;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
}

TEST(LauncherMachine, TheReportSaysWhenARestartWasAskedFor) {
  std::string error;
  auto machine = launcher::BuildMachine("E=drive:rev=1.02", &error);
  ASSERT_TRUE(machine) << error;
  launcher::EmulatedSystem system(true, 0);
  EXPECT_EQ(launcher::MachineReport(*machine, system),
            "Emulated drive E: revision 1.02 -> 1.02, running its original firmware\n");
  system.RequestRestart();
  EXPECT_NE(launcher::MachineReport(*machine, system)
                .find("The updater asked for a restart; the emulated machine did not pass it on."),
            std::string::npos);
}

}  // namespace
