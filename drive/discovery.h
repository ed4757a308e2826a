// The drives of the target model that the scan found, and the current selection.
#pragma once

#include <cstdint>

namespace drive {

struct DriveEntry {
  uint8_t index;
  uint8_t adapter;
  uint8_t target;
  char vendor[9];
  char product[17];
  char revision[5];
};

constexpr int kMaxDrives = 24;

extern DriveEntry DriveList[kMaxDrives];
extern int DriveCount;
extern int SelectedIndex;
extern char CurrentRevision[5];
extern char DriveLabel[36];

void ScanDrives();
int IdentifyDrive(uint8_t adapter, uint8_t target);
void SelectDrive(int index);
int SelectListEntry(int n);
void RefreshCurrentRevision();

}  // namespace drive
