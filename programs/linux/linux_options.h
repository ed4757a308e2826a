// The options only the Linux program has, taken off the command line before the shared
// launcher's options are read.
#pragma once

#include <string>
#include <vector>

namespace launcher {

struct LinuxOptions {
  bool list = false;        // --list
  bool verbose = false;     // --verbose
  bool no_restart = false;  // --no-restart
  bool report = false;      // --report=FILE or --report=-
  std::string report_target;
  std::string error;              // set when one of them was malformed
  std::vector<std::string> rest;  // argv[0] and every other argument, in order
};

LinuxOptions TakeLinuxOptions(int argc, const char* const* argv);

// The part of --help about these options and the exit status.
std::string LinuxUsageText();

}  // namespace launcher
