// Drive discovery and selection over a send entry that answers INQUIRY per adapter and
// target, with the scripted dialog host recording the drive list and the current version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/controls.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "drive/identity.h"
#include "emulator/direct_entry.h"
#include "emulator/emulated_drive.h"
#include "firmware/container.h"
#include "platform/kernel.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"

namespace {

using transport::SRB_ExecSCSICmd;

// FakeSend copies 8, 16 and 4 bytes from these strings without looking at their length, so each
// must have its full width, padded with spaces. An embedded zero byte needs a std::string built
// with an explicit length.
struct Identity {
  std::string vendor;    // 8 bytes, zero bytes allowed
  std::string product;   // 16 bytes
  std::string revision;  // 4 bytes
};

// Matches the rules as an older drive: the fixture sets the image to 1.05, and this one runs 1.02.
const Identity kOurDrive = {"ZANTHOR ", "DVD-RW ZD-8800  ", "1.02"};

struct SentInquiry {
  uint8_t adapter, target, lun, opcode;
};

// The send entry of the tests: completes every request inside the call. A target listed in
// `drives` answers INQUIRY with its identity; any other is refused with SS_NO_DEVICE, as
// the simulator refuses targets 1 to 7.
struct FakeBus {
  // Keyed by adapter and target. A pair without an entry is a target that does not answer.
  std::map<std::pair<int, int>, Identity> drives;
  // Requests in the order they arrived, refused ones included.
  std::vector<SentInquiry> sent;
};
// The send entry is a plain function pointer with no context argument, so it reaches the bus of
// the running test through this global. SetUp points it at a fixture member and TearDown clears
// it.
FakeBus* g_bus = nullptr;

uint32_t FakeSend(void* request) {
  auto* block = static_cast<SRB_ExecSCSICmd*>(request);
  // Recorded before the request is judged, so that the tests can count the questions put to silent
  // targets too.
  g_bus->sent.push_back({block->SRB_HaId, block->SRB_Target, block->SRB_Lun, block->CDBByte[0]});
  const auto drive = g_bus->drives.find({block->SRB_HaId, block->SRB_Target});
  if (block->SRB_Cmd != transport::SC_EXEC_SCSI_CMD || block->CDBByte[0] != 0x12 ||
      drive == g_bus->drives.end()) {
    block->SRB_Status = transport::SS_NO_DEVICE;
    return transport::SS_NO_DEVICE;
  }
  // The 96-byte reply gives its additional length as 91, which is 96 less the 5 bytes up to and
  // including the length field. Bytes not named here or copied below are zero.
  uint8_t reply[96] = {0x05, 0x80, 0x05, 0x32, 91};
  std::memcpy(reply + 8, drive->second.vendor.data(), 8);
  std::memcpy(reply + 16, drive->second.product.data(), 16);
  std::memcpy(reply + 32, drive->second.revision.data(), 4);
  // Bounded by the caller's buffer: a 48-byte buffer gets the first 48 bytes of the reply, and
  // nothing is written behind it.
  std::memcpy(block->SRB_BufPointer, reply, std::min<uint32_t>(block->SRB_BufLen, 96));
  block->SRB_Status = transport::SS_COMP;
  return transport::SS_COMP;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bus = &bus_;
    transport::SendASPI32Command = &FakeSend;
    drive::InitRevisionPattern();
    // Five bytes, so that the terminating zero is copied along with "1.05".
    std::memcpy(common::Image.UpdateVersion, "1.05", 5);
  }
  // Takes out the send entry and the bus pointer before bus_ is destroyed. The drive list,
  // DriveCount and the current drive are not reset here, which matters to a test that expects them
  // empty.
  void TearDown() override {
    transport::SendASPI32Command = nullptr;
    transport::AdapterCount = 0;
    g_bus = nullptr;
  }

  // Replaces an identity already at that place, which lets a table-driven test reuse target 0 of
  // adapter 0 for each case.
  void Put(int adapter, int target, const Identity& identity) {
    bus_.drives[{adapter, target}] = identity;
  }
  std::vector<std::string> ListLines() const {
    return host_.Control(common::IDC_DRIVE_LIST).entries;
  }

  FakeBus bus_;
  test_support::ScriptedDialogHost host_;
  // Declared after host_ because it holds its address: members are destroyed in reverse order, so
  // the host is uninstalled while it still exists.
  test_support::ScopedDialogHost installed_{&host_};
};

// The image stays at 1.05 throughout. Revisions 1.05 and 1.07 still count as targets, so the
// answer says whether the drive belongs to the line and not whether the image would be an upgrade.
TEST_F(DiscoveryTest, IdentityRulesDecideWhichDrivesAreTargets) {
  const struct {
    const char* what;
    Identity identity;
    int expected;
  } cases[] = {
      {"older firmware", kOurDrive, 1},
      {"same version", {"ZANTHOR ", "DVD-RW ZD-8800  ", "1.05"}, 1},
      {"newer firmware (image older)", {"ZANTHOR ", "DVD-RW ZD-8800  ", "1.07"}, 1},
      {"second name alternatives", {"ZANTHOPT", "DVD-RW ZD-8800S ", "1.02"}, 1},
      {"another firmware family", {"ZANTHOR ", "DVD-RW ZD-8800  ", "2.02"}, 0},
      {"a letter revision of the line", {"ZANTHOR ", "DVD-RW ZD-8800  ", "106B"}, 1},
      {"in its recovery firmware", {"ZANTHOR ", "DVD-RW ZD-8800  ", "1-00"}, 1},
      {"another family's recovery firmware", {"ZANTHOR ", "DVD-RW ZD-8800  ", "2-00"}, 0},
      {"another product of ours", {"ZANTHOR ", "CD-RW ZC-4000   ", "1.02"}, 0},
      {"sold under another name", {"BRANDX  ", "ZD-8800 OEM K1  ", "1.02"}, 1},
      {"our name, the other brands' product", {"ZANTHOR ", "ZD-8800 OEM Q7  ", "1.03"}, 1},
      {"other brand, another family", {"BRANDX  ", "ZD-8800 OEM K1  ", "2.02"}, 0},
      {"other brand, other product", {"BRANDX  ", "DVD-ROM BX-1    ", "1.02"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(0, 0, c.identity);
    EXPECT_EQ(drive::IdentifyDrive(0, 0), c.expected);
  }
}

// A drive of the other shape than the image fails the comparison; the revision pattern
// alone makes it a target when it belongs to the line, and only then.
TEST_F(DiscoveryTest, RevisionPatternAloneAcceptsADriveTheComparisonRefuses) {
  const struct {
    const char* revision;
    int expected;
  } cases[] = {{"105B", 1}, {"1Z07", 1}, {"205B", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    Put(0, 0, {"ZANTHOR ", "DVD-RW ZD-8800  ", c.revision});
    // Checks the premise of the case first: the comparison with 1.05 refuses the revision, so a
    // result of 1 below cannot have come from it.
    ASSERT_EQ(drive::CompareFirmwareVersion(c.revision, common::Image.UpdateVersion),
              drive::CompareUnsuitable);
    EXPECT_EQ(drive::IdentifyDrive(0, 0), c.expected);
  }
}

// The adapter is one hexadecimal digit, so 10 prints as A and 15 as F. Vendor and product are
// joined without a separator; the gap in "ZANTHOR DVD-RW" is the vendor's own padding. A zero byte
// in the vendor therefore cuts off the product as well.
TEST_F(DiscoveryTest, LabelNamesAdapterAndTargetAndEndsAtAZeroByte) {
  const struct {
    int adapter, target;
    Identity identity;
    std::string label;
  } cases[] = {
      {1, 0, kOurDrive, "[HA:1/ID:0]ZANTHOR DVD-RW ZD-8800  "},
      {10, 3, kOurDrive, "[HA:A/ID:3]ZANTHOR DVD-RW ZD-8800  "},
      {15, 7, kOurDrive, "[HA:F/ID:7]ZANTHOR DVD-RW ZD-8800  "},
      {0, 0, {std::string("ZAN\0HOR ", 8), "DVD-RW ZD-8800  ", "1.02"}, "[HA:0/ID:0]ZAN"},
      {0,
       1,
       {"ZANTHOR ", std::string("DVD-RW\0ZD-8800  ", 16), "1.02"},
       "[HA:0/ID:1]ZANTHOR DVD-RW"},
      // Built whatever the identification says.
      {2, 2, {"BRANDX  ", "DVD-ROM BX-1    ", "1.02"}, "[HA:2/ID:2]BRANDX  DVD-ROM BX-1    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Put(c.adapter, c.target, c.identity);
    // The result is ignored on purpose, since the label is also expected for the drive that is no
    // target.
    drive::IdentifyDrive(static_cast<uint8_t>(c.adapter), static_cast<uint8_t>(c.target));
    EXPECT_EQ(std::string(drive::DriveLabel), c.label);
  }

  // A target that does not answer leaves the label of the drive before it.
  EXPECT_EQ(drive::IdentifyDrive(5, 5), 0);
  EXPECT_EQ(std::string(drive::DriveLabel), "[HA:2/ID:2]BRANDX  DVD-ROM BX-1    ");
}

// A negative adapter count must behave like zero rather than start a loop or wrap to a large
// unsigned number.
TEST_F(DiscoveryTest, NoAdapterMeansNoInquiry) {
  for (int count : {0, -1}) {
    transport::AdapterCount = count;
    drive::ScanDrives();
  }
  EXPECT_TRUE(bus_.sent.empty());
  EXPECT_EQ(drive::DriveCount, 0);
  EXPECT_TRUE(ListLines().empty());
}

TEST_F(DiscoveryTest, ScanTriesTargetsZeroToSevenAndListsTargetDrivesInOrder) {
  transport::AdapterCount = 2;
  Put(0, 0, kOurDrive);
  Put(0, 3, {"BRANDX  ", "DVD-ROM BX-1    ", "1.02"});  // answers, but is no target
  Put(1, 5, {"BRANDX  ", "ZD-8800 OEM K1  ", "1.04"});
  drive::ScanDrives();

  // Two adapters of eight targets each give 16 requests, although only three targets answer.
  ASSERT_EQ(bus_.sent.size(), 16u);
  for (size_t i = 0; i < bus_.sent.size(); ++i) {
    // Adapters form the outer loop. Request 13, for example, goes to adapter 13 / 8 = 1 and target
    // 13 % 8 = 5.
    EXPECT_EQ(bus_.sent[i].adapter, i / 8);
    EXPECT_EQ(bus_.sent[i].target, i % 8);
    EXPECT_EQ(bus_.sent[i].lun, 0);
    EXPECT_EQ(bus_.sent[i].opcode, 0x12);
  }
  ASSERT_EQ(drive::DriveCount, 2);
  const drive::DriveEntry& first = drive::DriveList[0];
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.adapter, 0);
  EXPECT_EQ(first.target, 0);
  EXPECT_STREQ(first.vendor, "ZANTHOR ");
  EXPECT_STREQ(first.product, "DVD-RW ZD-8800  ");
  EXPECT_STREQ(first.revision, "1.02");
  const drive::DriveEntry& second = drive::DriveList[1];
  // The index counts listed drives: the drive at target 3 that was passed over leaves no gap.
  EXPECT_EQ(second.index, 1);
  EXPECT_EQ(second.adapter, 1);
  EXPECT_EQ(second.target, 5);
  EXPECT_STREQ(second.revision, "1.04");
  EXPECT_EQ(ListLines(), (std::vector<std::string>{"[HA:0/ID:0]ZANTHOR DVD-RW ZD-8800  ",
                                                   "[HA:1/ID:5]BRANDX  ZD-8800 OEM K1  "}));
  // The current drive is the last one found until a selection is made.
  EXPECT_EQ(drive::CurrentAdapter, 1);
  EXPECT_EQ(drive::CurrentTarget, 5);
}

// A device that has stopped answering costs the scan one time-out: the INQUIRY that ran
// out is aborted, and every later target is asked at once. Waits are cut to 100 ms and
// counted through the command layer's event seam.
std::vector<uint32_t> g_timed_out;  // the time-out of every wait that ran out

// Waits at most 100 ms but records the time-out that was asked for. A wait of 3000 ms that runs
// out returns after 100 ms and is noted as 3000, so the test can compare it with the command
// layer's own constant.
platform::WaitResult CountingWait(platform::EventHandle event, uint32_t timeout_ms) {
  const platform::WaitResult result =
      platform::WaitForEvent(event, timeout_ms < 100 ? timeout_ms : 100);
  // A wait of zero is a poll, and its running out costs the scan no time, so it is not counted.
  if (timeout_ms != 0 && result == platform::WaitResult::TimedOut)
    g_timed_out.push_back(timeout_ms);
  return result;
}

const drive::CommandEventServices kCountingEvents = {&platform::NewAutoResetEvent, &CountingWait};

// The drive sits behind the hung target, once on the next adapter and once at a higher target of
// the same adapter. A scan that gave up at the hung target would miss it in both cases.
TEST_F(DiscoveryTest, AHungTargetCostsOneTimeOutAndHidesNoDriveBehindIt) {
  const struct {
    const char* name;
    emulator::DirectEntryLayout layout;
  } cases[] = {
      {"the next adapter", {2, 1, 0, 0, 0}},
      {"the same adapter", {1, 0, 5, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_timed_out.clear();
    // Empties the list left by the previous case, so that the count of 1 below is this scan's own
    // find.
    drive::DriveCount = 0;
    drive::InstallCommandEventServices(&kCountingEvents);
    emulator::EmulatedDrive target;
    emulator::InstallDirectEntry(&target, emulator::Completion::Later, c.layout);

    drive::ScanDrives();

    EXPECT_EQ(g_timed_out, std::vector<uint32_t>{drive::kShortCommandTimeoutMs});
    EXPECT_EQ(emulator::DirectEntryHungRequests(), 1u);
    EXPECT_EQ(emulator::DirectEntryWithdrawn(), 1u);
    // Every target was asked: the INQUIRYs and the one abort.
    EXPECT_EQ(emulator::DirectEntryRequests(), c.layout.adapters * 8u + 1u);
    ASSERT_EQ(drive::DriveCount, 1);
    EXPECT_EQ(drive::DriveList[0].adapter, c.layout.drive_adapter);
    EXPECT_EQ(drive::DriveList[0].target, c.layout.drive_target);
    // The drive itself saw a single command, its INQUIRY; the abort was not sent to it.
    EXPECT_EQ(target.TraceSize(), 1u);
    // Must come before the end of the loop body, where `target` is destroyed while the entry would
    // still refer to it.
    EXPECT_TRUE(emulator::UninstallDirectEntry());
    drive::InstallCommandEventServices(nullptr);
  }
}

// The bus offers 4 * 8 = 32 matching drives for 24 places. The scan ends with the request that
// fills the last place, at adapter 2 and target 7, so adapter 3 is not asked at all.
TEST_F(DiscoveryTest, ScanStopsWhenTheListIsFull) {
  transport::AdapterCount = 4;
  for (int a = 0; a < 4; ++a) {
    for (int t = 0; t < 8; ++t) Put(a, t, kOurDrive);
  }
  drive::ScanDrives();
  EXPECT_EQ(drive::DriveCount, drive::kMaxDrives);
  EXPECT_EQ(ListLines().size(), 24u);
  EXPECT_EQ(bus_.sent.size(), 24u);
  EXPECT_EQ(drive::DriveList[23].index, 23);
  EXPECT_EQ(drive::DriveList[23].adapter, 2);
  EXPECT_EQ(drive::DriveList[23].target, 7);
  EXPECT_EQ(drive::CurrentAdapter, 2);
  EXPECT_EQ(drive::CurrentTarget, 7);
}

TEST_F(DiscoveryTest, SelectionSetsTheCurrentDriveOnlyForListedEntries) {
  // Before any scan nothing can be selected, not even entry 0.
  EXPECT_EQ(drive::SelectListEntry(0), 0);
  drive::SelectDrive(0);
  EXPECT_TRUE(host_.Log().empty());
  EXPECT_EQ(drive::CurrentRevision[0], '\0');

  transport::AdapterCount = 2;
  Put(0, 2, kOurDrive);
  Put(1, 6, {"ZANTHOR ", "DVD-RW ZD-8800  ", "1.07"});
  drive::ScanDrives();
  ASSERT_EQ(drive::DriveCount, 2);

  // Unlike a scan, a selection fills the version field. It also moves the current drive from the
  // last one found, 1:6, back to 0:2.
  ASSERT_EQ(drive::SelectListEntry(0), 1);
  EXPECT_EQ(host_.Control(common::IDC_DRIVE_LIST).selection, 0);
  EXPECT_EQ(host_.Control(common::IDC_CURRENT_VERSION).text, "1.02");
  EXPECT_EQ(drive::SelectedIndex, 0);
  EXPECT_EQ(drive::CurrentAdapter, 0);
  EXPECT_EQ(drive::CurrentTarget, 2);
  EXPECT_STREQ(drive::CurrentRevision, "1.02");

  drive::SelectDrive(1);
  EXPECT_EQ(drive::SelectedIndex, 1);
  EXPECT_EQ(drive::CurrentAdapter, 1);
  EXPECT_EQ(drive::CurrentTarget, 6);
  EXPECT_STREQ(drive::CurrentRevision, "1.07");

  // Taken after the valid selections, so that the comparison at the end shows that the refused
  // ones did not touch the dialog.
  const size_t operations = host_.Log().size();
  // With two drives listed, 2 is the first index past the end; 24 is the first past the capacity
  // of the list.
  for (int outside : {2, -1, 24, 1000}) {
    SCOPED_TRACE(outside);
    drive::SelectDrive(outside);
    EXPECT_EQ(drive::SelectListEntry(outside), 0);
    EXPECT_EQ(drive::SelectedIndex, 1);
    EXPECT_EQ(drive::CurrentAdapter, 1);
    EXPECT_EQ(drive::CurrentTarget, 6);
    EXPECT_STREQ(drive::CurrentRevision, "1.07");
  }
  EXPECT_EQ(host_.Log().size(), operations);
}

TEST_F(DiscoveryTest, RefreshReadsTheNewRevisionOfTheSelectedDrive) {
  transport::AdapterCount = 2;
  Put(0, 0, kOurDrive);
  Put(1, 1, kOurDrive);
  drive::ScanDrives();
  drive::SelectDrive(1);
  const std::vector<std::string> lines = ListLines();

  Put(1, 1, {"ZANTHOR ", "DVD-RW ZD-8800  ", "1.05"});
  // Forgets the scan's 16 requests, so that the refresh can be shown to ask one target once
  // instead of scanning again.
  bus_.sent.clear();
  drive::RefreshCurrentRevision();
  ASSERT_EQ(bus_.sent.size(), 1u);
  EXPECT_EQ(bus_.sent[0].adapter, 1);
  EXPECT_EQ(bus_.sent[0].target, 1);
  // The new revision must reach both the list entry and the current revision, and leave the other
  // drive's entry alone.
  EXPECT_STREQ(drive::DriveList[1].revision, "1.05");
  EXPECT_STREQ(drive::DriveList[0].revision, "1.02");
  EXPECT_STREQ(drive::CurrentRevision, "1.05");
  // The list lines stay as they are because a label carries no revision.
  EXPECT_EQ(ListLines(), lines);

  // A drive that no longer answers keeps the revision last read.
  bus_.drives.erase({1, 1});
  // The request is now refused with SS_NO_DEVICE, and the failure must not blank the revision or
  // drop the selection.
  drive::RefreshCurrentRevision();
  EXPECT_STREQ(drive::DriveList[1].revision, "1.05");
  EXPECT_STREQ(drive::CurrentRevision, "1.05");
  EXPECT_EQ(drive::SelectedIndex, 1);
}

}  // namespace
