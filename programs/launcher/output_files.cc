/*
 * Ties a run's reports to the files they must not replace: the list from FilesTheRunReads goes
 * into WriteWholeFile as `inputs`, and platform::WriteFileSafely does the writing and the
 * refusing.
 */
#include "programs/launcher/output_files.h"

#include <string_view>
#include <utility>

#include "platform/kernel.h"
#include "programs/launcher/emulated_machine.h"

namespace launcher {

std::vector<platform::WriteInput> FilesTheRunReads(const Options& options) {
  std::vector<platform::WriteInput> inputs;
  const std::string machine_file =
      options.emulate ? MachineFileName(options.machine) : std::string();
  for (const auto& [role, path] : {std::pair<const char*, std::string>{
                                       "the program itself", platform::RunningExecutablePath()},
                                   {"the machine file", machine_file}}) {
    platform::WriteInput input{role, path, {}};
    // A file that cannot be identified is left out of the list, as is the machine file when
    // --emulate is off or holds the machine text itself.
    if (!path.empty() && platform::IdentifyFile(path, &input.identity)) inputs.push_back(input);
  }
  return inputs;
}

bool WriteWholeFile(const std::string& path, const std::string& text,
                    const std::vector<platform::WriteInput>& inputs, std::string* error) {
  platform::FileWrite write;
  write.path = path;
  write.inputs = inputs;
  return platform::WriteFileSafely(write, {std::string_view(text)}, error) ==
         platform::WriteResult::Written;
}

}  // namespace launcher
