// Identity patterns and the version comparison.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/model.h"
#include "drive/identity.h"

namespace {

using drive::CompareAccept;
using drive::CompareImageOlder;
using drive::CompareUnsuitable;

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { drive::InitRevisionPattern(); }
};

TEST_F(IdentityTest, ModelCodeIsTheTargetModel) {
  EXPECT_EQ(std::string(common::ModelCode, 4), "ZD88");
}

TEST_F(IdentityTest, VendorMustMatchOneAlternativeWhole) {
  struct Case {
    const char* vendor;
    int result;
  };
  const Case cases[] = {
      {"ZANTHOR ", 1},
      {"ZANTHOPT", 1},
      // Position 6 matches only the second alternative, position 7 only the first: the
      // second alternative is compared from its start, so this fails.
      {"ZANTHOP ", 0},
      {"ZANTHORT", 0},
      {"zanthor ", 0},
      {"ZANTHOR\0", 0},
      {"        ", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drive::MatchesVendorPattern(c.vendor), c.result) << c.vendor;
}

TEST_F(IdentityTest, ProductMustMatchOneAlternativeWhole) {
  struct Case {
    const char* product;
    int result;
  };
  const Case cases[] = {
      {"DVD-RW ZD-8800  ", 1},
      {"DVD-RW ZD-8800S ", 1},
      {"DVD-RW ZD-8801  ", 0},
      {"DVD-RW ZD-8800 S", 0},
      {"DVD-RW ZD-8800SS", 0},
      {"ZD-8800 OEM AB  ", 0},  // the alternative product is not a product pattern
  };
  for (const Case& c : cases)
    EXPECT_EQ(drive::MatchesProductPattern(c.product), c.result) << c.product;
}

// Release line 1 in every shape a revision of ours takes: an image's dot shape (1.05) and
// letter shape (105B), and the recovery firmware's 1-00.
TEST_F(IdentityTest, RevisionPatternAcceptsTheReleaseLine) {
  struct Case {
    const char* revision;
    const char* product;  // null: the revision alone
    int result;
  };
  const Case cases[] = {
      {"1.02", nullptr, 1},
      {"1.05", nullptr, 1},
      {"102B", nullptr, 1},
      {"106B", nullptr, 1},
      {"1-00", nullptr, 1},
      {"1   ", nullptr, 1},           // '?' matches a blank
      {"1\x80\x80\xff", nullptr, 1},  // and any byte
      {"2.02", nullptr, 0},
      {"202B", nullptr, 0},
      {"2-00", nullptr, 0},
      {"0.00", nullptr, 0},
      {"1.02", "ZD-8800 OEM AB  ", 1},
      {"1.02", "ZD-8800 OEM     ", 1},
      {"1.02", "ZD-8800 OEM \x01\xfe  ", 1},
      {"1.02", "ZD-8800 OEM AB X", 0},
      {"1.02", "DVD-RW ZD-8800  ", 0},  // the revision matches, the product does not
      {"2.02", "ZD-8800 OEM AB  ", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive::MatchesRevisionPattern(c.revision, c.product), c.result)
        << c.revision << " / " << (c.product ? c.product : "(none)");
  }
}

TEST_F(IdentityTest, SuffixCharactersNarrowTheRevisionPattern) {
  drive::SetRevisionPatternChar(2, '0');
  drive::SetRevisionPatternChar(3, '5');
  EXPECT_EQ(drive::MatchesRevisionPattern("1.05", nullptr), 1);
  EXPECT_EQ(drive::MatchesRevisionPattern("1.02", nullptr), 0);
  EXPECT_EQ(drive::MatchesRevisionPattern("1.15", nullptr), 0);

  // A '?' from the suffix is a wildcard like any other.
  drive::SetRevisionPatternChar(2, '?');
  EXPECT_EQ(drive::MatchesRevisionPattern("1.15", nullptr), 1);
  EXPECT_EQ(drive::MatchesRevisionPattern("1.16", nullptr), 0);

  // Places outside the pattern are ignored rather than written past it.
  drive::SetRevisionPatternChar(4, 'x');
  drive::SetRevisionPatternChar(-1, 'x');
  EXPECT_EQ(drive::MatchesRevisionPattern("1.15", nullptr), 1);
}

// Whatever revision an image of the line or an interrupted flash has left, a later image of
// the line finds the drive, passes the revision test after the enter command and asks no
// downgrade question: drive revision against the later image's update version.
TEST_F(IdentityTest, EveryRevisionOfTheLineStaysUpdatableByALaterImage) {
  const struct {
    const char* revision;
    const char* later;
  } cases[] = {
      {"1.02", "1.05"}, {"1.05", "105B"}, {"105B", "106B"}, {"105B", "1.07"},
      {"101B", "102B"}, {"1-00", "1.05"}, {"1-00", "105B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.revision) + " then " + c.later);
    EXPECT_EQ(drive::MatchesRevisionPattern(c.revision, nullptr), 1);
    EXPECT_NE(drive::CompareFirmwareVersion(c.revision, c.later), CompareImageOlder);
  }
}

struct VersionCase {
  const char* revision;
  const char* update;
  int result;
};

void ExpectVersions(const VersionCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const VersionCase& c = cases[i];
    EXPECT_EQ(drive::CompareFirmwareVersion(c.revision, c.update), c.result)
        << "drive " << c.revision << " against image " << c.update;
  }
}

// Form A: the drive revision's second character is neither '.' nor '-'.
TEST_F(IdentityTest, FormATruthTable) {
  const VersionCase cases[] = {
      {"102B", "102B", CompareAccept},      // same version
      {"102A", "102B", CompareAccept},      // newer image
      {"102D", "102B", CompareImageOlder},  // fourth character higher
      {"103A", "102B", CompareImageOlder},  // third character higher
      {"101D", "102B", CompareImageOlder},  // third lower, fourth higher: separate tests
      {"101A", "102B", CompareAccept},
      {"202B", "102B", CompareUnsuitable},  // first character differs
      {"112B", "102B", CompareUnsuitable},  // second character differs
      {"104A", "1.04", CompareUnsuitable},  // an image of the other shape never fits
      {"1X0A", "1X0B", CompareAccept},      // any second character but '.' and '-'
      // Characters compare as signed bytes: 0x80 and above count below every ASCII one.
      {"10\x80"
       "B",
       "102B", CompareAccept},
      {"102\xc1", "102B", CompareAccept},
      {"102B",
       "10\x80"
       "B",
       CompareImageOlder},
  };
  ExpectVersions(cases, std::size(cases));
}

// Form B: the drive revision's second character is '.' or '-'.
TEST_F(IdentityTest, FormBTruthTable) {
  const VersionCase cases[] = {
      {"1.05", "1.03", CompareImageOlder},
      {"1.02", "1.03", CompareAccept},
      {"1.03", "1.03", CompareAccept},
      {"1.02", "1.05", CompareAccept},  // the demo drive and the demo image
      {"1.0\x90", "1.05", CompareAccept},
      {"1.W2", "1.X5", CompareAccept},  // W and X replace each other either way
      {"1.X9", "1.W0", CompareAccept},
      {"2-W9", "1.X0", CompareAccept},  // that step ignores places 0, 1 and 3
      // Otherwise the revision pattern ("1???") decides.
      {"1-03", "1.03", CompareAccept},
      {"2-03", "1.03", CompareUnsuitable},
      {"1.10", "1.05", CompareAccept},
      {"2.10", "1.05", CompareUnsuitable},
      {"1.04", "104A", CompareAccept},  // an image of the other shape skips the first step
      {"2.04", "104A", CompareUnsuitable},
      {"1.WW", "1.WX", CompareAccept},
  };
  ExpectVersions(cases, std::size(cases));
}

TEST_F(IdentityTest, FormBFallsBackToTheMergedRevisionPattern) {
  drive::SetRevisionPatternChar(2, '0');
  drive::SetRevisionPatternChar(3, '5');
  const VersionCase cases[] = {
      {"1.10", "1.05", CompareUnsuitable},  // no longer inside the pattern
      {"1-05", "1.05", CompareAccept},
      {"1-00", "1.05", CompareUnsuitable},
      {"1.06", "1.05", CompareImageOlder},
  };
  ExpectVersions(cases, std::size(cases));
}

}  // namespace
