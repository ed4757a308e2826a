// Identity rules run on the preparation, dialog and flash threads, one at a time. The only
// state is RevisionPattern, written at start and by the image loader before any drive is
// searched, and only read afterwards.
#include "drive/identity.h"

#include <array>
#include <cstddef>

namespace drive {
namespace {

// Every pattern is kept in a shifted form: each byte is the expected character plus an
// offset fixed per table, so that none of the identity texts appears as such in the
// program file. The plain texts below are only the input of a compile-time shift; what is
// compiled in is the shifted bytes. '?' matches any byte.
constexpr int kVendorOffset = 0x21;
constexpr int kProductOffset = 0x35;
constexpr int kRevisionOffset = 0x4A;

template <size_t N>
using Shifted = std::array<unsigned char, N>;

template <size_t N>
consteval Shifted<N> Shift(const char (&text)[N + 1], int offset) {
  Shifted<N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(text[i] + offset);
  return out;
}

// INQUIRY vendor identification (bytes 8-15): the maker's own id, and the id the first
// production run shipped with before the company name was registered in full.
constexpr Shifted<8> kVendorPatterns[2] = {
    Shift<8>("ZANTHOR ", kVendorOffset),
    Shift<8>("ZANTHOPT", kVendorOffset),
};

// INQUIRY product identification (bytes 16-31): the tray-loading ZD-8800 and its slim-line
// sister ZD-8800S, which runs the same firmware.
constexpr Shifted<16> kProductPatterns[2] = {
    Shift<16>("DVD-RW ZD-8800  ", kProductOffset),
    Shift<16>("DVD-RW ZD-8800S ", kProductOffset),
};

// INQUIRY product identification of the units built for other brands: they report their
// buyer's vendor id, so they are recognised by product and revision together, whatever
// the vendor. The last two characters carry the buyer's variant letters.
constexpr Shifted<16> kAltProductPattern = Shift<16>("ZD-8800 OEM ??  ", kProductOffset);

// INQUIRY product revision level (bytes 32-35) that this image family serves: every
// firmware of release line 1, in each shape a revision takes. An image's version gives
// the drive 1.05 (dot shape) or 105B (letter shape, '0' second), and the drive's recovery
// firmware reports 1-00 ('-' second, a shape no image gives). The revision test after the
// enter command looks at this pattern alone, so the second place must stay open for all
// three: a drive that this program has moved to a letter revision, or that an interrupted
// commit has left in its recovery firmware, stays updatable by a later image of the line.
// A container with a revision suffix narrows the last two places.
constexpr Shifted<4> kInitialRevisionPattern = Shift<4>("1???", kRevisionOffset);

// Whether `actual` (drive bytes) matches `pattern` stored with `offset`.
template <size_t N>
bool MatchesShifted(const Shifted<N>& pattern, int offset, const char* actual) {
  for (size_t i = 0; i < N; ++i) {
    const int expected = static_cast<int>(pattern[i]) - offset;
    if (expected == '?') continue;
    if (expected != static_cast<int>(static_cast<signed char>(actual[i]))) return false;
  }
  return true;
}

template <size_t N>
int MatchesEither(const Shifted<N> (&alternatives)[2], int offset, const char* actual) {
  // The second alternative is compared from its first position, whatever position the first
  // one failed at.
  if (MatchesShifted(alternatives[0], offset, actual)) return 1;
  return MatchesShifted(alternatives[1], offset, actual) ? 1 : 0;
}

bool Less(char a, char b) { return static_cast<signed char>(a) < static_cast<signed char>(b); }

}  // namespace

unsigned char RevisionPattern[4];

void InitRevisionPattern() {
  for (size_t i = 0; i < 4; ++i) RevisionPattern[i] = kInitialRevisionPattern[i];
}

int MatchesVendorPattern(const char* vendor) {
  return MatchesEither(kVendorPatterns, kVendorOffset, vendor);
}

int MatchesProductPattern(const char* product) {
  return MatchesEither(kProductPatterns, kProductOffset, product);
}

int MatchesRevisionPattern(const char* revision, const char* product) {
  Shifted<4> working;
  for (size_t i = 0; i < 4; ++i) working[i] = RevisionPattern[i];
  if (!MatchesShifted(working, kRevisionOffset, revision)) return 0;
  if (product == nullptr) return 1;
  return MatchesShifted(kAltProductPattern, kProductOffset, product) ? 1 : 0;
}

int CompareFirmwareVersion(const char* r, const char* u) {
  // The drive revision's second character alone decides the form.
  if (r[1] != '.' && r[1] != '-') {
    if (r[0] != u[0] || r[1] != u[1]) return CompareUnsuitable;
    // Places 2 and 3 are each tested on their own: a lower third character does not keep
    // a higher fourth one from meaning a downgrade.
    if (Less(u[2], r[2])) return CompareImageOlder;
    if (Less(u[3], r[3])) return CompareImageOlder;
    return CompareAccept;
  }
  if (r[0] == u[0] && r[1] == u[1] && r[2] == u[2]) {
    return Less(u[3], r[3]) ? CompareImageOlder : CompareAccept;
  }
  // The W and X branches of the same release line may replace each other either way.
  if ((r[2] == 'W' && u[2] == 'X') || (r[2] == 'X' && u[2] == 'W')) return CompareAccept;
  return MatchesRevisionPattern(r, nullptr) ? CompareAccept : CompareUnsuitable;
}

void SetRevisionPatternChar(int position, char c) {
  if (position < 0 || position > 3) return;
  // The same offset that the revision test removes; a byte beyond 0xFF wraps as the stored
  // unsigned byte does.
  RevisionPattern[position] =
      static_cast<unsigned char>(static_cast<unsigned char>(c) + kRevisionOffset);
}

void RevisionPatternText(char out[5]) {
  for (size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(static_cast<int>(RevisionPattern[i]) - kRevisionOffset);
  }
  out[4] = '\0';
}

}  // namespace drive
