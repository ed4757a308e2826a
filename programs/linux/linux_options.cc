/*
 * Splits a command line in one pass: the options known here set fields, and everything else is
 * kept in its original order for a later parser. Nothing is printed and nothing ends the process;
 * a malformed option is left as text in the result for the caller to act on.
 */
#include "programs/linux/linux_options.h"

namespace launcher {

LinuxOptions TakeLinuxOptions(int argc, const char* const* argv) {
  LinuxOptions options;
  // The rest always starts with a program name, even when argc is 0, so its first real argument is
  // at index 1 as in argv.
  options.rest.push_back(argc > 0 && argv[0] ? argv[0] : "odflash");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--list") {
      options.list = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-restart") {
      options.no_restart = true;
    } else if (arg.rfind("--report=", 0) == 0 && arg.size() > 9) {
      options.report = true;
      // Nine is the length of "--report=", so "--report=run.json" leaves "run.json" and
      // "--report=-" leaves "-". When the option is repeated, the last target wins.
      options.report_target = arg.substr(9);
    } else if (arg == "--report" || arg == "--report=") {
      // The loop goes on after this, so the other fields are filled even when an error is set;
      // check the error before using them.
      options.error = "--report takes a file name, or - for standard output (--report=FILE)";
    } else {
      // Matching is exact, so "--lists" lands here unjudged.
      options.rest.push_back(arg);
    }
  }
  return options;
}

std::string LinuxUsageText() {
  return "\n"
         "Options of the Linux program:\n"
         "  --list              scan as a run does, list every device found and what the\n"
         "                      carried image would do to each target drive, then end;\n"
         "                      sends no command besides the scan's own queries\n"
         "  --report=FILE       write one JSON object about the run to FILE (- for\n"
         "                      standard output), replacing FILE only once it is complete\n"
         "  --verbose           print every drive command as it completes, on standard error\n"
         "  --no-restart        after a successful flash, end without asking for a restart;\n"
         "                      the drive runs its new firmware after the next restart\n"
         "\n"
         "Exit status: 0 the drive was flashed and reported success; 1 a flash was started\n"
         "and failed; 2 a usage error (bad option, bad machine text, unreadable machine\n"
         "file); 3 nothing was written (no target drive, declined, several drives in an\n"
         "unattended run, rights refused, image not valid, medium still in the drive).\n"
         "With --list: 0 when at least one target drive was found, 3 otherwise.\n";
}

}  // namespace launcher
