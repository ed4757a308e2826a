// The files both programs write at the end of a run (the report, the emulated machine's
// report), and the files of the run that none of them may replace. Main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "programs/launcher/launcher.h"

namespace launcher {

// The files the run reads, which none of its reports may replace: the program's own file,
// which carries the image, and the machine file that --emulate names, if any.
std::vector<platform::WriteInput> FilesTheRunReads(const Options& options);

// Writes `text` as the whole of the file `path` through the file writer, so that a reader
// sees the old file or the whole new one, and never in place of one of `inputs`. False
// with `error` (the file's name and the reason) when the file was not written.
bool WriteWholeFile(const std::string& path, const std::string& text,
                    const std::vector<platform::WriteInput>& inputs, std::string* error);

}  // namespace launcher
