// The SPTI simulator on fake drive letters: the scan, the dispatcher, request execution on
// the worker, and the abort with its forced stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "tests/support/fake_drive_letters.h"
#include "transport/aspi_sim_internal.h"

namespace {

using namespace transport;
using odflash_test::FakeDriveLetters;
using odflash_test::FakeLetterConfig;
using odflash_test::InquiryDataReply;
using odflash_test::InquiryReply;
using Strings = std::vector<std::string>;

// Byte 4 asks for 0x60, that is 96 bytes, which is exactly the size of Exec::data.
constexpr uint8_t kInquiry[6] = {0x12, 0, 0, 0, 0x60, 0};
constexpr uint8_t kWrite[12] = {0xCB, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0};

// One SC_EXEC_SCSI_CMD as the system's callers fill it, with its own event and buffer.
struct Exec {
  // Zeroed, so target and unit are 0, the one address the simulator accepts; tests that need
  // another address overwrite the fields afterwards.
  SRB_ExecSCSICmd srb{};
  uint8_t data[96]{};
  // Auto-reset, so a successful wait uses the signal up. A second wait that succeeds would
  // therefore reveal a second notification.
  platform::EventHandle event = platform::NewAutoResetEvent();

  // Copies cdb_length bytes straight into CDBByte, so the length must fit that array. A test that
  // wants an oversized length passes a valid one here and changes SRB_CDBLen later.
  Exec(uint8_t ha, uint8_t flags, const uint8_t* cdb, uint8_t cdb_length, uint8_t sense = 16) {
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = ha;
    srb.SRB_Flags = flags;
    srb.SRB_BufLen = sizeof data;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = sense;
    srb.SRB_CDBLen = cdb_length;
    std::memcpy(srb.CDBByte, cdb, cdb_length);
    // Holds an event for SRB_EVENT_NOTIFY. Tests that set SRB_POSTING replace it with a function
    // pointer before sending.
    srb.SRB_PostProc = event;
  }
  // srb points into this object's own data array and the event is closed by the destructor, so a
  // copy would share the buffer and close the event twice.
  Exec(const Exec&) = delete;
  ~Exec() { platform::CloseEvent(event); }

  uint32_t Send() { return SimSendASPI32Command(&srb); }
  // A timeout of 0 only polls, which is how the tests show that no further notification has
  // arrived.
  bool Notified(uint32_t timeout_ms = 10000) {
    return platform::WaitForEvent(event, timeout_ms) == platform::WaitResult::Signalled;
  }
  // Sends and waits for the notification that a result of SS_PENDING promises.
  uint8_t Run() {
    // 0xFF marks a notification that did not come in time. With a result other than SS_PENDING
    // nothing is waited for, and the status is read from the block at once.
    if (Send() == SS_PENDING && !Notified()) return 0xFF;
    return srb.SRB_Status;
  }
};

Exec* NewInquiry(uint8_t ha) { return new Exec(ha, SRB_EVENT_NOTIFY | SRB_DIR_IN, kInquiry, 6); }

// Gives back two separate answers: the result of the call, and through status what was written
// into the abort block. The target block's own status is not touched here, so callers can check it
// afterwards.
uint32_t Abort(SRB_ExecSCSICmd* target, uint8_t* status) {
  SRB_Abort block{};
  block.SRB_Cmd = SC_ABORT_SRB;
  block.SRB_ToAbort = target;
  const uint32_t result = SimSendASPI32Command(&block);
  *status = block.SRB_Status;
  return result;
}

// HA_Rsvd1 is filled beforehand so that a caller can tell whether the simulator writes to the
// reserved field.
SRB_HAInquiry HaInquiry(uint8_t ha) {
  SRB_HAInquiry block{};
  block.SRB_Cmd = SC_HA_INQUIRY;
  block.SRB_HaId = ha;
  block.HA_Rsvd1 = 0xBEEF;
  // An EXPECT is needed because gtest's ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(SimSendASPI32Command(&block), 1u);
  return block;
}

// Puts the little-endian number in bytes 4 to 7 together: 00 00 01 00 gives 65536. The top byte is
// widened to unsigned before the shift, as shifting it as an int could run into the sign bit.
uint32_t MaxTransfer(const SRB_HAInquiry& block) {
  const uint8_t* u = block.HA_Unique;
  return u[4] | u[5] << 8 | u[6] << 16 | static_cast<uint32_t>(u[7]) << 24;
}

// Only bytes 0 and 1 carry the mask, so the largest value that can be read back is 0xFFFF.
uint32_t Alignment(const SRB_HAInquiry& block) {
  return block.HA_Unique[0] | block.HA_Unique[1] << 8;
}

// Returns -1 for a refused request, a value no device type can take, so a refusal cannot pass for
// type 0.
int DeviceType(uint8_t ha) {
  SRB_GDEVBlock block{};
  block.SRB_Cmd = SC_GET_DEV_TYPE;
  block.SRB_HaId = ha;
  if (SimSendASPI32Command(&block) != SS_COMP) return -1;
  return block.SRB_DeviceType;
}

// Letter index 0 stands for C. The returned string shows the order as well as the choice of
// letters: "EF" means that E is adapter 0 and F is adapter 1.
std::string AdapterLetters(AspiSim* sim) {
  std::string letters;
  for (int i = 0; i < sim->adapterCount; ++i) {
    SimAdapter* adapter = sim->GetAdapter(i);
    EXPECT_EQ(adapter->number, i);
    letters += static_cast<char>('C' + adapter->letterIndex);
  }
  return letters;
}

// Tests that make more than one simulator in a process keep every one reachable: an
// instance is never destroyed, and its worker may still be ending.
AspiSim* NewSim() {
  // The vector is allocated and not deleted, so no static destructor takes it away at process
  // exit.
  static auto* made = new std::vector<AspiSim*>;
  // The scan runs inside this call, and the entry points then answer for the newest simulator.
  // Fake letters must therefore be installed and configured before NewSim, or the scan will not
  // see them.
  made->push_back(CreateAspiSim());
  return made->back();
}

// Runs first, in a process where no simulator has been made.
TEST(AspiSimEntries, WithoutASimulatorEverythingIsRefused) {
  // NewSim is never undone, so this precondition holds only while the test runs ahead of those
  // that make simulators.
  ASSERT_EQ(CurrentAspiSim(), nullptr);
  EXPECT_EQ(SimGetASPI32SupportInfo(), 0xE400u);
  Exec exec(0, SRB_EVENT_NOTIFY, kInquiry, 6);
  EXPECT_EQ(exec.Send(), SS_INVALID_HA);
  EXPECT_EQ(exec.srb.SRB_Status, SS_INVALID_HA);
}

// ---- The scan ------------------------------------------------------------------------

struct Expected {
  // The position in the expected list is the adapter number; the letter only tells which drive
  // should have received it.
  char letter;
  // The low four bits of the first INQUIRY byte: 0x25 is reported as 5 and 0x1F as 0x0F.
  int deviceType;
  // A letter accepted through its inquiry data shows its own mask, 3 by default here. One accepted
  // through the fallback INQUIRY shows 1, which is how the table tells the two routes apart.
  uint32_t alignment;
  // Limited to 65536; a smaller limit of the letter's own is passed on.
  uint32_t maxTransfer;
};

// Each case sets up its letters, builds a new simulator over them and compares the adapters by
// order, type, alignment and transfer limit. It then balances opened against closed handles in the
// device log.
TEST(ScanTest, LettersBecomeDenselyNumberedAdapters) {
  std::vector<uint8_t> no_bus = InquiryDataReply(InquiryReply());
  // Byte 0 is the number of buses; with none, the rest of the reply describes nothing.
  no_bus[0] = 0;
  std::vector<uint8_t> no_unit = InquiryDataReply(InquiryReply());
  // Byte 4 is the number of logical units on the first bus.
  no_unit[4] = 0;
  std::vector<uint8_t> far_offset = InquiryDataReply(InquiryReply());
  // Bytes 8 to 11 are the little-endian offset of the first inquiry record, so F0 07 reads as
  // 0x07F0.
  far_offset[8] = 0xF0;
  far_offset[9] = 0x07;  // 2032: inside the buffer, outside the reply
  // Claims one bus and one unit but ends after six bytes, before the offset field that starts at
  // byte 8.
  const std::vector<uint8_t> short_reply = {1, 0, 0, 0, 1, 0};

  struct Case {
    const char* name;
    // Runs after the fake devices are installed and before the simulator is made, so that the scan
    // meets the finished configuration.
    std::function<void(FakeDriveLetters&)> machine;
    std::vector<Expected> adapters;
    Strings absentFromLog;
  } cases[] = {
      {"only E and F of C to F answer",
       [](FakeDriveLetters& d) {
         d.Present('E');
         d.Present('F');
       },
       {{'E', 5, 3, 65536}, {'F', 5, 3, 65536}}},
      {"later letters follow skipped ones",
       [](FakeDriveLetters& d) {
         // D, H and Z become adapters 0, 1 and 2: the gaps between the letters leave no gaps in
         // the numbers.
         d.Present('D');
         d.Present('H', 0x1F);
         d.Present('Z', 0x25);
       },
       {{'D', 5, 3, 65536}, {'H', 0x0F, 3, 65536}, {'Z', 5, 3, 65536}}},
      {"only the fallback INQUIRY answers, with CHECK CONDITION",
       [](FakeDriveLetters& d) {
         d.Present('E', 0x05);
         d.Configure('E', [](FakeLetterConfig& c) {
           c.answersInquiryData = false;
           // Status 2 is CHECK CONDITION. The letter is still accepted, so the scan goes by the
           // pass-through having been carried out and not by a good SCSI status.
           c.scsiStatus = 2;
         });
       },
       {{'E', 5, 1, 65536}}},
      {"capabilities refused: dropped without the fallback",
       [](FakeDriveLetters& d) {
         d.Present('E');
         // E opens first and gets handle #1, so the log entry this case forbids would be an
         // INQUIRY (opcode 12 hex) sent to E.
         d.Configure('E', [](FakeLetterConfig& c) { c.answersCapabilities = false; });
         d.Present('F');
       },
       {{'F', 5, 3, 65536}},
       {"pass-through #1 12"}},
      {"answering nothing: dropped",
       [](FakeDriveLetters& d) {
         d.Present('E');
         d.Configure('E', [](FakeLetterConfig& c) {
           c.answersInquiryData = false;
           c.answersPassThrough = false;
         });
       },
       {}},
      {"inquiry-data replies without a bus, a unit or the record count as no answer",
       [&](FakeDriveLetters& d) {
         // Assigned to E, F, G and H in this order. The alignment of 1 expected for them shows
         // that the malformed reply was discarded and the fallback INQUIRY accepted the letter.
         const std::vector<uint8_t>* replies[] = {&no_bus, &no_unit, &far_offset, &short_reply};
         for (int i = 0; i < 4; ++i) {
           d.Present(static_cast<char>('E' + i), 0x04);
           d.Configure(static_cast<char>('E' + i), [&](FakeLetterConfig& c) {
             c.inquiryDataReply = *replies[i];
             c.inquiry = InquiryReply(0x05);  // what the fallback INQUIRY reads
           });
         }
       },
       {{'E', 5, 1, 65536}, {'F', 5, 1, 65536}, {'G', 5, 1, 65536}, {'H', 5, 1, 65536}}},
      {"a letter that opens on the third attempt counts, one that never opens does not",
       [](FakeDriveLetters& d) {
         d.Present('E');
         // A letter is given three attempts to open: two failures leave one that works, while the
         // three failures set for F use them all up.
         d.Configure('E', [](FakeLetterConfig& c) { c.failOpens = 2; });
         d.Present('F');
         d.Configure('F', [](FakeLetterConfig& c) { c.failOpens = 3; });
       },
       {{'E', 5, 3, 65536}}},
      {"small transfers and alignment are reported as given",
       [](FakeDriveLetters& d) {
         d.Present('E');
         d.Configure('E', [](FakeLetterConfig& c) {
           c.maxTransfer = 0x8000;
           // The mask needs 17 bits but the report has 16, so 0xFFFF is expected. The 0x8000 limit
           // lies below 65536 and comes through unchanged.
           c.alignmentMask = 0x1FFFF;
         });
       },
       {{'E', 5, 0xFFFF, 0x8000}}},
      {"no letter answers", [](FakeDriveLetters&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New devices for every case make handle numbers start at #1 again, which the expected log
    // entries rely on.
    FakeDriveLetters devices;
    devices.Install();
    c.machine(devices);
    AspiSim* sim = NewSim();
    ASSERT_NE(sim, nullptr);
    std::string letters;
    for (const Expected& e : c.adapters) letters += e.letter;
    EXPECT_EQ(AdapterLetters(sim), letters);
    EXPECT_EQ(sim->ready, c.adapters.empty() ? 0 : 1);
    // The low byte is the number of adapters and the high byte the state: two adapters give
    // 0x0102, none gives 0xE400.
    EXPECT_EQ(SimGetASPI32SupportInfo(),
              c.adapters.empty() ? 0xE400u : 0x100u + static_cast<uint32_t>(c.adapters.size()));
    for (size_t i = 0; i < c.adapters.size(); ++i) {
      const SRB_HAInquiry ha = HaInquiry(static_cast<uint8_t>(i));
      EXPECT_EQ(DeviceType(static_cast<uint8_t>(i)), c.adapters[i].deviceType) << i;
      EXPECT_EQ(Alignment(ha), c.adapters[i].alignment) << i;
      EXPECT_EQ(MaxTransfer(ha), c.adapters[i].maxTransfer) << i;
    }
    const Strings log = devices.Log();
    for (const std::string& entry : c.absentFromLog) {
      EXPECT_EQ(std::count(log.begin(), log.end(), entry), 0) << entry;
    }
    // Every handle of a dropped letter is closed; those of accepted letters stay open.
    const long opened = std::count_if(log.begin(), log.end(), [](const std::string& s) {
      // Failed attempts are logged with the same prefix but yield no handle, so they must not
      // count as opened.
      return s.rfind("open ", 0) == 0 && s.find("failed") == std::string::npos;
    });
    const long closed = std::count_if(
        log.begin(), log.end(), [](const std::string& s) { return s.rfind("close #", 0) == 0; });
    // One handle stays open per accepted letter. A letter that was opened and then dropped adds
    // one to both counts and cancels out.
    EXPECT_EQ(opened - closed, static_cast<long>(c.adapters.size()));
    if (c.adapters.empty()) {
      Exec exec(0, SRB_EVENT_NOTIFY, kInquiry, 6);
      EXPECT_EQ(exec.Send(), SS_INVALID_HA);
    }
  }
}

TEST(ScanTest, EveryLetterAnswering) {
  FakeDriveLetters devices;
  devices.Install();
  for (char letter = 'C'; letter <= 'Z'; ++letter) devices.Present(letter);
  AspiSim* sim = NewSim();
  EXPECT_EQ(AdapterLetters(sim), "CDEFGHIJKLMNOPQRSTUVWXYZ");
  // C to Z is 24 letters, so the result is 0x0118 and the last adapter has number 23.
  EXPECT_EQ(SimGetASPI32SupportInfo(), 0x100u + 24);
  const SRB_HAInquiry last = HaInquiry(23);
  EXPECT_STREQ(reinterpret_cast<const char*>(last.HA_Identifier), "ASPISim HA #23");
  // Drives A and B are never tried.
  const Strings log = devices.Log();
  EXPECT_EQ(log.front(), "open C: #1");
}

TEST(ScanTest, TheFallbackInquiryAsksForNinetySixBytes) {
  FakeDriveLetters devices;
  devices.Install();
  devices.Present('E');
  // With the inquiry data refused, the scan has to go on to its own INQUIRY, the request examined
  // below.
  devices.Configure('E', [](FakeLetterConfig& c) { c.answersInquiryData = false; });
  NewSim();
  const auto seen = devices.PassThroughs();
  // The absent letters never open, so E accounts for the only pass-through.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 0x60, 0}));
  EXPECT_EQ(seen[0].dataIn, 1);
  EXPECT_EQ(seen[0].dataTransferLength, 96u);
  EXPECT_EQ(seen[0].targetId, 1);
  EXPECT_EQ(seen[0].senseInfoLength, 32);
  // 30 hours where the system lets its caller go; where it must be bounded, the wait of
  // the scan's own INQUIRY and the margin.
  EXPECT_EQ(seen[0].timeOutValue, platform::PassThroughTimeOutSeconds(
                                      108000, kScanInquiryWaitMs + kDeviceTimeOutMarginMs));
  EXPECT_EQ(seen[0].senseInfoOffset, kPassThroughSenseOffset);
  // Both lengths cover the whole block and not only the pass-through structure, because the sense
  // bytes come back in the same buffer at kPassThroughSenseOffset.
  EXPECT_EQ(seen[0].inLength, sizeof(PassThroughBlock));
  EXPECT_EQ(seen[0].outLength, sizeof(PassThroughBlock));
  Strings log = devices.Log();
  // Every absent letter is tried three times.
  EXPECT_EQ(std::count(log.begin(), log.end(), "open C: failed"), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "open Z: failed"), 3);
  // Dropping the failed opens of the absent letters leaves E's own sequence: open, ask for inquiry
  // data, fall back to the INQUIRY.
  std::erase_if(log, [](const std::string& s) { return s.find("failed") != std::string::npos; });
  EXPECT_EQ(log, (Strings{"open E: #1", "inquiry-data #1 refused", "pass-through #1 12"}));
}

// ---- The dispatcher ------------------------------------------------------------------

class SimTest : public ::testing::Test {
 protected:
  // Leaves E as adapter 0 on handle #1 and F as adapter 1 on handle #2, numbers the tests below
  // count on. Clearing the log afterwards removes the traffic of the scan.
  void SetUp() override {
    devices.Install();
    devices.Present('E');
    devices.Present('F');
    sim = NewSim();
    ASSERT_EQ(sim->adapterCount, 2);
    devices.ClearLog();
  }
  FakeDriveLetters devices;
  // Not owned: NewSim keeps the simulator for the rest of the process.
  AspiSim* sim = nullptr;
};

// Uses raw bytes so that one block can serve every command code. Result and status are checked
// separately because they can differ: an unsupported code returns 1 yet leaves SS_INVALID_SRB in
// the block.
TEST_F(SimTest, EveryCommandCodeIsAnsweredAtOnce) {
  struct Case {
    uint8_t command;
    uint8_t status;  // 0x55: left as it was
    uint32_t result;
  } cases[] = {
      {SC_HA_INQUIRY, SS_COMP, 1},
      {SC_GET_DEV_TYPE, SS_COMP, 1},
      {SC_EXEC_SCSI_CMD, SS_INVALID_SRB, 0},  // no notification flag
      {SC_ABORT_SRB, SS_INVALID_SRB, 0xE0},   // nothing to abort
      {SC_RESET_DEV, SS_COMP, 0},
      {SC_SET_HA_PARMS, SS_INVALID_SRB, 1},
      {SC_GET_DISK_INFO, SS_INVALID_SRB, 1},
      {SC_RESCAN_SCSI_BUS, 0x55, 1},
      {SC_GETSET_TIMEOUTS, SS_COMP, 1},
      {9, SS_INVALID_SRB, 1},
      {0x80, SS_INVALID_SRB, 1},
      {0xFF, SS_INVALID_SRB, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    uint8_t block[128] = {};
    block[0] = c.command;
    // Bytes 0, 1 and 2 are the command, the status and the adapter number. The 0x55 is a marker
    // that shows whether the status was written at all.
    block[1] = 0x55;
    block[2] = 1;
    block[22] = block[23] = 0x55;
    EXPECT_EQ(SimSendASPI32Command(block), c.result);
    EXPECT_EQ(block[1], c.status);
    if (c.command == SC_RESET_DEV) {
      // In a reset block, bytes 22 and 23 are the host adapter and target status. They were set to
      // 0x55, so zeros here must have been written by the simulator.
      EXPECT_EQ(block[22], 0);
      EXPECT_EQ(block[23], 0);
    }
    if (c.command == SC_RESCAN_SCSI_BUS) {
      uint8_t untouched[128] = {};
      untouched[0] = c.command;
      untouched[1] = 0x55;
      untouched[2] = 1;
      untouched[22] = untouched[23] = 0x55;
      // The comparison covers all 128 bytes, as a rescan must return 1 without writing anywhere in
      // the block, its status included.
      EXPECT_EQ(std::memcmp(block, untouched, sizeof block), 0);
    }
    // An unknown or unaddressed adapter is refused for every command code.
    for (uint8_t ha : {uint8_t{2}, uint8_t{0xFF}}) {
      // Restores the marker, so that each refusal has to write the status anew. With two adapters,
      // 2 is the first number out of range.
      block[1] = 0x55;
      block[2] = ha;
      EXPECT_EQ(SimSendASPI32Command(block), SS_INVALID_HA);
      EXPECT_EQ(block[1], SS_INVALID_HA);
    }
  }
  EXPECT_EQ(SimGetASPI32SupportInfo(), 0x102u);
  EXPECT_TRUE(devices.PassThroughs().empty());
  // Nothing but SC_EXEC_SCSI_CMD is rescanned or re-queried.
  EXPECT_TRUE(devices.Log().empty());
}

// The block addresses adapter 0, which does not exist here. The adapter check must come before the
// command code is looked at, since even the unknown code 9 gets SS_INVALID_HA and not
// SS_INVALID_SRB.
TEST(DispatchTest, ASimulatorWithoutAdaptersRefusesEveryCode) {
  FakeDriveLetters devices;
  devices.Install();
  NewSim();
  for (int command = 0; command <= 9; ++command) {
    uint8_t block[128] = {};
    block[0] = static_cast<uint8_t>(command);
    EXPECT_EQ(SimSendASPI32Command(block), SS_INVALID_HA) << command;
    EXPECT_EQ(block[1], SS_INVALID_HA);
  }
}

TEST_F(SimTest, HostAdapterInquiry) {
  devices.Present('C');
  devices.Present('D');
  devices.Configure('F', [](FakeLetterConfig& c) { c.alignmentMask = 0x0001; });
  // The simulator from SetUp knows only E and F. A new scan takes in C and D as well and moves F
  // from adapter 1 to adapter 3.
  sim = NewSim();
  ASSERT_EQ(AdapterLetters(sim), "CDEF");
  const SRB_HAInquiry ha = HaInquiry(3);
  EXPECT_EQ(ha.SRB_Status, SS_COMP);
  EXPECT_EQ(ha.HA_Count, 4);
  EXPECT_EQ(ha.HA_SCSI_ID, 7);
  // The text is exactly 16 characters long, so it is compared by length and not as a terminated
  // string.
  EXPECT_EQ(std::memcmp(ha.HA_ManagerId, "ASPISim for SPTI", 16), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(ha.HA_Identifier), "ASPISim HA #3");
  // Bytes 0 and 1 hold F's alignment mask of 1, and bytes 4 to 7 the transfer limit, 65536 in
  // little-endian order.
  const uint8_t unique[16] = {1, 0, 0, 1, 0x00, 0x00, 0x01, 0x00};  // 0x20000 limited to 65536
  EXPECT_EQ(std::memcmp(ha.HA_Unique, unique, 16), 0);
  EXPECT_EQ(ha.HA_Rsvd1, 0xBEEF);
}

TEST_F(SimTest, TimeoutIsReadAndSetInHalfSeconds) {
  SRB_GetSetTimeouts block{};
  block.SRB_Cmd = SC_GETSET_TIMEOUTS;
  block.SRB_Target = 5;  // neither target nor unit matters
  EXPECT_EQ(SimSendASPI32Command(&block), 1u);
  // 216000 half seconds are 108000 seconds, the value the first pass-through must carry.
  EXPECT_EQ(block.SRB_Timeout, 216000u);
  std::unique_ptr<Exec> before(NewInquiry(0));
  EXPECT_EQ(before->Run(), SS_COMP);

  block.SRB_Flags = SRB_DIR_OUT;
  // An odd count loses its last half second: 61 becomes 30 whole seconds, which reads back as 60.
  block.SRB_Timeout = 61;
  EXPECT_EQ(SimSendASPI32Command(&block), 1u);
  EXPECT_EQ(block.SRB_Status, SS_COMP);
  block.SRB_Flags = 0;
  // Cleared first, so that the 60 read back must come from the simulator and not from the earlier
  // call.
  block.SRB_Timeout = 0;
  EXPECT_EQ(SimSendASPI32Command(&block), 1u);
  EXPECT_EQ(block.SRB_Timeout, 60u);
  // The timeout was set through adapter 0 and this request goes to adapter 1, so the setting is
  // shared by the adapters.
  std::unique_ptr<Exec> after(NewInquiry(1));
  EXPECT_EQ(after->Run(), SS_COMP);

  const auto seen = devices.PassThroughs();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].timeOutValue, 108000u);
  EXPECT_EQ(seen[1].timeOutValue, 30u);
}

// ---- Execution -----------------------------------------------------------------------

TEST_F(SimTest, ThePassThroughCarriesTheRequest) {
  // The bytes all differ, so a lost or swapped command byte would show in the comparison.
  const uint8_t cdb16[16] = {0xCC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  struct Case {
    const char* name;
    uint8_t flags;
    const uint8_t* cdb;
    uint8_t cdbLength;
    uint8_t senseLen;
    // Expected to be 1 only when the input flag (0x08) is set without the output flag (0x10). With
    // both set, as in 0x58, the request goes out as a write.
    uint8_t dataIn;
    // The length the caller wants, limited to 32: 40 is cut to 32, while 0 stays 0.
    uint8_t senseInfoLength;
  } cases[] = {
      {"read", 0x48, kInquiry, 6, 16, 1, 16},
      {"write", 0x50, kWrite, 12, 16, 0, 16},
      {"no data", 0x40, kWrite, 12, 0, 0, 0},
      {"both directions", 0x58, kWrite, 12, 16, 0, 16},
      {"posting, read", 0x09, kInquiry, 6, 16, 1, 16},
      {"sixteen command bytes, long sense", 0x48, cdb16, 16, 40, 1, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This also forgets the recorded pass-throughs, so exactly one is expected in every pass of
    // the loop.
    devices.ClearLog();
    Exec exec(1, c.flags, c.cdb, c.cdbLength, c.senseLen);
    // Runs from 0xA0 to 0xFF over the 96 bytes without repeating a value.
    for (size_t i = 0; i < sizeof exec.data; ++i) exec.data[i] = static_cast<uint8_t>(0xA0 + i);
    // Saved before sending, because a read overwrites the caller's buffer with the device's
    // answer.
    const std::vector<uint8_t> callersData(exec.data, exec.data + sizeof exec.data);
    static platform::EventHandle posted;
    // The post routine is a plain function pointer and its lambda cannot capture anything, so the
    // event reaches it through a static variable.
    posted = exec.event;
    if (c.flags & SRB_POSTING) {
      exec.srb.SRB_PostProc = reinterpret_cast<void*>(
          static_cast<PostRoutine>([](SRB_ExecSCSICmd*) { platform::SignalEvent(posted); }));
    }
    EXPECT_EQ(exec.Run(), SS_COMP);
    const auto seen = devices.PassThroughs();
    ASSERT_EQ(seen.size(), 1u);
    const auto& pt = seen[0];
    EXPECT_EQ(pt.letter, 'F');
    EXPECT_EQ(pt.length, sizeof(platform::SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(pt.pathId, 0);
    // Callers address target 0, but the pass-through carries target 1, the same as in the scan.
    EXPECT_EQ(pt.targetId, 1);
    EXPECT_EQ(pt.lun, 0);
    EXPECT_EQ(pt.cdb, std::vector<uint8_t>(c.cdb, c.cdb + c.cdbLength));
    EXPECT_EQ(pt.dataIn, c.dataIn);
    // The length comes from SRB_BufLen whatever the direction, so the request without direction
    // flags carries 96 as well.
    EXPECT_EQ(pt.dataTransferLength, sizeof exec.data);
    // A copy of the caller's data, in memory of the request's own, aligned as the letter
    // asks (its mask is 3).
    EXPECT_NE(pt.dataBuffer, static_cast<void*>(exec.data));
    // Also holds for the reads: the private buffer is filled with the caller's bytes before the
    // device writes its answer over them.
    EXPECT_EQ(pt.data, callersData);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pt.dataBuffer) % 4, 0u);
    EXPECT_EQ(pt.senseInfoLength, c.senseInfoLength);
    EXPECT_EQ(pt.senseInfoOffset, kPassThroughSenseOffset);
    EXPECT_EQ(pt.timeOutValue, 108000u);
    EXPECT_EQ(pt.inLength, sizeof(PassThroughBlock));
    EXPECT_EQ(pt.outLength, sizeof(PassThroughBlock));
  }
}

// Follows a request back from the device: SCSI status, sense bytes, residual count and data. Flag
// 0x04 asks for the residual count, so a complete transfer turns SRB_BufLen from 96 into 0;
// without the flag, or after a refused request, it stays 96.
TEST_F(SimTest, TheOutcomeReachesTheCallersBlock) {
  const std::vector<uint8_t> sense = {0x70, 0,    0x05, 0, 0, 0, 0, 0x0A, 0,    0,    0,
                                      0,    0x20, 0x00, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4};
  struct Case {
    const char* name;
    uint8_t flags;
    uint8_t senseLen;
    uint8_t scsiStatus;
    // How many pass-throughs the system refuses before one is accepted. A request gets three
    // attempts, so two refusals still end in SS_COMP and three in SS_ABORTED.
    int refusals;
    uint8_t status, haStat, targStat;
    uint32_t bufLen;
    size_t senseCopied;  // bytes of SenseArea that show the device's sense, the rest cleared
    size_t senseCleared;
  } cases[] = {
      {"good", 0x48, 16, 0, 0, SS_COMP, 0, 0, 96, 16, 16},
      {"good with residual count", 0x4C, 16, 0, 0, SS_COMP, 0, 0, 0, 16, 16},
      {"check condition", 0x48, 16, 2, 0, SS_ERR, 0, 2, 96, 16, 16},
      {"busy reads as check condition", 0x4C, 16, 8, 0, SS_ERR, 0, 2, 0, 16, 16},
      {"eighteen sense bytes", 0x48, 18, 2, 0, SS_ERR, 0, 2, 96, 18, 18},
      {"no sense wanted", 0x40, 0, 2, 0, SS_ERR, 0, 2, 96, 0, 0},
      {"refused three times", 0x4C, 16, 0, 3, SS_ABORTED, 9, 8, 96, 0, 16},
      {"refused twice, then accepted", 0x48, 16, 0, 2, SS_COMP, 0, 0, 96, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices.Configure('E', [&](FakeLetterConfig& l) {
      l.scsiStatus = c.scsiStatus;
      l.sense = sense;
      l.refusePassThroughs = c.refusals;
    });
    Exec exec(0, c.flags, kInquiry, 6, c.senseLen);
    // With 16 sense bytes wanted, anything in the area beyond them must still read 0xEE. After
    // three refusals the wanted bytes must be zero, so no stale sense data is left to be taken for
    // an answer.
    std::memset(exec.srb.SenseArea, 0xEE, sizeof exec.srb.SenseArea);
    exec.srb.SRB_HaStat = exec.srb.SRB_TargStat = 0x55;
    // SS_PENDING says only that the request was queued. It is returned even for the requests that
    // the device will refuse.
    EXPECT_EQ(exec.Send(), SS_PENDING);
    ASSERT_TRUE(exec.Notified());
    EXPECT_EQ(exec.srb.SRB_Status, c.status);
    EXPECT_EQ(exec.srb.SRB_HaStat, c.haStat);
    EXPECT_EQ(exec.srb.SRB_TargStat, c.targStat);
    EXPECT_EQ(exec.srb.SRB_BufLen, c.bufLen);
    for (size_t i = 0; i < sizeof exec.srb.SenseArea; ++i) {
      // Three zones: bytes from the device, then cleared bytes, then bytes that were not touched.
      const uint8_t want = i < c.senseCopied ? sense[i] : (i < c.senseCleared ? 0 : 0xEE);
      EXPECT_EQ(exec.srb.SenseArea[i], want) << i;
    }
    if (c.status != SS_ABORTED && (c.flags & SRB_DIR_IN)) {
      EXPECT_EQ(exec.data[8], 'Z');  // the INQUIRY data reached the caller's buffer
    }
    // One notification only.
    EXPECT_FALSE(exec.Notified(0));
  }
}

TEST_F(SimTest, SenseNeverReachesPastTheSenseArea) {
  struct Guarded {
    SRB_ExecSCSICmd srb;
    uint8_t after[16];
  } guarded{};
  // Without padding between the two members, the first byte written past the block lands in the
  // watched array.
  static_assert(offsetof(Guarded, after) == sizeof(SRB_ExecSCSICmd));
  std::memset(guarded.after, 0xAB, sizeof guarded.after);
  std::vector<uint8_t> sense(32);
  for (size_t i = 0; i < sense.size(); ++i) sense[i] = static_cast<uint8_t>(0x80 + i);
  devices.Configure('E', [&](FakeLetterConfig& l) {
    l.scsiStatus = 2;
    l.sense = sense;
  });
  Exec exec(0, 0x48, kInquiry, 6, 32);
  // The copy still points to exec's buffer and event, so exec must live until the request is done,
  // and the notification arrives through it.
  guarded.srb = exec.srb;
  ASSERT_EQ(SimSendASPI32Command(&guarded.srb), SS_PENDING);
  ASSERT_TRUE(exec.Notified());
  EXPECT_EQ(guarded.srb.SRB_Status, SS_ERR);
  // The device is asked for all 32 bytes; the limit applies only when they are copied to the
  // caller, where the size of SenseArea decides.
  EXPECT_EQ(devices.PassThroughs().at(0).senseInfoLength, 32);
  EXPECT_EQ(std::memcmp(guarded.srb.SenseArea, sense.data(), sizeof guarded.srb.SenseArea), 0);
  for (uint8_t byte : guarded.after) EXPECT_EQ(byte, 0xAB);
}

// Setting both kinds of notification, or neither, returns 0, while a command that is too long
// returns SS_INVALID_SRB. In all these cases the block's status is SS_INVALID_SRB.
TEST_F(SimTest, RefusedBlocksQueueNothing) {
  const uint8_t cdb17[17] = {0x12};
  struct Case {
    const char* name;
    uint8_t flags;
    uint8_t cdbLength;
    uint32_t result;
  } cases[] = {
      {"posting and event", 0x41, 6, 0},
      {"no notification", 0x08, 6, 0},
      {"nothing at all", 0x00, 6, 0},
      {"seventeen command bytes", 0x48, 17, SS_INVALID_SRB},
      {"255 command bytes", 0x48, 255, SS_INVALID_SRB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixteen bytes is what CDBByte can take; the excessive length is put into the block
    // afterwards, without copying that much.
    Exec exec(0, c.flags, cdb17, 16);
    exec.srb.SRB_CDBLen = c.cdbLength;
    EXPECT_EQ(exec.Send(), c.result);
    EXPECT_EQ(exec.srb.SRB_Status, SS_INVALID_SRB);
    // Waits a little instead of polling, to give the worker time to complete a request that should
    // not have been queued.
    EXPECT_FALSE(exec.Notified(50));
    EXPECT_EQ(sim->queueCount, 0);
  }
  EXPECT_TRUE(devices.Log().empty());
}

// Both the execute and the device type command must refuse the address, and neither may reach the
// device, as the empty log shows.
TEST_F(SimTest, OnlyTargetZeroLunZeroExists) {
  for (uint8_t target = 0; target <= 7; ++target) {
    for (uint8_t lun = 0; lun <= 1; ++lun) {
      if (target == 0 && lun == 0) continue;
      SCOPED_TRACE(testing::Message() << "target " << int(target) << " lun " << int(lun));
      Exec exec(0, 0x48, kInquiry, 6);
      exec.srb.SRB_Target = target;
      exec.srb.SRB_Lun = lun;
      EXPECT_EQ(exec.Send(), SS_NO_DEVICE);
      EXPECT_EQ(exec.srb.SRB_Status, SS_NO_DEVICE);
      SRB_GDEVBlock dev{};
      dev.SRB_Cmd = SC_GET_DEV_TYPE;
      dev.SRB_Target = target;
      dev.SRB_Lun = lun;
      EXPECT_EQ(SimSendASPI32Command(&dev), SS_NO_DEVICE);
      EXPECT_EQ(dev.SRB_Status, SS_NO_DEVICE);
    }
  }
  EXPECT_TRUE(devices.Log().empty());
}

// ---- The worker ----------------------------------------------------------------------

// What each post routine saw when it was called: its block's status and how many
// pass-throughs the device had received by then.
struct Notice {
  SRB_ExecSCSICmd* block;
  uint8_t status;
  // Tells whether the next request had already started: the first notice must see 1 pass-through,
  // the second 2 and the third 3.
  size_t passThroughs;
  std::thread::id thread;
};
// The post routine runs on the worker thread while the test reads the list on its own, so both
// take this lock.
std::mutex g_notices_lock;
std::vector<Notice> g_notices;
// A post routine receives nothing but the block, so the devices are reached through this pointer.
// It is valid only while the test that set it is running.
FakeDriveLetters* g_devices = nullptr;
platform::EventHandle g_last_done = nullptr;

void RecordNotice(SRB_ExecSCSICmd* block) {
  std::lock_guard<std::mutex> guard(g_notices_lock);
  g_notices.push_back(
      {block, block->SRB_Status, g_devices->PassThroughs().size(), std::this_thread::get_id()});
  // Three is the number of requests the test sends; the event is signalled once, after the last
  // notice is stored.
  if (g_notices.size() == 3) platform::SignalEvent(g_last_done);
}

TEST_F(SimTest, RequestsMadeReadyWhileTheWorkerIsBusyRunInOrder) {
  g_devices = &devices;
  g_last_done = platform::NewAutoResetEvent();
  devices.Configure('E', [](FakeLetterConfig& c) { c.holdPassThroughs = true; });
  Exec a(0, SRB_POSTING | SRB_DIR_IN, kInquiry, 6);
  Exec b(1, SRB_POSTING | SRB_DIR_OUT, kWrite, 12);
  Exec c(0, SRB_POSTING, kWrite, 12, 0);
  for (Exec* e : {&a, &b, &c}) e->srb.SRB_PostProc = reinterpret_cast<void*>(&RecordNotice);

  EXPECT_EQ(a.Send(), SS_PENDING);
  // The worker must be inside the device call before the others are sent. Otherwise the first
  // request could finish early and nothing would have to wait in the queue.
  ASSERT_TRUE(devices.WaitUntilHeld(1));
  EXPECT_EQ(b.Send(), SS_PENDING);
  EXPECT_EQ(c.Send(), SS_PENDING);
  EXPECT_EQ(b.srb.SRB_Status, SS_PENDING);
  EXPECT_EQ(c.srb.SRB_Status, SS_PENDING);
  // This ends the holding as well as releasing the held request: the third request goes to E too
  // and must get through.
  devices.ReleaseHeld();
  ASSERT_EQ(platform::WaitForEvent(g_last_done, 10000), platform::WaitResult::Signalled);

  std::lock_guard<std::mutex> guard(g_notices_lock);
  ASSERT_EQ(g_notices.size(), 3u);
  SRB_ExecSCSICmd* order[] = {&a.srb, &b.srb, &c.srb};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_notices[i].block, order[i]) << i;
    EXPECT_EQ(g_notices[i].status, SS_COMP) << i;  // results first, notification last
    EXPECT_EQ(g_notices[i].passThroughs, i + 1) << i;
    EXPECT_NE(g_notices[i].thread, std::this_thread::get_id());
  }
  const auto seen = devices.PassThroughs();
  EXPECT_EQ(seen[0].letter, 'E');
  EXPECT_EQ(seen[1].letter, 'F');
  EXPECT_EQ(seen[2].letter, 'E');
  EXPECT_EQ(sim->queueCount, 0);
  platform::CloseEvent(g_last_done);
}

// A refused attempt closes its handle and the next attempt opens a new one. After the third
// refusal the letter stays closed, and reopening is left to the next request.
TEST_F(SimTest, ThreeRefusalsCloseTheLetterAndTheNextRequestReopensIt) {
  devices.Configure('E', [](FakeLetterConfig& c) { c.refusePassThroughs = 3; });
  std::unique_ptr<Exec> first(NewInquiry(0));
  EXPECT_EQ(first->Run(), SS_ABORTED);
  // The numbering goes on from #3 because the scan gave #1 to E and #2 to F.
  EXPECT_EQ(devices.Log(), (Strings{"pass-through #1 12 refused", "close #1", "open E: #3",
                                    "pass-through #3 12 refused", "close #3", "open E: #4",
                                    "pass-through #4 12 refused", "close #4"}));
  devices.ClearLog();
  std::unique_ptr<Exec> second(NewInquiry(0));
  EXPECT_EQ(second->Run(), SS_COMP);
  EXPECT_EQ(devices.Log(), (Strings{"open E: #5", "pass-through #5 12"}));

  // A letter that no longer opens is not sent anything.
  devices.ClearLog();
  devices.Configure('E', [](FakeLetterConfig& c) {
    c.refusePassThroughs = 1;
    c.failOpens = 100;
  });
  std::unique_ptr<Exec> third(NewInquiry(0));
  EXPECT_EQ(third->Run(), SS_ABORTED);
  Strings expected = {"pass-through #5 12 refused", "close #5"};
  // The first attempt is refused on #5. The second and third each try three times to open the
  // letter, which makes six failures and no further pass-through.
  for (int i = 0; i < 6; ++i) expected.push_back("open E: failed");
  EXPECT_EQ(devices.Log(), expected);
}

// ---- Abort ---------------------------------------------------------------------------

TEST_F(SimTest, AbortOfABlockThatIsNotQueuedIsRefused) {
  std::unique_ptr<Exec> never(NewInquiry(0));
  uint8_t status = 0;
  EXPECT_EQ(Abort(&never->srb, &status), SS_INVALID_SRB);
  EXPECT_EQ(status, SS_INVALID_SRB);
  // A completed request has left the queue, so it is refused just like one that was never sent.
  std::unique_ptr<Exec> done(NewInquiry(0));
  ASSERT_EQ(done->Run(), SS_COMP);
  EXPECT_EQ(Abort(&done->srb, &status), SS_INVALID_SRB);
  EXPECT_EQ(status, SS_INVALID_SRB);
}

TEST_F(SimTest, AbortOfAQueuedRequest) {
  devices.Configure('E', [](FakeLetterConfig& c) { c.holdPassThroughs = true; });
  std::unique_ptr<Exec> running(NewInquiry(0));
  // Goes to the other adapter, F, so that a pass-through to F would show if the aborted request
  // were carried out after all.
  std::unique_ptr<Exec> queued(NewInquiry(1));
  ASSERT_EQ(running->Send(), SS_PENDING);
  ASSERT_TRUE(devices.WaitUntilHeld(1));
  ASSERT_EQ(queued->Send(), SS_PENDING);
  uint8_t status = 0;
  EXPECT_EQ(Abort(&queued->srb, &status), 1u);
  EXPECT_EQ(status, SS_COMP);
  // The running request still counts as queued until it completes, so the abort takes the count
  // from two to one.
  EXPECT_EQ(sim->queueCount, 1);
  devices.ReleaseHeld();
  ASSERT_TRUE(running->Notified());
  EXPECT_EQ(running->srb.SRB_Status, SS_COMP);
  // The aborted request never reached its device and is never completed.
  std::unique_ptr<Exec> later(NewInquiry(1));
  // Requests run in order, so once this later one is done, the aborted one would have been seen
  // had it still been in the queue.
  EXPECT_EQ(later->Run(), SS_COMP);
  EXPECT_EQ(queued->srb.SRB_Status, SS_PENDING);
  EXPECT_FALSE(queued->Notified(0));
  const auto seen = devices.PassThroughs();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].letter, 'E');  // the running request
  EXPECT_EQ(seen[1].letter, 'F');  // the later one, on the aborted request's adapter
  EXPECT_EQ(SimLastWithdrawal(&queued->srb), SimWithdrawal::NeverTakenUp);
}

TEST_F(SimTest, AbortOfARunningRequestWhoseDeviceAnswersMeanwhile) {
  devices.Configure('E', [](FakeLetterConfig& c) { c.holdPassThroughs = true; });
  std::unique_ptr<Exec> running(NewInquiry(0));
  ASSERT_EQ(running->Send(), SS_PENDING);
  ASSERT_TRUE(devices.WaitUntilHeld(1));
  // The device answers while the abort waits for the worker to stop.
  std::thread answer([&] {
    // The delay lets the abort below begin first, so that the answer arrives while it is waiting.
    platform::SleepMs(20);
    devices.ReleaseHeld();
  });
  uint8_t status = 0;
  EXPECT_EQ(Abort(&running->srb, &status), 1u);
  answer.join();
  EXPECT_EQ(status, SS_COMP);
  // The device did answer, but the results of an aborted request are not written back: the block
  // stays as it was when queued.
  EXPECT_EQ(running->srb.SRB_Status, SS_PENDING);
  EXPECT_FALSE(running->Notified(0));
  EXPECT_EQ(sim->queueCount, 0);
  // The new worker runs the next request on the same, still open handle.
  devices.ClearLog();
  std::unique_ptr<Exec> next(NewInquiry(0));
  EXPECT_EQ(next->Run(), SS_COMP);
  // The worker ended in time, so handle #1 was neither closed nor replaced.
  EXPECT_EQ(devices.Log(), (Strings{"pass-through #1 12"}));
  EXPECT_FALSE(running->Notified(0));
}

// The worker is stuck inside the device call. The abort has to give it up together with its
// handle, and a new worker takes over; the rest of the test checks that the two do not disturb
// each other.
TEST_F(SimTest, AbortOfARunningRequestWhoseDeviceNeverAnswers) {
  devices.Configure('E', [](FakeLetterConfig& c) { c.holdPassThroughs = true; });
  std::unique_ptr<Exec> stuck(NewInquiry(0));
  ASSERT_EQ(stuck->Send(), SS_PENDING);
  ASSERT_TRUE(devices.WaitUntilHeld(1));
  uint8_t status = 0;
  EXPECT_EQ(Abort(&stuck->srb, &status), 1u);  // gives up waiting after 2000 waits
  EXPECT_EQ(status, SS_COMP);
  EXPECT_EQ(stuck->srb.SRB_Status, SS_PENDING);
  EXPECT_EQ(sim->queueCount, 0);

  EXPECT_EQ(SimLastWithdrawal(&stuck->srb), SimWithdrawal::WhileRunning);

  // A new worker serves the other adapter at once. The stuck letter's next request waits
  // while its drive still holds the abandoned one: it is not handed to the device, where
  // it would only queue up behind it, and an abort withdraws it as never sent.
  std::unique_ptr<Exec> other(NewInquiry(1));
  EXPECT_EQ(other->Run(), SS_COMP);
  std::unique_ptr<Exec> given_up(NewInquiry(0));
  ASSERT_EQ(given_up->Send(), SS_PENDING);
  // The wait gives the new worker time to take the request up, so that the withdrawal below finds
  // it held back by the busy drive.
  EXPECT_FALSE(given_up->Notified(100));
  EXPECT_EQ(Abort(&given_up->srb, &status), 1u);
  EXPECT_EQ(SimLastWithdrawal(&given_up->srb), SimWithdrawal::DriveWasBusy);
  std::unique_ptr<Exec> same(NewInquiry(0));
  ASSERT_EQ(same->Send(), SS_PENDING);
  EXPECT_FALSE(same->Notified(100));
  EXPECT_EQ(devices.PassThroughs().size(), 2u);  // the stuck one and the other adapter's

  // When the device finally answers, the retired worker closes the handle it was given
  // and leaves the aborted block as it was; then the waiting request goes out on a
  // reopened handle.
  devices.ReleaseHeld();
  ASSERT_TRUE(same->Notified());
  EXPECT_EQ(same->srb.SRB_Status, SS_COMP);
  // The number is the proof of the reopening: the waiting request did not use #1, which belonged
  // to the retired worker.
  EXPECT_EQ(devices.PassThroughs().back().handle, 3);  // #1 E, #2 F, #3 E reopened
  {
    const Strings log = devices.Log();
    const auto closed = std::find(log.begin(), log.end(), "close #1");
    // If the close were missing from the log, the search would return the end position and the
    // comparison would fail.
    EXPECT_LT(closed - log.begin(), std::find(log.begin(), log.end(), "open E: #3") - log.begin());
  }
  EXPECT_EQ(stuck->srb.SRB_Status, SS_PENDING);
  EXPECT_FALSE(stuck->Notified(0));
  EXPECT_FALSE(given_up->Notified(0));
  std::unique_ptr<Exec> after(NewInquiry(0));
  EXPECT_EQ(after->Run(), SS_COMP);
  const Strings log = devices.Log();
  // Exactly one close shows that the new worker did not also close the handle left to the retired
  // one.
  EXPECT_EQ(std::count(log.begin(), log.end(), "close #1"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "control on a handle that is not open"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "close of a handle that is not open"), 0);
  // One worker, not the retired one, ran everything after the abort.
  const auto seen = devices.PassThroughs();
  // The stuck request, the one to the other adapter, the one that waited and the last one. The
  // request withdrawn while the drive was busy is not among them.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[1].thread, seen[0].thread);
  EXPECT_EQ(seen[2].thread, seen[1].thread);
  EXPECT_EQ(seen[3].thread, seen[1].thread);
}

}  // namespace
