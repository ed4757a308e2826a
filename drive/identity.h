// Which drives the carried image may be written to, and how a drive's revision relates to
// the image's update version.
#pragma once

namespace drive {

enum CompareResult : int {
  CompareUnsuitable = 0,
  CompareAccept = 1,
  CompareImageOlder = 2,
};

// The working revision pattern, 4 bytes in the stored (shifted) form.
extern unsigned char RevisionPattern[4];

void InitRevisionPattern();
// 8 characters.
int MatchesVendorPattern(const char* vendor);
// 16 characters.
int MatchesProductPattern(const char* product);
// 4 revision characters; `product` is 16 characters or null.
int MatchesRevisionPattern(const char* revision, const char* product);
// Both 4 characters.
int CompareFirmwareVersion(const char* drive_revision, const char* update_version);

// Writes `c` into position 2 or 3 of RevisionPattern in the stored form.
void SetRevisionPatternChar(int position, char c);

// The working revision pattern as plain characters ('?' for a place that matches anything)
// and a terminator, for the tools and tests that show it.
void RevisionPatternText(char out[5]);

}  // namespace drive
