#include "programs/linux/program_output.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/kernel.h"

namespace launcher {
namespace {

bool g_stdout_is_terminal = false;
int g_stdout_error = 0;  // the first errno of a failed write to standard output
bool g_stdout_failed = false;
bool g_output_not_written = false;

}  // namespace

void WatchStandardOutput() { g_stdout_is_terminal = platform::StandardOutputIsTerminal(); }

void Put(std::FILE* stream, const std::string& text) {
  errno = 0;
  const bool ok = std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  if (!ok && stream == stdout && !g_stdout_failed) {
    g_stdout_failed = true;
    g_stdout_error = errno;
  }
}

bool StandardOutputArrived(std::string* error) {
  errno = 0;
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
  return status == 0 && g_output_not_written ? kExitOutputNotWritten : status;
}

std::vector<platform::WriteInput> FilesTheRunReads(const std::string& machine_file) {
  std::vector<platform::WriteInput> inputs;
  platform::WriteInput program{"the program itself", platform::RunningExecutablePath(), {}};
  if (platform::IdentifyFile(program.path, &program.identity)) inputs.push_back(program);
  platform::WriteInput machine{"the machine file", machine_file, {}};
  if (!machine_file.empty() && platform::IdentifyFile(machine_file, &machine.identity)) {
    inputs.push_back(machine);
  }
  return inputs;
}

bool WriteOutputFile(const std::string& target, const std::string& text,
                     const std::vector<platform::WriteInput>& inputs, std::string* error) {
  if (target == "-") {
    Put(stdout, text);
    return true;
  }
  platform::FileWrite write;
  write.path = target;
  write.inputs = inputs;
  return platform::WriteFileSafely(write, {std::string_view(text)}, error) ==
         platform::WriteResult::Written;
}

}  // namespace launcher
