/*
 * Writes text and remembers in shared flags whether any of it was lost, so that a failure midway
 * can still change the exit status. The first failure on standard output is kept with its errno,
 * and FinalStatus weighs it with the other noted losses. WatchStandardOutput must come first, or a
 * terminal is judged like a file.
 */
#include "programs/linux/program_output.h"

#include <cerrno>
#include <cstring>

#include "platform/kernel.h"
#include "programs/launcher/output_files.h"

namespace launcher {
namespace {

bool g_stdout_is_terminal = false;
int g_stdout_error = 0;  // the first errno of a failed write to standard output
bool g_stdout_failed = false;
bool g_output_not_written = false;

}  // namespace

void WatchStandardOutput() { g_stdout_is_terminal = platform::StandardOutputIsTerminal(); }

void Put(std::FILE* stream, const std::string& text) {
  // Cleared so that an errno left by an earlier call is not reported as the reason for this write.
  errno = 0;
  const bool ok = std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  if (!ok && stream == stdout && !g_stdout_failed) {
    g_stdout_failed = true;
    g_stdout_error = errno;
  }
}

bool StandardOutputArrived(std::string* error) {
  errno = 0;
  // The stream's error flag also catches a failed write that did not go through Put.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !g_stdout_failed) {
    g_stdout_failed = true;
    g_stdout_error = errno;
  }
  if (!g_stdout_failed || g_stdout_is_terminal) return true;
  *error = std::string("standard output: ") +
           (g_stdout_error != 0 ? std::strerror(g_stdout_error) : "a write failed");
  return false;
}

void NoteOutputNotWritten() { g_output_not_written = true; }

int FinalStatus(int status) {
  if (std::string error; !StandardOutputArrived(&error)) {
    std::fprintf(stderr, "odflash: %s\n", error.c_str());
    g_output_not_written = true;
  }
  std::fflush(stderr);
  // Only status 0 is replaced: 0 with a loss becomes 4, while 2 stays 2.
  return status == 0 && g_output_not_written ? kExitOutputNotWritten : status;
}

bool WriteOutputFile(const std::string& target, const std::string& text,
                     const std::vector<platform::WriteInput>& inputs, std::string* error) {
  if (target == "-") {
    Put(stdout, text);
    return true;
  }
  return WriteWholeFile(target, text, inputs, error);
}

}  // namespace launcher
