/*
 * Sorts a command line into the launcher's options and the arguments the updater is to see, and
 * forms the usage and version texts. The argument vector and the single Windows line both hand
 * each argument to TakeOption, which either changes Options and returns true, or returns false and
 * leaves the argument to passed_on. CheckCombination runs once after the last argument, since an
 * option may stand before or after the one it depends on. Nothing here prints or ends the program:
 * a bad option shows only in Options::error, which a caller must look at before acting on the
 * rest.
 */
#include "programs/launcher/launcher.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/firmware_image.h"
#include "firmware/container.h"
#include "platform/kernel.h"
#include "platform/system.h"

namespace launcher {
namespace {

// compare() cuts the range at the end of `text`, so a text shorter than the prefix compares
// unequal instead of throwing.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The options' names, for a hint when one is written with a single dash.
const char* const kOptionNames[] = {
    "emulate", "emulate-rights", "emulate-language", "help", "version", "list", "report"};
const char* const kLinuxOptionNames[] = {"ui", "verbose", "no-restart", "emulate-report",
                                         "elevate"};
const char* const kWindowsOptionNames[] = {"exit-codes"};

// Compares the name between the dash and the first '=' with the known names and gives back the
// whole argument with a second dash, value included: "-emulate=E=drive" has the name "emulate" and
// yields "--emulate=E=drive". An empty result means no hint, and TakeOption then leaves the
// argument to the system.
std::string SingleDashHint(Program program, const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return "";
  const std::string name =
      arg.substr(1, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 1);
  for (const char* known : kOptionNames) {
    if (name == known) return "--" + arg.substr(1);
  }
  for (const char* known : kLinuxOptionNames) {
    if (program == Program::Linux && name == known) return "--" + arg.substr(1);
  }
  for (const char* known : kWindowsOptionNames) {
    if (program == Program::Windows && name == known) return "--" + arg.substr(1);
  }
  return "";
}

// The options that only switch something on, and the programs that take them. The short
// forms of --help are the ones people try first, the Windows one among them; the Windows
// program keeps its command line, on which every argument but ours reaches the system.
struct SwitchOption {
  const char* arg;
  // A pointer to the member to set, so that a new switch needs a table row and a field but no code
  // in TakeOption.
  bool Options::*flag;
  bool on_linux, on_windows;
};
const SwitchOption kSwitchOptions[] = {
    {"--help", &Options::help, true, true},
    {"--version", &Options::version, true, true},
    {"--list", &Options::list, true, true},
    {"-h", &Options::help, true, false},
    {"-?", &Options::help, true, false},
    {"/?", &Options::help, true, false},
    {"--verbose", &Options::verbose, true, false},
    {"--no-restart", &Options::no_restart, true, false},
    {"--elevate", &Options::elevate, true, false},
    {"--exit-codes", &Options::exit_codes, false, true},
};

// Takes `arg` into `options` when it is one of ours (or a malformed or unknown option,
// which sets the error). False for an argument that belongs to the system.
bool TakeOption(Program program, const std::string& arg, Options* options) {
  // Returns true so that the bad argument counts as taken and stays out of passed_on. The first
  // error is the one kept; parsing goes on after it, and later options still change `options`.
  auto refuse = [&](const std::string& why) {
    if (options->error.empty()) options->error = why;
    return true;
  };
  // The prefix also catches "--uix", which is told apart below as unknown rather than as a bad
  // value. For the Windows program the block is skipped and "--ui=qt" falls to the general refusal
  // of "--" arguments.
  if (program == Program::Linux && StartsWith(arg, "--ui")) {
    if (arg == "--ui=qt") {
      options->ui = Ui::Qt;
    } else if (arg == "--ui=terminal") {
      options->ui = Ui::Terminal;
    } else if (arg == "--ui" || StartsWith(arg, "--ui=")) {
      return refuse("--ui takes qt or terminal");
    } else {
      return refuse("unknown option " + arg);
    }
    return true;
  }
  if (program == Program::Linux && StartsWith(arg, "--emulate-report")) {
    // Equal length means nothing follows the '='. An empty name must not get through, since an
    // empty report_file stands for the option not given.
    if (!StartsWith(arg, "--emulate-report=") || arg.size() == std::strlen("--emulate-report=")) {
      return refuse("--emulate-report takes a file name");
    }
    options->report_file = arg.substr(std::strlen("--emulate-report="));
    return true;
  }
  for (const SwitchOption& option : kSwitchOptions) {
    // A row that is off for this program does not match: "-h" on Windows goes on through the tests
    // below, gets no hint and is passed on.
    if (arg == option.arg && (program == Program::Linux ? option.on_linux : option.on_windows)) {
      options->*option.flag = true;
      return true;
    }
  }
  if (arg == "--report" || StartsWith(arg, "--report=")) {
    // Covers both forms without a name: "--report" has 8 characters and "--report=" has 9. Past
    // this test at least one character follows the '='.
    if (arg.size() <= std::strlen("--report=")) {
      return refuse("--report takes a file name, or - for standard output");
    }
    options->report = arg.substr(std::strlen("--report="));
    return true;
  }
  if (arg == "--emulate") {
    options->emulate = true;
    options->machine = kDefaultMachine;
  } else if (StartsWith(arg, "--emulate=")) {
    options->emulate = true;
    options->machine = arg.substr(std::strlen("--emulate="));
    // An empty machine has no drives, which is surely not what was asked for; the default
    // machine is --emulate alone.
    if (options->machine.empty()) {
      return refuse(
          "--emulate= names no machine: give a machine text or a file holding one, "
          "or --emulate alone for the default machine");
    }
  } else if (arg == "--emulate-rights=refuse" || arg == "--emulate-rights=grant") {
    options->refuse_rights = arg == "--emulate-rights=refuse";
  } else if (StartsWith(arg, "--emulate-rights")) {
    return refuse("--emulate-rights takes refuse or grant");
  } else if (arg == "--emulate-language=ja" || arg == "--emulate-language=en") {
    options->language =
        arg == "--emulate-language=ja" ? platform::kLangJapanese : platform::kLangEnglishUs;
  } else if (StartsWith(arg, "--emulate-language")) {
    return refuse("--emulate-language takes ja or en");
  } else if (StartsWith(arg, "--")) {
    // Must stay behind the tests for known options, as it takes whatever else begins with two
    // dashes, the other program's options included.
    return refuse("unknown option " + arg);
  } else if (const std::string hint = SingleDashHint(program, arg); !hint.empty()) {
    return refuse("unknown option " + arg + " (did you mean " + hint + "?)");
  } else {
    return false;
  }
  return true;
}

// Expects all arguments to have been taken. Keeps an error found earlier, and of its own two
// checks reports the first that fails. A language of 0 and an empty report_file are read as "not
// given".
void CheckCombination(Options* options) {
  if (options->error.empty() && !options->emulate &&
      (options->refuse_rights || options->language != 0 || !options->report_file.empty())) {
    options->error = "--emulate-rights, --emulate-language and --emulate-report need --emulate";
  }
  // The run with the rights gets a command line of its own making, never the caller's:
  // options that would take effect as root (a report file) are refused rather than
  // dropped without a word.
  if (options->error.empty() && options->elevate &&
      (options->ui != Ui::Automatic || options->emulate || options->list || options->verbose ||
       options->no_restart || !options->report.empty() || !options->report_file.empty() ||
       options->refuse_rights || options->language != 0 || !options->passed_on.empty())) {
    options->error = "--elevate takes no other option or argument";
  }
}

// The cast makes bytes from 0x80 up compare as large values; as negative chars they would count as
// separators and split a name that holds such letters. A NUL is not a separator.
bool IsSeparator(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

const char* const kDefaultMachine = "E=drive:rev=1.02,medium,delay=demo";

Options ParseOptions(Program program, const std::vector<std::string>& args) {
  Options options;
  for (const std::string& arg : args) {
    if (!TakeOption(program, arg, &options)) options.passed_on.push_back(arg);
  }
  CheckCombination(&options);
  return options;
}

Options ParseOptions(Program program, int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Starts behind the program's name. A null entry becomes an empty argument, because a
  // std::string must not be built from a null pointer; with argc 0 the loop does not run.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return ParseOptions(program, args);
}

// Copies the line piece by piece and leaves out the pieces TakeOption accepts. Traced on
// "odflash.exe --list  /au " with a blank at the end: the name is the first 11 characters,
// "--list" is taken, "/au" is the first argument kept and goes in without its two blanks, and the
// trailing blank follows because "/au" was kept. The result is "odflash.exe /au ", where the blank
// after the name is put in at the end.
SplitCommandLine TakeOptionsFromCommandLine(Program program, const std::string& line) {
  SplitCommandLine out;
  // The program's name, by the image loader's rule: the path the image is read from must
  // stay the path the loader will take from the new line.
  size_t pos = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    // A missing closing quote makes the whole line the name, leaving no arguments.
    pos = close == std::string::npos ? line.size() : close + 1;
  } else {
    // Only a blank ends an unquoted name; a tab stays part of it, although it separates arguments
    // further on.
    pos = line.find(' ');
    if (pos == std::string::npos) pos = line.size();
  }
  out.line = line.substr(0, pos);

  // Each argument is kept with the separators before it, so that taking one out leaves
  // the others exactly as they were; the separators after the last one stay only when it
  // is kept (a trailing blank is the run mode's business).
  std::string kept;
  bool last_kept = true;
  while (pos < line.size()) {
    const size_t start = pos;
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (pos == line.size()) {
      if (last_kept) kept += line.substr(start);
      break;
    }
    const size_t token = pos;
    std::string unquoted;
    bool quoted = false;
    // A quote switches the state wherever it stands in the argument, so the blank inside
    // --emulate="a b" does not end it. With a quote left open the argument runs to the end of the
    // line.
    for (; pos < line.size() && (quoted || !IsSeparator(line[pos])); ++pos) {
      if (line[pos] == '"') {
        quoted = !quoted;
      } else {
        unquoted += line[pos];
      }
    }
    // TakeOption sees the text without quotes, while passed_on and the kept line get the original
    // with them.
    last_kept = !TakeOption(program, unquoted, &out.options);
    if (last_kept) {
      out.options.passed_on.push_back(line.substr(token, pos - token));
      kept += kept.empty() ? line.substr(token, pos - token) : line.substr(start, pos - start);
    }
  }
  CheckCombination(&out.options);
  if (!kept.empty()) out.line += " " + kept;
  return out;
}

std::string UsageLine(Program program) {
  return program == Program::Linux
             ? "usage: odflash [--ui=qt|terminal] [--emulate[=MACHINE]] [--report=FILE] [/au]"
             : "usage: odflash.exe [--exit-codes] [--emulate[=MACHINE]] [--report=FILE] [/au]";
}

std::string UsageText(Program program) {
  const bool on_linux = program == Program::Linux;
  std::string text = UsageLine(program) + "\n";
  text += on_linux
              ? "       odflash --list [--emulate[=MACHINE]] [--report=FILE]\n"
              : "       odflash.exe --list [--exit-codes] [--emulate[=MACHINE]] [--report=FILE]\n";
  if (on_linux) text += "       odflash --elevate\n";
  text += on_linux ? "       odflash -h | --help | --version\n"
                   : "       odflash.exe --help | --version\n";
  text +=
      "\n"
      "Updates the firmware of ZD-8800 drives with the image this program carries.\n"
      "\n"
      "  /au                 unattended run: flash the one drive found, then end\n";
  if (on_linux) {
    text +=
        "  --ui=qt             the Qt dialog (the default when a display is there)\n"
        "  --ui=terminal       the terminal front end (the default without a display)\n"
        "  --list              scan as a run does, list every device found and what the\n"
        "                      carried image would do to each target drive, then end;\n"
        "                      no command besides the scan's own queries is sent\n"
        "  --report=FILE       at the end write one JSON object about the run to FILE\n"
        "                      (- for standard output); FILE is replaced only once the\n"
        "                      report is complete\n"
        "  --verbose           print every drive command as it completes, on standard error\n"
        "  --no-restart        after a successful flash, end without asking for a restart;\n"
        "                      the drive runs its new firmware after the next restart\n"
        "  --elevate           (the desktop menu's entry) without the rights, ask for them\n"
        "                      through pkexec and run the Qt dialog with them; refused,\n"
        "                      the dialog shows the refusal\n";
  } else {
    text +=
        "  --list              scan as a run does, list every device found and what the\n"
        "                      carried image would do to each target drive, then end;\n"
        "                      no command besides the scan's own queries is sent\n"
        "  --report=FILE       at the end write one JSON object about the run to FILE\n"
        "                      (- for the console); FILE is replaced only once the\n"
        "                      report is complete\n"
        "  --exit-codes        end with an exit code that says what happened (below);\n"
        "                      without it the code is 0 in every case\n";
  }
  // The std::string around the literal makes the + join text, as two character pointers cannot be
  // added. Taking the default from kDefaultMachine keeps the help in step with what --emulate
  // alone uses.
  text +=
      std::string(
          "  --emulate[=MACHINE] run against an emulated machine instead of this one;\n"
          "                      MACHINE is its textual form or a file holding it\n"
          "                      (default: \"") +
      kDefaultMachine +
      "\")\n"
      "  --emulate-rights=refuse   the emulated machine refuses the rights test\n"
      "  --emulate-language=ja|en  the emulated machine's system language\n" +
      std::string(
          on_linux ? "  --emulate-report=FILE     the report at the end goes to FILE as well (the\n"
                     "                            terminal may be gone by then)\n"
                   : "") +
      std::string(on_linux ? "  -h, -?, --help      this text\n" : "") +
      "  --version           this program's version and the carried firmware's\n"
      "\n"
      "Options may stand anywhere. Every other argument is passed on to the updater\n"
      "untouched; one that begins with \"--\" and is not an option here is refused.\n";
  if (on_linux) {
    text +=
        "\n"
        "Exit status: 0 the drive was flashed and reported success; 1 a flash was started\n"
        "and failed; 2 a usage error (bad option, bad machine text, unreadable machine\n"
        "file); 3 nothing was written (no target drive, declined, several drives in an\n"
        "unattended run, rights refused, image not valid, medium still in the drive,\n"
        "battery low, asked to end before a flash). Each end but a flash says on\n"
        "standard error what it was.\n"
        "With --list: 0 when at least one target drive was found, 3 otherwise.\n";
  } else {
    text +=
        "\n"
        "Exit codes with --exit-codes: 0 the drive was flashed and the restart requested;\n"
        "3010 the drive was flashed and runs its new firmware after a restart, which is\n"
        "left to the caller (an unattended run); 1603 a flash was started and failed;\n"
        "1625 refused (rights refused, image not valid, no drive reachable, several\n"
        "drives in an unattended run, the drive does not fit the image, battery low,\n"
        "medium still in the drive); 1602 nothing written (no target drive, or the user\n"
        "declined or cancelled); 87 a bad option. With --list: 0 when at least one\n"
        "target drive was found, 1602 when none was, 1625 when the scan was refused.\n";
  }
  return text;
}

std::string VersionText() {
  bool damaged = false;
  const std::string carried = CarriedFirmwareVersion(&damaged);
  std::string text = std::string("odflash ") + ODFLASH_VERSION + "\n";
  text += carried.empty() ? "carries no firmware image\n"
                          : "carried firmware: version " + carried + "\n";
  // Can be set only when a container was read: CarriedFirmwareVersion clears it first and tests
  // the checksum after that read.
  if (damaged) {
    // The updater itself would still offer the flash; this is the one place to say it.
    text +=
        "the carried image does not match its stored checksum: this file was damaged\n"
        "after packing, and the drive would refuse the flash after the whole image\n"
        "was written\n";
  }
  return text;
}

// Borrows the shared image record for the read: points it at a local buffer, reads the container,
// copies out the version and restores the record. An empty result covers both an unknown
// executable path and a file whose container could not be read. `damaged` may be null; otherwise
// it is written on every path.
std::string CarriedFirmwareVersion(bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  const std::string path = platform::RunningExecutablePath();
  if (path.empty()) return "";
  std::vector<uint8_t> buffer(common::kImageLength);
  // ReadFirmwareContainer fills the module's image record (and merges the revision
  // characters); the record is put back, and --version ends the process right after.
  const common::FirmwareImage saved = common::Image;
  common::Image.ImageBuffer = buffer.data();
  std::string version;
  if (firmware::ReadFirmwareContainer(path.c_str())) {
    version = common::Image.UpdateVersion;
    if (damaged != nullptr) *damaged = !firmware::CarriedImageMatchesChecksum();
  }
  // Must run before `buffer` goes out of scope, or the shared record would keep a pointer to freed
  // memory. The version is copied out beforehand, as this assignment overwrites it.
  common::Image = saved;
  return version;
}

}  // namespace launcher
