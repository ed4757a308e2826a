// The POSIX file writer's own words and what its tests may replace: where the temporary
// file's name comes from, so that a test can plant something at the very name the writer
// will try.
#pragma once

#include <string>

namespace platform {

// What a file of this st_mode is, as a message says it: "a directory", "a FIFO", ...
const char* FileKindName(unsigned mode);

// Sixteen hexadecimal digits from the kernel's random source, for the temporary file's name
// (target + ".odflash-" + these); empty when the kernel gives no random bytes.
std::string RandomTemporarySuffix();

// Tests only: the writer takes its suffixes from `source` instead; null restores the
// random one.
using TemporarySuffixSource = std::string (*)();
void SetTemporarySuffixSourceForTests(TemporarySuffixSource source);

}  // namespace platform
