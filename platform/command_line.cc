#include <string>

#include "platform/kernel.h"

namespace platform {
namespace {

bool NeedsQuotes(const std::string& part) {
  return part.empty() || part.find_first_of(" \t") != std::string::npos;
}

void AppendPart(std::string& line, const std::string& part) {
  if (NeedsQuotes(part)) {
    line += '"';
    line += part;
    line += '"';
  } else {
    line += part;
  }
}

}  // namespace

std::string JoinCommandLine(const std::string& program, int argc, const char* const* args) {
  // The program's path is always quoted, so that the image path taken from the line is
  // the whole path whatever it holds.
  std::string line = "\"" + program + "\"";
  for (int i = 0; i < argc; ++i) {
    line += ' ';
    AppendPart(line, args[i] ? args[i] : "");
  }
  return line;
}

}  // namespace platform
