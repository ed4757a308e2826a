// What every drive-letter back end must answer for a target drive, checked the same way
// against each: the emulated machine on any host (tests/drive_letter_contract_test.cc) and
// the SG_IO back end over a real kernel inside the QEMU guest (tests/qemu/sgio_guest.cc).
// Free of any test framework, so that the static guest program can carry it.
#pragma once

#include <string>
#include <vector>

#include "platform/devices.h"
#include "tests/support/contract_check.h"

namespace test_support {

struct ContractDrive {
  const char* letter;         // "\\.\C:": holds the drive, with a medium in a closed tray
  const char* absent_letter;  // a letter without a drive
  const char* vendor;         // 8 characters
  const char* product;        // 16 characters
  const char* revision;       // 4 characters
};

// Runs the checks in order and returns them all; the drive's tray is open afterwards.
std::vector<ContractCheck> CheckDriveLetterContract(platform::DriveLetterDevices& devices,
                                                    const ContractDrive& drive);

}  // namespace test_support
