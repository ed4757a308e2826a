/*
 * Sends one image through the drive commands in a fixed order, stopping at the first that does not
 * return 1; a 0x1C0000-byte image takes 56 chunks, the last at drive address 0x1E8000.
 */
#include "tests/support/command_flash.h"

#include <gtest/gtest.h>

#include "drive/commands.h"
#include "emulator/emulated_drive.h"

namespace test_support {

void FlashWithCommands(const std::vector<uint8_t>& image) {
  ASSERT_EQ(drive::SetDownloadMode(1), 1);
  for (uint32_t offset = 0; offset < image.size(); offset += 0x8000) {
    ASSERT_EQ(drive::WriteFirmwareChunk(0x30000 + offset, 8, image.data() + offset), 1);
  }
  ASSERT_EQ(drive::SendImageChecksum(emulator::WordSum(image.data(), image.size())), 1);
  // Unsigned, because bit 31 would not fit a signed int.
  for (int bit = 3; bit <= 31; ++bit) ASSERT_EQ(drive::CommitFlashBlocks(4, 0, 1u << bit), 1);
  for (int bit = 3; bit <= 30; ++bit) ASSERT_EQ(drive::CommitFlashBlocks(2, 0, 1u << bit), 1);
  ASSERT_EQ(drive::SetDownloadMode(0), 1);
}

}  // namespace test_support
