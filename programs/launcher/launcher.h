// The launchers' own part, shared by both programs: their options, taken off the command
// line before the system sees it, and the words they say about them. Runs on the main
// thread, before the program entry.
//
// Both programs take the same options from anywhere on the command line. Every other
// argument, "/au" among them, reaches the system untouched, except one that begins with
// "--" (or a launcher option written with one dash): that is a mistyped option, and the
// program refuses it before anything is opened rather than run against the real drives.
//
// Written without iostreams: the runtime's streams import functions that the Windows 9x
// runtime library does not have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

enum class Program { Linux, Windows };
enum class Ui { Automatic, Qt, Terminal };

struct Options {
  Ui ui = Ui::Automatic;  // Linux only
  bool emulate = false;
  std::string machine;         // the machine's textual form, or a file holding it
  bool refuse_rights = false;  // --emulate-rights=refuse
  uint16_t language = 0;       // --emulate-language: 1041, 1033, or 0 for the system's
  std::string report_file;     // --emulate-report (Linux): the machine's report goes there too
  bool help = false;
  bool version = false;
  // Linux only: what the program reports and how it ends.
  bool list = false;        // --list: list the drives and end
  bool verbose = false;     // --verbose: print every drive command
  bool no_restart = false;  // --no-restart: end after the success box instead of restarting
  bool elevate = false;     // --elevate: ask pkexec for the rights, then the Qt dialog
  std::string report;       // --report=FILE: the JSON report's target ("-": standard output)
  // Windows only: the exit code says what happened (without it, 0 in every case).
  bool exit_codes = false;  // --exit-codes
  std::vector<std::string> passed_on;  // everything else, in order and untouched
  std::string error;                   // set when an option of ours was malformed or unknown
};

// The default emulated machine: one target drive at revision 1.02 with a medium in the
// tray, taking about as long as a real drive.
extern const char* const kDefaultMachine;

// Takes the launcher's options out of `args` (the arguments after the program's name).
Options ParseOptions(Program program, const std::vector<std::string>& args);
// The same over a C argument vector, argv[0] being the program's name.
Options ParseOptions(Program program, int argc, const char* const* argv);

// A Windows command line with the launcher's options taken out. The program's name ends
// where the image loader ends it (at its closing quote, or unquoted at the first blank);
// the arguments are separated by characters up to 0x20 and may hold double quotes, which
// are removed from an option's value so that a machine text with blanks can be given. The
// rest of the line is kept byte for byte.
struct SplitCommandLine {
  std::string line;  // the program's name and the arguments that are not ours
  Options options;
};
SplitCommandLine TakeOptionsFromCommandLine(Program program, const std::string& line);

// The whole usage text, and the first line of it for an error message.
std::string UsageText(Program program);
std::string UsageLine(Program program);

// The update version of the image carried by the running executable, or "" when it
// carries none. Reads the file only; shows nothing. `damaged`, when given, is set when the
// carried image no longer matches its stored checksum: the file was damaged after packing,
// and the drive would refuse the flash, but only after the whole image was written.
// What --version says: this program's version, the carried image's, and a warning when
// the carried image no longer matches its stored checksum.
std::string VersionText();

std::string CarriedFirmwareVersion(bool* damaged = nullptr);

}  // namespace launcher
