// The files both programs write at the end of a run (the report, the emulated machine's
// report), the files of the run that none of them may replace, and the check that refuses
// a report target before the run. Main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "programs/launcher/launcher.h"

namespace launcher {

// The files the run reads, which none of its reports may replace: the program's own file,
// which carries the image, and the machine file that --emulate names, if any.
std::vector<platform::WriteInput> FilesTheRunReads(const Options& options);

// Whether the report that --report asks for may be written to its file at the end, asked
// before anything of the run is opened: a run that can only end without the report its
// caller waits for is refused as a mistyped option is. Else false with `refusal` in the
// file writer's words. Standard output (-) and no report at all are not checked.
bool ReportTargetReplaceable(const Options& options, std::string* refusal);

// Writes `text` as the whole of the file `path` through the file writer, so that a reader
// sees the old file or the whole new one, and never in place of one of `inputs`. False
// with `error` (the file's name and the reason) when the file was not written.
bool WriteWholeFile(const std::string& path, const std::string& text,
                    const std::vector<platform::WriteInput>& inputs, std::string* error);

}  // namespace launcher
