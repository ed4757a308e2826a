// The program's own file with a carried firmware image, and the command line that names
// it: what a run of the program reads besides its devices and dialog. The whole-run
// fixture (whole_run.h) builds on it. Every test case that runs the program must run in a
// process of its own (ctest runs each case separately), since the system keeps its state
// in module variables that nothing resets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_system_services.h"

namespace test_support {

// A firmware image of the carried length: signature, the three version characters, then
// the emulator's synthetic contents, which differ from block to block and from version to
// version.
std::vector<uint8_t> MakeFirmwareImage(char v1, char v2, char v3);

// Writes a program file in the delivered layout (0x10000 bytes of program, the image, the
// 8-byte trailer with checksum, model code "ZD88" and `revision_suffix`) and returns its
// path. The file lives in the system's temporary directory under a name of its own; it is
// removed when the process ends, if nothing removed it before.
std::string WriteProgramFile(const std::vector<uint8_t>& image, const char revision_suffix[2]);

// Writes the updater as it ships to `path`: the bytes of the program file `program`, then
// `image` and its 8-byte trailer with `revision_suffix`; executable. Returns `path`.
std::string WritePackedUpdater(const std::string& program, const std::vector<uint8_t>& image,
                               const char revision_suffix[2], const std::string& path);

// The updater as a user gets it, alone in `dir` as "odflash": the program file `program`,
// then the image 1.05 and its trailer. Returns its path.
std::string WriteShippedUpdater(const std::string& program, const std::filesystem::path& dir);

// Removes a program file, read-only or not; a file that is gone is no error.
void RemoveProgramFile(const std::string& path);

// Points the process command line at `program_path`, quoted, followed by `arguments`
// (for example "/au"; empty for none).
void SetProgramCommandLine(const std::string& program_path, const std::string& arguments);

}  // namespace test_support
