// The Linux program as a script meets it: whole runs of the packed `odflash` against
// emulated machines with standard input not a terminal, reading the exit status, standard
// error and the report; and the report's writer on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/flash_safety.h"
#include "programs/launcher/run_report.h"
#include "programs/linux/carried_image_hint.h"
#include "programs/linux/program_output.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/posix/child_run.h"
#include "tests/support/posix/file_tree.h"
#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;

using test_support::Environment;
using Result = test_support::ChildResult;

// Runs `program` with `args`, standard input from /dev/null and no display (unless
// `environment` names one), and collects both outputs until it ends (at most `seconds`).
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  int seconds = 60, const Environment& environment = {}) {
  return test_support::RunChild(program, test_support::WithoutADisplay(args, environment), seconds);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class LinuxProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("odflash-linux-program-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    program_ = test_support::WriteShippedUpdater(ODFLASH_PROGRAM, dir_);
    report_ = (dir_ / "report.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--ui=terminal", "--emulate-language=en"});
    return RunProgram(program_, args);
  }

  fs::path dir_;
  std::string program_;
  std::string report_;
};

// ---- Qt only when its dialog runs ---------------------------------------------------------
// The dynamic loader's own log names every library it loads; a run that shows no Qt dialog
// must load none of Qt's. The packed updater sits alone in its folder, so the Qt dialog it
// does show comes from the module it carries.

struct LoadCase {
  const char* name;
  std::vector<std::string> args;
  Environment environment;
  bool loads_qt;
};

const LoadCase kLoadCases[] = {
    {"Version", {"--version"}, {}, false},
    {"Help", {"--help"}, {}, false},
    {"List", {"--list", "--emulate=E=drive:rev=1.02"}, {}, false},
    {"TerminalFrontEnd",
     {"--ui=terminal", "--emulate=E=drive:rev=1.02,delay=none", "/au"},
     {},
     false},
    {"UnattendedWithoutADisplay", {"--emulate=E=drive:rev=1.02,delay=none", "/au"}, {}, false},
    {"TerminalChosenOnADesktop",
     {"--ui=terminal", "--emulate=E=drive:rev=1.02,delay=none", "/au"},
     {{"QT_QPA_PLATFORM", "offscreen"}},
     false},
    {"QtDialog",
     {"--emulate=E=drive:rev=1.02,delay=none", "/au"},
     {{"QT_QPA_PLATFORM", "offscreen"}},
     true},
};

class QtLoading : public LinuxProgram, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(QtLoading, QtLibrariesAreLoadedOnlyForTheQtDialog) {
  const LoadCase& c = GetParam();
#ifndef ODFLASH_PROGRAM_CARRIES_QT
  if (c.loads_qt) GTEST_SKIP() << "this build has no Qt";
#endif
  Environment environment = c.environment;
  environment.emplace_back("LD_DEBUG", "libs");
  const Result r = RunProgram(program_, c.args, 60, environment);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Has(r.err, "libQt6"), c.loads_qt) << r.err;
  EXPECT_FALSE(Has(r.err, "using the terminal front end")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, QtLoading, ::testing::ValuesIn(kLoadCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- A failing command of the flash ------------------------------------------------------

struct FailingCommand {
  const char* name;
  const char* fault;  // the emulated drive's option
  const char* step;   // the failed step as the diagnostics name it
  const char* step_name;
  const char* command;
  const char* answer;
  const char* drive_state;
  // Whether the failed command and the failure path's leave command reached the drive, as
  // the report says ("null": no leave command on that path).
  const char* delivery;
  const char* leave_delivery;
  const char* target_status;  // "null" where no status came back
};

void PrintTo(const FailingCommand& c, std::ostream* out) { *out << c.name; }

const FailingCommand kFailingCommands[] = {
    {"Enter", "fail=CC.01@1", "enter download mode", "enter", "vendor mode (enter download mode)",
     "sense 4/44/00", "old-firmware-active", "\"answered\"", "\"answered\"", "2"},
    {"Write", "fail=CB.01@10", "write 10 of 56 at drive address 0x078000", "write", "vendor write",
     "sense 4/44/00", "download-abandoned", "\"answered\"", "\"answered\"", "2"},
    {"Checksum", "fail=CC.04", "checksum", "checksum", "vendor checksum", "sense 4/44/00",
     "download-abandoned", "\"answered\"", "\"answered\"", "2"},
    {"ErasePass", "fail=CB.04@29", "erase pass, block 31 (29 of 29)", "erase",
     "vendor commit (erase)", "sense 4/44/00", "commit-interrupted", "\"answered\"", "\"answered\"",
     "2"},
    {"ProgramPass", "fail=CB.02@5", "program pass, block 7 (5 of 28)", "program",
     "vendor commit (program)", "sense 4/44/00", "commit-interrupted", "\"answered\"", "null", "2"},
    {"Leave", "fail=CC.01@2", "leave download mode", "leave", "vendor mode (leave download mode)",
     "sense 4/44/00", "leave-unconfirmed", "\"answered\"", "null", "2"},
    // Held past the write's 5-second time-out and the abort that follows it: the drive
    // still holds the write when the leave command's own wait runs out, so the leave is
    // never sent to it.
    {"TimeOut", "stall=CB.01@3", "write 3 of 56 at drive address 0x040000", "write", "vendor write",
     "no answer: the wait of 5000 ms ran out", "download-abandoned", "\"no-answer\"",
     "\"not-delivered\"", "null"},
    // The same for the enter command: whether the drive entered download mode is not known.
    {"EnterTimeOut", "stall=CC.01@1", "enter download mode", "enter",
     "vendor mode (enter download mode)", "no answer: the wait of 5000 ms ran out",
     "enter-unconfirmed", "\"no-answer\"", "\"not-delivered\"", "null"},
    {"DeviceGone", "vanish=CB.01@20", "write 20 of 56 at drive address 0x0C8000", "write",
     "vendor write", "the request did not reach the drive", "download-abandoned",
     "\"not-delivered\"", "\"not-delivered\"", "null"},
};

class FailingCommandRun : public LinuxProgram,
                          public ::testing::WithParamInterface<FailingCommand> {};

TEST_P(FailingCommandRun, SaysWhatFailedAndEndsWithStatusOne) {
  const FailingCommand& c = GetParam();
  const Result r =
      Run({std::string("--emulate=E=drive:rev=1.02,") + c.fault, "--report=" + report_, "/au"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "odflash: the flash failed.")) << r.err;
  EXPECT_TRUE(Has(r.err, std::string("odflash: Failed step: ") + c.step)) << r.err;
  EXPECT_TRUE(Has(r.err, std::string("odflash: Command: ") + c.command + ", CDB ")) << r.err;
  EXPECT_TRUE(Has(r.err, c.answer)) << r.err;
  EXPECT_TRUE(Has(r.err, "odflash: Drive: ")) << r.err;

  const std::string report = ReadFile(report_);
  EXPECT_TRUE(Has(report, "\"outcome\": \"flash-failed\",")) << report;
  EXPECT_TRUE(Has(report, "\"exit_status\": 1,")) << report;
  EXPECT_TRUE(Has(report, "\"action\": {\"what\": \"flash\", \"letter\": \"E\"")) << report;
  EXPECT_TRUE(Has(report, std::string("\"step\": \"") + c.step_name + "\",")) << report;
  EXPECT_TRUE(Has(report, std::string("\"step_text\": \"") + c.step + "\",")) << report;
  EXPECT_TRUE(Has(report, std::string("\"name\": \"") + c.command + "\",")) << report;
  EXPECT_TRUE(Has(report, std::string("\"drive_state\": \"") + c.drive_state + "\",")) << report;
  EXPECT_TRUE(Has(report, "\"revision_after\": null,")) << report;
  EXPECT_TRUE(Has(report, std::string("\"delivery\": ") + c.delivery + ",")) << report;
  EXPECT_TRUE(Has(report, std::string("\"leave_delivery\": ") + c.leave_delivery + ",")) << report;
  EXPECT_TRUE(Has(report, std::string("\"target_status\": ") + c.target_status + ",")) << report;
  const bool sense = Has(c.answer, "sense");
  EXPECT_EQ(Has(report, "\"text\": \"4/44/00\"}"), sense) << report;
  // The temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(Commands, FailingCommandRun, ::testing::ValuesIn(kFailingCommands),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- The exit status of every other end ------------------------------------------------

struct Ending {
  const char* name;
  std::vector<std::string> args;
  bool packed;  // the program carries the image
  int status;
  const char* outcome;  // in the report; null: no report is written
  const char* err;      // a part of standard error, or null
  // The line that names the end on standard error, exactly once; null: none is due (a
  // flash, a usage error with its own words).
  const char* line;
  bool with_report = true;
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }

const Ending kEndings[] = {
    {"Flashed", {"--emulate=E=drive:rev=1.02", "/au"}, true, 0, "flashed", nullptr, nullptr},
    {"RightsRefused",
     {"--emulate=E=drive:rev=1.02", "--emulate-rights=refuse", "/au"},
     true,
     3,
     "rights-refused",
     "odflash: On the emulated machine this means: its rights test refuses",
     "odflash: the rights to send the drive's commands are missing; nothing was written\n"},
    {"ImageNotValid",
     {"--emulate=E=drive:rev=1.02", "/au"},
     false,
     3,
     "image-not-valid",
     "odflash: this odflash comes without a firmware image: pack the image you were given "
     "into a copy of it with odflash-pack (odflash-pack build --updater /",
     "odflash: this program carries no valid firmware image; nothing was written\n"},
    {"NoDriveAtAll",
     {"--emulate=E=none", "/au"},
     true,
     3,
     "no-transport",
     "odflash: On the emulated machine this means: none of its drive letters answers",
     "odflash: no drive could be reached; nothing was written\n"},
    {"NoTargetDrive",
     {"--emulate=F=disk", "/au"},
     true,
     3,
     "no-target-drive",
     nullptr,
     "odflash: no target drive was found; nothing was written\n"},
    {"UnsuitableRevision",
     {"--emulate=E=drive:rev=2.02", "/au"},
     true,
     3,
     "no-target-drive",
     nullptr,
     "odflash: no target drive was found; nothing was written\n"},
    {"SeveralDrives",
     {"--emulate=E=drive F=drive", "/au"},
     true,
     3,
     "several-drives",
     nullptr,
     "odflash: 2 target drives were found, and an unattended run updates only one; nothing "
     "was written\n"},
    // Nobody can answer: the warning is answered No, the downgrade question Cancel.
    {"WarningDeclined",
     {"--emulate=E=drive:rev=1.02"},
     true,
     3,
     "warning-declined",
     nullptr,
     "odflash: the warning before the flash was declined; nothing was written\n"},
    {"DowngradeDeclined",
     {"--emulate=E=drive:rev=1.07", "/au"},
     true,
     3,
     "downgrade-declined",
     nullptr,
     "odflash: the carried image 1.05 is older than the drive's firmware 1.07, and going back "
     "to it was declined; nothing was written\n"},
    {"BatteryLow",
     {"--emulate=E=drive:rev=1.02 power=battery:20", "/au"},
     true,
     3,
     "battery-low",
     nullptr,
     "odflash: the battery is at 20 %, below the 30 % a flash needs (connect the power "
     "supply); nothing was written\n"},
    // A drive that another program on the machine holds is named as such, not as missing.
    {"DriveInUse",
     {"--emulate=E=drive:rev=1.02 name=HeldByTheTest", "/au"},
     true,
     3,
     "no-transport",
     "odflash: On the emulated machine this means: its drive E: is in use by another program "
     "on the same machine",
     "odflash: no drive could be reached; nothing was written\n"},
    {"BadOption", {"--emulate", "--lisst"}, true, 2, nullptr, "unknown option --lisst", nullptr},
    {"BadMachineText", {"--emulate=E=drive:rev=1.02,nonsense"}, true, 2, nullptr, nullptr, nullptr},
    // What the desktop menu runs takes nothing of the caller's into the run as root.
    {"ElevateWithMore",
     {"--emulate", "--elevate"},
     true,
     2,
     nullptr,
     "--elevate takes no other option or argument",
     nullptr,
     false},
    {"ReportWithoutTarget",
     {"--emulate", "--report="},
     true,
     2,
     nullptr,
     "--report takes a file name",
     nullptr,
     false},
};

// The drive E: of the machine "HeldByTheTest" is held as another program on that machine
// would hold it; the lock lives in `dir`, which the program is told of too. True when the
// machine is that one.
bool HoldDriveOfTheTestMachine(const std::string& machine, const fs::path& dir) {
  if (!Has(machine, "name=HeldByTheTest")) return false;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_TRUE(platform::TakeNamedLock("emulated-HeldByTheTest-E"));
  return true;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class EndingRun : public LinuxProgram, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingRun, EndsWithTheStatusThatSaysWhatHappened) {
  const Ending& c = GetParam();
  std::vector<std::string> args = c.args;
  if (c.with_report) args.push_back("--report=" + report_);
  const std::string program = c.packed ? program_ : std::string(ODFLASH_PROGRAM);
  args.insert(args.begin(), {"--ui=terminal", "--emulate-language=en"});
  const bool hold = HoldDriveOfTheTestMachine(args[2], dir_);
  const Result r = RunProgram(program, args);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.err) {
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  }
  if (c.line) {
    EXPECT_EQ(CountOf(r.err, c.line), 1u) << r.err;
  } else {
    EXPECT_EQ(CountOf(r.err, "nothing was written"), 0u) << r.err;
  }
  if (!c.outcome) {
    EXPECT_FALSE(fs::exists(report_));
    return;
  }
  const std::string report = ReadFile(report_);
  EXPECT_TRUE(Has(report, std::string("\"outcome\": \"") + c.outcome + "\",")) << report;
  EXPECT_TRUE(Has(report, "\"exit_status\": " + std::to_string(c.status) + ",")) << report;
  EXPECT_TRUE(Has(report, "\"failure\": null\n}")) << report;
  EXPECT_EQ(Has(report, "\"devices_in_use\": [\n    \"E:\"\n  ],"), hold) << report;
  if (hold) {
    EXPECT_TRUE(Has(report, "its drive E: is in use by another program")) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, EndingRun, ::testing::ValuesIn(kEndings),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The usage where people look for it, before anything is opened or run.
TEST_F(LinuxProgram, HelpOptionsShowTheUsageAndRunNothing) {
  for (const char* option : {"-h", "-?", "--help"}) {
    SCOPED_TRACE(option);
    const Result r = RunProgram(program_, {option, "--emulate", "/au"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: odflash ", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "  -h, -?, --help      this text\n")) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// What the program was asked to write and could not at the end (standard output on a full
// device, the emulated machine's report in a folder that is not there): the message names
// the file and the reason, and a run that would have ended with 0 ends with 4; a run that
// ends otherwise keeps its status, which says more about the drive.
TEST_F(LinuxProgram, OutputThatCannotBeWrittenIsAnErrorThatNamesIt) {
  const std::string nowhere = (dir_ / "nodir" / "r.json").string();
  const std::string no_such = ": is in a folder that does not exist";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool stdout_full;
    int status;
    std::string says;
  };
  const std::string full = "odflash: standard output: No space left on device";
  const Case cases[] = {
      {"list", {"--emulate", "--list"}, true, 4, full},
      {"help", {"--help"}, true, 4, full},
      {"version", {"--version"}, true, 4, full},
      {"list as JSON", {"--emulate", "--list", "--report=-"}, true, 4, full},
      {"flash, the machine's report", {"--emulate=E=drive", "/au"}, true, 4, full},
      {"list without a target drive", {"--emulate=E=disk", "--list"}, true, 3, full},
      {"emulated report in no folder",
       {"--emulate=E=drive", "/au", "--emulate-report=" + nowhere},
       false,
       4,
       "odflash: the emulated machine's report was not written: " + nowhere + no_such},
      {"failed flash, emulated report in no folder",
       {"--emulate=E=drive:fail=CB.01", "/au", "--emulate-report=" + nowhere},
       false,
       1,
       "odflash: the emulated machine's report was not written: " + nowhere + no_such},
  };
  struct stat full_before;
  ASSERT_EQ(stat("/dev/full", &full_before), 0);
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "-c", c.stdout_full ? "exec \"$0\" \"$@\" 2>&1 >/dev/full" : "exec \"$0\" \"$@\" 2>&1",
        program_, "--ui=terminal"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test_support::ProgramRun run = test_support::RunBounded("/bin/sh", args);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.what << "\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(dir_ / "nodir"));
  struct stat full_after;
  ASSERT_EQ(stat("/dev/full", &full_after), 0);
  EXPECT_TRUE(S_ISCHR(full_after.st_mode));
  EXPECT_EQ(full_after.st_rdev, full_before.st_rdev);
}

// A report that could never be written where --report puts it is a usage error before
// anything is opened: the drive an unattended run would have flashed is never reached (no
// list, no word of the emulated machine), and nothing in the folder changes.
TEST_F(LinuxProgram, AReportTargetThatCannotBeWrittenIsRefusedBeforeTheRun) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string machine_file = (dir_ / "machine").string();
  std::ofstream(machine_file) << "E=drive:rev=1.02";
  const std::string nowhere = (dir_ / "nodir" / "r.json").string();
  struct Case {
    std::vector<std::string> args;
    std::string target, says;
  };
  const Case cases[] = {
      {{"--emulate=E=drive:rev=1.02", "/au"}, nowhere, "is in a folder that does not exist"},
      {{"--emulate", "--list"}, nowhere, "is in a folder that does not exist"},
      {{"--emulate=E=drive:rev=1.02", "/au"}, dir_.string(), "is a directory"},
      {{"--emulate=E=drive:rev=1.02", "/au"}, fifo, "is a FIFO"},
      {{"--emulate=E=drive:rev=1.02", "/au"}, program_, "is the same file as the program itself"},
      {{"--emulate=" + machine_file, "/au"}, machine_file, "is the same file as the machine file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--report=" + c.target);
    SCOPED_TRACE(args.front() + " " + args.back());
    const auto before = test_support::Snapshot(dir_);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("odflash: --report: " + c.target + ": " + c.says, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_support::Changes(before, test_support::Snapshot(dir_)), "");
  }
}

// A machine file that cannot be read is a usage error, not an empty machine, and the
// message says why in the system's words, or names the limit it is over; a FIFO is refused
// without waiting for a writer. An empty machine is refused too.
TEST_F(LinuxProgram, AnUnreadableMachineFileIsAUsageError) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string oversized = (dir_ / "big").string();
  std::ofstream(oversized) << std::string(65537, ' ');
  struct Case {
    std::string machine;
    std::string says;
  };
  const Case cases[] = {
      {dir_.string(), "cannot read the machine file " + dir_.string() + ": Is a directory"},
      {(dir_ / "missing").string(), "cannot read the machine file " + (dir_ / "missing").string() +
                                        ": No such file or directory"},
      {fifo, "cannot read the machine file " + fifo + ": not a regular file"},
      {oversized,
       "the machine file " + oversized + " is 65537 bytes; a machine text is at most 65536 bytes"},
      {"", "--emulate= names no machine"},
  };
  for (const Case& c : cases) {
    const Result r = Run({"--emulate=" + c.machine, "/au"});
    EXPECT_EQ(r.status, 2) << c.machine << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, "odflash: " + c.says)) << r.err;
  }
}

TEST_F(LinuxProgram, TheSuccessReportNamesTheDriveAndTheRevisionReadBack) {
  const Result r = Run({"--emulate=E=drive:rev=1.02 F=disk", "--report=-", "/au"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output holds the report alone; the emulated machine's words go elsewhere.
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  EXPECT_TRUE(Has(r.err, "Emulated drive E: revision 1.02 -> 1.05")) << r.err;
  EXPECT_TRUE(Has(r.out, "\"image\": {\"version\": \"1.05\", \"checksum_matches\": true}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"mode\": \"unattended\",")) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"letter\": \"E\", \"device\": \"emulated\", \"adapter\": 0")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "\"vendor\": \"ZANTHOR\", \"product\": \"DVD-RW ZD-8800\", "
                  "\"revision\": \"1.02\",\n     \"target_drive\": true, \"eligible\": "
                  "true, \"verdict\": \"update\"}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"vendor\": \"GENERIC\"")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "\"target_drive\": false, \"eligible\": false, \"verdict\": "
                  "\"not-a-target-drive\"}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"revision_before\": \"1.02\"},")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"revision_after\": \"1.05\",")) << r.out;
}

// ---- --list ---------------------------------------------------------------------------------

struct ListCase {
  const char* name;
  const char* machine;
  int status;
  std::vector<std::string> lines;  // parts of standard output
  const char* json;                // a part of the --report=- output
  std::vector<std::string> options = {};
  std::vector<std::string> absent = {};  // not in standard output
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

const ListCase kListCases[] = {
    {"TargetsAndOthers",
     "E=drive:rev=1.02,medium F=disk G=drive:rev=1.07 H=other:vendor=ACME,product=SCANNER",
     0,
     {"carried firmware 1.05 (its checksum matches)",
      "E:  emulated    ZANTHOR   DVD-RW ZD-8800    1.02  target drive: would be updated to 1.05",
      "F:  emulated    GENERIC   EMULATED DISK     1.00  not a target drive",
      "G:  emulated    ZANTHOR   DVD-RW ZD-8800    1.07  target drive: the image (1.05) is "
      "older; a flash asks first",
      "H:  emulated    ACME      SCANNER", "2 target drives found."},
     "\"outcome\": \"target-drive-found\",\n  \"exit_status\": 0,"},
    {"OthersOnly",
     "C=disk D=other",
     3,
     {"0 target drives found."},
     "\"outcome\": \"no-target-drive\",\n  \"exit_status\": 3,"},
    {"NoDevice",
     "E=none",
     3,
     {"No device answered the scan.", "0 target drives found."},
     "\"outcome\": \"no-transport\",\n  \"exit_status\": 3,"},
    // Without the rights no scan runs; the carried firmware is still this file's.
    {"RightsRefused",
     "E=drive:rev=1.02",
     3,
     {"carried firmware 1.05 (its checksum matches)",
      "No scan ran: the rights to send the drive's commands are missing."},
     "\"image\": {\"version\": \"1.05\", \"checksum_matches\": true},",
     {"--emulate-rights=refuse"},
     {"No device answered the scan.", "target drives found."}},
    {"DriveInUse",
     "name=HeldByTheTest E=drive:rev=1.02 F=drive:rev=1.03",
     0,
     {"E: is in use by another program and was left out.",
      "F:  emulated    ZANTHOR   DVD-RW ZD-8800    1.03  target drive: would be updated to 1.05",
      "1 target drive found."},
     "\"devices_in_use\": [\n    \"E:\"\n  ],"},
};

class ListRun : public LinuxProgram, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListRun, ListsEveryDeviceWithWhatTheImageWouldDo) {
  const ListCase& c = GetParam();
  const std::string machine = std::string("--emulate=") + c.machine;
  HoldDriveOfTheTestMachine(machine, dir_);
  std::vector<std::string> args = c.options;
  args.insert(args.begin(), {"--list", machine});
  const Result text = Run(args);
  EXPECT_EQ(text.status, c.status) << text.err;
  for (const std::string& line : c.lines) EXPECT_TRUE(Has(text.out, line)) << text.out;
  for (const std::string& line : c.absent) EXPECT_FALSE(Has(text.out, line)) << text.out;

  args.push_back("--report=-");
  const Result json = Run(args);
  EXPECT_EQ(json.status, c.status) << json.err;
  EXPECT_EQ(json.out.front(), '{') << json.out;
  EXPECT_TRUE(Has(json.out, "\"mode\": \"list\",")) << json.out;
  EXPECT_TRUE(Has(json.out, c.json)) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Machines, ListRun, ::testing::ValuesIn(kListCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// An image damaged after packing still loads; the list says that it no longer sums to its
// stored checksum.
TEST_F(LinuxProgram, TheListTellsADamagedImage) {
  {
    std::fstream file(program_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1000, std::ios::end);
    const char byte = static_cast<char>(file.get());
    file.seekp(-1000, std::ios::end);
    file.put(static_cast<char>(~byte));
  }
  const Result text = Run({"--list", "--emulate=E=drive:rev=1.02"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(Has(text.out, "carried firmware 1.05 (its checksum does NOT match)")) << text.out;
  const Result json = Run({"--list", "--report=-", "--emulate=E=drive:rev=1.02"});
  EXPECT_TRUE(Has(json.out, "\"checksum_matches\": false}")) << json.out;
}

// A program that ends in no container at all is told how to get one; a file that carries
// one, even a damaged one, is not sent to the packer.
TEST(NoCarriedImageHint, NamesThePackerOnlyForAProgramWithoutAContainer) {
  const test_support::ScratchDir dir;
  using test_support::ContainerParts;
  using test_support::MakeContainer;
  using test_support::MakeImage;
  ContainerParts long_trailer{0x10000, MakeImage('1', '0', '5'), "ZD88", "??"};
  ContainerParts short_trailer{0x10000, MakeImage('1', '0', '5'), "ZD88", ""};
  ContainerParts no_signature{0x10000, MakeImage('1', '0', '5', 0x00), "ZD88", "??"};
  ContainerParts other_model{0x10000, MakeImage('1', '0', '5'), "XX99", "??"};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool hint;
  } cases[] = {
      {"a program alone", std::vector<uint8_t>(0x10000, 0x7F), true},
      {"an empty file", {}, true},
      {"a program as long as a container", std::vector<uint8_t>(0x1D0000, 0x7F), true},
      {"another model's container", MakeContainer(other_model), true},
      {"the 8-byte trailer", MakeContainer(long_trailer), false},
      {"the 6-byte trailer", MakeContainer(short_trailer), false},
      {"a damaged container", MakeContainer(no_signature), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("odflash", c.bytes);
    const std::string hint = launcher::NoCarriedImageHint(path);
    EXPECT_EQ(!hint.empty(), c.hint) << hint;
    if (c.hint) {
      EXPECT_TRUE(Has(hint, "odflash-pack build --updater " + path + " --image")) << hint;
    }
  }
  EXPECT_EQ(launcher::NoCarriedImageHint((dir.path() / "absent").string()), "");
}

// ---- --verbose and --no-restart ---------------------------------------------------------

TEST_F(LinuxProgram, VerbosePrintsEveryCommandAsItCompletes) {
  const Result r = Run({"--emulate=E=drive:rev=1.02", "--verbose", "/au"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err,
                  "odflash: [0:0] vendor mode (enter download mode): CDB CC 01 01 00 5A "
                  "44 38 38 00 00 00 00, no data; SRB_Status 0x01 (completed)"))
      << r.err;
  EXPECT_TRUE(Has(r.err,
                  "odflash: [0:0] vendor write: CDB CB 01 00 03 00 00 00 00 08 00 00 "
                  "00, 32768 bytes out; SRB_Status 0x01 (completed)"))
      << r.err;
  size_t lines = 0;
  for (size_t at = r.err.find("odflash: [0:0] "); at != std::string::npos;
       at = r.err.find("odflash: [0:0] ", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 117u);  // the flash's commands, besides the preparation's
}

}  // namespace

// ---- The report's writer ------------------------------------------------------------------

TEST(ReportWriter, EscapesWhatADriveAnswersAndReplacesTheFileWhole) {
  launcher::ReportInput input;
  input.program_version = "0.1.0";
  input.mode = "list";
  launcher::ReportDevice device{};
  device.letter = 'E';
  device.vendor = "A\"B\\C";
  device.product = std::string("x\x01y\xE9", 4);
  input.devices.push_back(device);
  const std::string json = launcher::ReportJson(input);
  EXPECT_NE(json.find("\"vendor\": \"A\\\"B\\\\C\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"product\": \"x\\u0001y\\u00e9\""), std::string::npos) << json;

  const fs::path dir = fs::temp_directory_path() / ("odflash-report-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "r.json").string();
  {
    std::ofstream old(target);
    old << "old";
  }
  std::string error;
  ASSERT_TRUE(launcher::WriteOutputFile(target, json, {}, &error)) << error;
  EXPECT_EQ(ReadFile(target), json);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A directory that is not there: refused, with nothing left behind.
  EXPECT_FALSE(launcher::WriteOutputFile((dir / "missing" / "r.json").string(), json, {}, &error));
  EXPECT_FALSE(error.empty());
  fs::remove_all(dir);
}
