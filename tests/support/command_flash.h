// A whole flash of an image sent with the command layer alone, as the flash sequence sends
// it: download mode entered, the image in chunks of 0x8000 bytes from drive address
// 0x30000, its checksum, the erase and program passes over the blocks, download mode left.
// For the tests that speak to a drive through the commands, without the program around them.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// To the current adapter and target. A command that fails is a fatal failure, which ends
// only this call: wrap it in ASSERT_NO_FATAL_FAILURE to end the test there.
void FlashWithCommands(const std::vector<uint8_t>& image);

}  // namespace test_support
