// The drive-letter contract against the emulated machine, the back end that the tests and
// the demo run on. The SG_IO back end meets the same contract over a real kernel inside the
// QEMU guest (scripts/test.d/40-qemu.sh), so that the two cannot drift apart unseen.
#include <gtest/gtest.h>

#include "emulator/machine.h"
#include "tests/support/drive_letter_contract.h"

namespace {

TEST(DriveLetterContractTest, EmulatedMachineMeetsTheContract) {
  emulator::MachineConfig config;
  emulator::LetterConfig& e = config.Letter('E');
  e.exists = true;
  e.device.medium_present = true;
  emulator::EmulatedMachine machine(config);

  const test_support::ContractDrive drive = {"\\\\.\\E:", "\\\\.\\F:", "ZANTHOR ",
                                             "DVD-RW ZD-8800  ", "1.02"};
  for (const test_support::ContractCheck& check :
       test_support::CheckDriveLetterContract(machine, drive)) {
    EXPECT_TRUE(check.ok) << check.what;
  }
  EXPECT_EQ(machine.OpenHandles(), 0);
}

}  // namespace
