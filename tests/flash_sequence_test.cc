// The flash sequence against a drive. Every request passes through a recording send entry
// that logs the command with the stage the dialog would see at that moment, and that can
// fail a chosen command, change a reply or corrupt data on its way to the drive. Behind it
// sits the drive model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/commands.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "firmware/flash_sequence.h"
#include "transport/aspi.h"

namespace {

using transport::SRB_ExecSCSICmd;

enum class Kind { Enter, Leave, Inquiry, Write, Checksum, Commit4, Commit2, Other };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Enter: return "enter";
    case Kind::Leave: return "leave";
    case Kind::Inquiry: return "inquiry";
    case Kind::Write: return "write";
    case Kind::Checksum: return "checksum";
    case Kind::Commit4: return "commit/4";
    case Kind::Commit2: return "commit/2";
    case Kind::Other: return "other";
  }
  return "?";
}

// One request as the send entry saw it.
struct Sent {
  Kind kind;
  uint32_t value;            // write: drive address; commit: mask low; checksum: the value
  uint32_t extra;            // write: block count; commit: mask high
  const uint8_t* data;       // write: the data pointer handed to the transport
  uint32_t length;           // SRB_BufLen
  int32_t stage;             // FlashStage while the request ran
  uint8_t adapter, target;

  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << KindName(s.kind) << " value=0x" << std::hex << s.value << " extra=0x" << s.extra
            << std::dec << " len=" << s.length << " stage=" << s.stage << " at "
            << int(s.adapter) << ":" << int(s.target);
}

Sent Decode(const SRB_ExecSCSICmd& b) {
  const uint8_t* c = b.CDBByte;
  Sent s{Kind::Other, 0, 0, nullptr, b.SRB_BufLen, firmware::FlashStage.load(), b.SRB_HaId,
         b.SRB_Target};
  if (c[0] == 0x12) {
    s.kind = Kind::Inquiry;
  } else if (c[0] == 0xCC && c[1] == 1) {
    s.kind = c[2] == 1 ? Kind::Enter : (c[2] == 0 ? Kind::Leave : Kind::Other);
  } else if (c[0] == 0xCC && c[1] == 4) {
    s.kind = Kind::Checksum;
    s.value = uint32_t{c[2]} << 8 | c[3];
  } else if (c[0] == 0xCB && c[1] == 1) {
    s.kind = Kind::Write;
    s.value = uint32_t{c[3]} << 16 | uint32_t{c[4]} << 8 | c[5];
    s.extra = c[8];
    s.data = b.SRB_BufPointer;
  } else if (c[0] == 0xCB && (c[1] == 4 || c[1] == 2)) {
    s.kind = c[1] == 4 ? Kind::Commit4 : Kind::Commit2;
    s.extra = uint32_t{c[2]} << 16 | uint32_t{c[3]} << 8 | c[4];
    s.value = uint32_t{c[5]} << 24 | uint32_t{c[6]} << 16 | uint32_t{c[7]} << 8 | c[8];
  }
  return s;
}

// What the recording entry does to one request.
struct Fault {
  Kind kind = Kind::Other;  // Other: nothing fails
  int nth = 0;              // 1-based among the requests of that kind
};

struct Recorder {
  std::vector<Sent> log;
  Fault fail;
  bool foreign_revision = false;  // the INQUIRY after entering reports another revision
  int corrupt_write = 0;          // 1-based write whose data arrives altered
  int seen[8] = {};
};
Recorder g_rec;

// ---- The drive model behind the recording entry ------------------------------------
//
// A small model of the drive's side: it keeps what was written into its image window,
// checks the checksum over it and reports its revision.
struct FakeDrive {
  std::vector<uint8_t> flash = std::vector<uint8_t>(firmware::kImageLength, 0xFF);
  bool download_mode = false;
  uint16_t written_sum = 0;
  char revision[5] = "1.02";
};
FakeDrive* g_drive = nullptr;

uint8_t DriveExecute(SRB_ExecSCSICmd* b) {
  FakeDrive& d = *g_drive;
  const uint8_t* c = b->CDBByte;
  if (c[0] == 0x12) {
    std::memset(b->SRB_BufPointer, 0, b->SRB_BufLen);
    std::memcpy(b->SRB_BufPointer + 8, "ZANTHOR DVD-RW ZD-8800  ", 24);
    std::memcpy(b->SRB_BufPointer + 32, d.revision, 4);
    return transport::SS_COMP;
  }
  if (c[0] == 0xCC && c[1] == 1) {
    if (std::memcmp(c + 4, "ZD88", 4) != 0) return transport::SS_ERR;
    d.download_mode = c[2] == 1;
    return transport::SS_COMP;
  }
  if (!d.download_mode) return transport::SS_ERR;
  if (c[0] == 0xCB && c[1] == 1) {
    const uint32_t address = uint32_t{c[3]} << 16 | uint32_t{c[4]} << 8 | c[5];
    const uint32_t length = uint32_t{c[8]} * 4096;
    if (address < 0x30000 || address - 0x30000 + length > firmware::kImageLength) {
      return transport::SS_ERR;
    }
    std::memcpy(d.flash.data() + (address - 0x30000), b->SRB_BufPointer, length);
    for (uint32_t i = 0; i + 1 < length; i += 2) {
      d.written_sum = static_cast<uint16_t>(
          d.written_sum + (b->SRB_BufPointer[i] << 8 | b->SRB_BufPointer[i + 1]));
    }
    return transport::SS_COMP;
  }
  if (c[0] == 0xCC && c[1] == 4) {
    return (c[2] << 8 | c[3]) == d.written_sum ? transport::SS_COMP : transport::SS_ERR;
  }
  return transport::SS_COMP;
}

uint32_t RecordingSend(void* request) {
  auto* b = static_cast<SRB_ExecSCSICmd*>(request);
  Sent s = Decode(*b);
  g_rec.log.push_back(s);
  const int nth = ++g_rec.seen[static_cast<int>(s.kind)];

  if (s.kind == g_rec.fail.kind && nth == g_rec.fail.nth) {
    b->SRB_Status = transport::SS_ERR;
    return transport::SS_ERR;
  }
  std::vector<uint8_t> altered;
  uint8_t* original = b->SRB_BufPointer;
  if (s.kind == Kind::Write && nth == g_rec.corrupt_write) {
    altered.assign(original, original + b->SRB_BufLen);
    altered[100] ^= 0x01;
    b->SRB_BufPointer = altered.data();
  }
  b->SRB_Status = DriveExecute(b);
  b->SRB_BufPointer = original;
  if (s.kind == Kind::Inquiry && g_rec.foreign_revision) {
    std::memcpy(b->SRB_BufPointer + 32, "0.99", 4);
  }
  return b->SRB_Status;
}

// ---- Fixture -------------------------------------------------------------------------

constexpr uint32_t kChunk = 0x8000;
constexpr int kWrites = 56;

class FlashSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.resize(firmware::kImageLength);
    uint32_t x = 0x2545F491;
    for (uint8_t& byte : image_) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      byte = static_cast<uint8_t>(x);
    }
    image_[0] = firmware::kImageSignature;
    image_[1] = '1';
    image_[2] = '0';
    image_[3] = '5';
    const uint16_t sum = firmware::ComputeImageChecksum(image_.data(), firmware::kImageLength);
    firmware::Image.ImageBuffer = image_.data();
    firmware::Image.ImageChecksum[0] = static_cast<uint8_t>(sum >> 8);
    firmware::Image.ImageChecksum[1] = static_cast<uint8_t>(sum);
    firmware::FlashSource = firmware::Image.ImageBuffer;

    drive::InitRevisionPattern();
    drive::CurrentAdapter = 1;
    drive::CurrentTarget = 0;
    drive_ = FakeDrive{};
    g_drive = &drive_;
    g_rec = Recorder{};
    transport::SendASPI32Command = RecordingSend;
    firmware::FlashStage.store(0);
  }
  void TearDown() override {
    transport::SendASPI32Command = nullptr;
    firmware::Image.ImageBuffer = nullptr;
    firmware::FlashSource = nullptr;
    g_drive = nullptr;
  }

  uint16_t Checksum() const {
    return static_cast<uint16_t>(firmware::Image.ImageChecksum[0] << 8 |
                                 firmware::Image.ImageChecksum[1]);
  }

  // Everything a successful flash sends, in order.
  std::vector<Sent> FullTrace() const {
    std::vector<Sent> t;
    auto add = [&](Kind k, uint32_t value, uint32_t extra, const uint8_t* data, uint32_t len,
                   int32_t stage) { t.push_back({k, value, extra, data, len, stage, 1, 0}); };
    add(Kind::Enter, 0, 0, nullptr, 0, 0);
    add(Kind::Inquiry, 0, 0, nullptr, 48, 0);
    for (int i = 0; i < kWrites; ++i) {
      add(Kind::Write, 0x30000 + i * kChunk, 8, image_.data() + i * kChunk, kChunk, 1);
    }
    add(Kind::Checksum, Checksum(), 0, nullptr, 0, 2);
    for (int bit = 3; bit <= 31; ++bit) add(Kind::Commit4, 1u << bit, 0, nullptr, 0, 3);
    for (int bit = 3; bit <= 30; ++bit) add(Kind::Commit2, 1u << bit, 0, nullptr, 0, 4);
    add(Kind::Leave, 0, 0, nullptr, 0, 5);
    return t;
  }

  // Index in the full trace of the nth request of a kind.
  static size_t IndexOf(const std::vector<Sent>& trace, Kind kind, int nth) {
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].kind == kind && --nth == 0) return i;
    }
    return trace.size();
  }

  // The first difference between two traces, or success; printing whole traces of a
  // hundred requests would hide it.
  static ::testing::AssertionResult SameTrace(const std::vector<Sent>& got,
                                              const std::vector<Sent>& want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
      if (!(got[i] == want[i])) {
        return ::testing::AssertionFailure()
               << "request " << i << " was {" << got[i] << "}, expected {" << want[i] << "}";
      }
    }
    if (got.size() != want.size()) {
      return ::testing::AssertionFailure()
             << got.size() << " requests, expected " << want.size() << "; "
             << (got.size() > want.size() ? "extra: {" : "missing: {")
             << (got.size() > want.size() ? got[want.size()] : want[got.size()]) << "}";
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<uint8_t> image_;
  FakeDrive drive_;
};

TEST_F(FlashSequenceTest, SuccessfulFlashSendsTheWholeSequenceInOrder) {
  firmware::FlashThread(nullptr);

  EXPECT_EQ(firmware::FlashStage.load(), 6);
  const std::vector<Sent> expected = FullTrace();
  EXPECT_TRUE(SameTrace(g_rec.log, expected));

  // The drive now holds the image byte for byte and runs the new revision.
  EXPECT_TRUE(drive_.flash == image_);
  EXPECT_FALSE(drive_.download_mode);
}

struct FailureCase {
  const char* name;
  Fault fail;
  bool foreign_revision;
  int corrupt_write;
  // The request at which the sequence stops: the nth of its kind.
  Kind stop_kind;
  int stop_nth;
  int32_t final_stage;
  bool leave_follows;
};

const FailureCase kFailures[] = {
    {"enter", {Kind::Enter, 1}, false, 0, Kind::Enter, 1, -1, true},
    {"inquiry after enter", {Kind::Inquiry, 1}, false, 0, Kind::Inquiry, 1, -1, true},
    {"revision mismatch", {}, true, 0, Kind::Inquiry, 1, -1, true},
    {"first write", {Kind::Write, 1}, false, 0, Kind::Write, 1, -2, true},
    {"tenth write", {Kind::Write, 10}, false, 0, Kind::Write, 10, -2, true},
    {"last write", {Kind::Write, 56}, false, 0, Kind::Write, 56, -2, true},
    {"checksum", {Kind::Checksum, 1}, false, 0, Kind::Checksum, 1, -3, true},
    {"image corrupted in transit", {}, false, 20, Kind::Checksum, 1, -3, true},
    {"first commit of pass 1", {Kind::Commit4, 1}, false, 0, Kind::Commit4, 1, -4, true},
    {"last commit of pass 1", {Kind::Commit4, 29}, false, 0, Kind::Commit4, 29, -4, true},
    {"first commit of pass 2", {Kind::Commit2, 1}, false, 0, Kind::Commit2, 1, -5, false},
    {"last commit of pass 2", {Kind::Commit2, 28}, false, 0, Kind::Commit2, 28, -5, false},
    {"final leave", {Kind::Leave, 1}, false, 0, Kind::Leave, 1, -6, false},
};

TEST_F(FlashSequenceTest, EachFailingStepEndsWithItsCodeAndOnlyTheLeaveAfterIt) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_rec.fail = c.fail;
    g_rec.foreign_revision = c.foreign_revision;
    g_rec.corrupt_write = c.corrupt_write;

    firmware::FlashThread(nullptr);

    EXPECT_EQ(firmware::FlashStage.load(), c.final_stage);
    const std::vector<Sent> full = FullTrace();
    const size_t stop = IndexOf(full, c.stop_kind, c.stop_nth);
    ASSERT_LT(stop, full.size());
    std::vector<Sent> expected(full.begin(), full.begin() + stop + 1);
    if (c.leave_follows) {
      // The leave runs while the dialog still shows the stage of the failed step.
      expected.push_back({Kind::Leave, 0, 0, nullptr, 0, full[stop].stage, 1, 0});
    }
    EXPECT_TRUE(SameTrace(g_rec.log, expected));
  }
}

// Lengths other than the image's: a shorter last piece goes as fewer blocks, and a tail
// below one block cannot be sent, so the write fails instead of sending an empty piece
// again and again.
TEST_F(FlashSequenceTest, WriteImageSplitsIntoPiecesOfAtMostEightBlocks) {
  struct Case {
    uint32_t length;
    bool ok;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {0x8000 + 3 * 4096, true, {8, 3}},
      {4096, true, {1}},
      {0, true, {}},
      {0x8000 + 4096 + 100, false, {8, 1}},
      {100, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    SetUp();
    drive::SetDownloadMode(1);
    g_rec.log.clear();

    EXPECT_EQ(firmware::WriteImage(0x30000, image_.data(), c.length), c.ok);

    ASSERT_EQ(g_rec.log.size(), c.counts.size());
    uint32_t offset = 0;
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(g_rec.log[i].kind, Kind::Write);
      EXPECT_EQ(g_rec.log[i].value, 0x30000 + offset);
      EXPECT_EQ(g_rec.log[i].extra, c.counts[i]);
      EXPECT_EQ(g_rec.log[i].data, image_.data() + offset);
      EXPECT_EQ(g_rec.log[i].length, c.counts[i] * 4096);
      offset += c.counts[i] * 4096;
    }
  }
}

}  // namespace
