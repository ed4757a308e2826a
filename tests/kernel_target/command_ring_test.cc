// The server's side of the kernel's command ring, against an in-memory shared area that a
// stand-in for the kernel fills and reaps: commands with their buffers, padding at the
// ring's end, task-management notices, and answers matched by id.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "emulator/kernel_target/command_ring.h"
#include "emulator/kernel_target/ring_layout.h"
#include "tests/kernel_target/fake_kernel_ring.h"

namespace {

using kernel_target::CommandRing;
using kernel_target::RingCommand;
using kernel_target::RingNotice;
using kernel_target::RingRead;

using kernel_target_test::Answer;
using kernel_target_test::FakeKernel;
using kernel_target_test::Get;
using kernel_target_test::L;
using kernel_target_test::Put;

// An INQUIRY with an allocation length of 48, the size of the reply buffer that some tests attach
// to it.
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 48, 0};
const std::vector<uint8_t> kVendorWrite = {0xCB, 1, 0, 3, 0, 0, 0, 0, 8, 0};

// The expected values are literals because FakeKernel places its fields through the same L: a
// wrong offset in the table would move the fake's fields too, and tests built on the fake could
// still pass.
TEST(RingLayoutTest, TheHeaderGivesTheKernelsLayout) {
  // The offsets of the kernel's interface, as fixed as any system call's.
  EXPECT_EQ(L.head_at, 12u);
  EXPECT_EQ(L.tail_at, 64u);
  EXPECT_EQ(L.header_size, 8u);
  EXPECT_EQ(L.cdb_offset_at, 24u);  // the request part itself is not packed
  EXPECT_EQ(L.iov_at, 48u);
  // An answer is written over a request in the ring: sense runs from 16 to 16 + 96 = 112, across
  // the CDB offset at 24 and the buffer list at 48. Whatever is still needed of a request must be
  // taken out before its entry carries an answer.
  EXPECT_EQ(L.status_at, 8u);
  EXPECT_EQ(L.read_length_at, 12u);
  EXPECT_EQ(L.sense_at, 16u);
  EXPECT_EQ(L.sense_size, 96u);
  EXPECT_EQ(L.tmr_ids_at, 32u);
}

TEST(CommandRingTest, ReadsACommandWithItsBytesAndBuffers) {
  FakeKernel kernel;
  const uint64_t a = kernel.Buffer(16384, 0x11), b = kernel.Buffer(16384, 0x22);
  kernel.Command(7, kVendorWrite, {{a, 16384}, {b, 16384}});
  CommandRing ring(kernel.Area(), kernel.Size());
  ASSERT_TRUE(ring.Valid());
  EXPECT_EQ(ring.Flags(), 0x7);
  RingCommand command;
  RingNotice notice;
  ASSERT_EQ(ring.Next(&command, &notice), RingRead::Command);
  EXPECT_EQ(command.id, 7);
  // Only the command-size table's 10 bytes of a 0xCB command reach the ring.
  EXPECT_EQ(command.cdb_length, 10);
  EXPECT_EQ(std::vector<uint8_t>(command.cdb, command.cdb + 10), kVendorWrite);
  EXPECT_EQ(command.data_length, 32768u);
  std::vector<uint8_t> data(32768);
  // The buffers are joined in list order: index 16383 is the last byte of a, 16384 the first of b.
  EXPECT_EQ(ring.Gather(command, data.data(), data.size()), 32768u);
  EXPECT_EQ(data[16383], 0x11);
  EXPECT_EQ(data[16384], 0x22);
  EXPECT_EQ(ring.Next(&command, &notice), RingRead::Empty);
  // Reading a command does not finish it; it stays outstanding until it is answered through
  // Complete.
  EXPECT_EQ(ring.Outstanding(), 1u);
}

TEST(CommandRingTest, AnswersGoAtTheTailAndCarryStatusSenseAndReadLength) {
  FakeKernel kernel;
  const uint64_t reply = kernel.Buffer(48, 0);
  kernel.Command(3, kInquiry, {{reply, 48}});
  kernel.Command(4, {0x00, 0, 0, 0, 0, 0});
  CommandRing ring(kernel.Area(), kernel.Size());
  RingCommand inquiry, tur;
  RingNotice notice;
  ASSERT_EQ(ring.Next(&inquiry, &notice), RingRead::Command);
  ASSERT_EQ(ring.Next(&tur, &notice), RingRead::Command);
  const uint8_t bytes[36] = {5, 0x80};
  EXPECT_EQ(ring.Scatter(inquiry, bytes, sizeof bytes), 36u);
  // The last argument is the read length: 36 is reported with its flag set in uflags, while the -1
  // given for command 4 leaves uflags at 0.
  ASSERT_TRUE(ring.Complete(3, 0, nullptr, 0, 36));
  // Fixed-format sense data: key 2 (not ready) in byte 2, additional length 10 in byte 7 for 8 +
  // 10 = 18 bytes in all, and additional sense code 0x3A (medium not present) in byte 12.
  const uint8_t sense[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01};
  ASSERT_TRUE(ring.Complete(4, 2, sense, sizeof sense, -1));
  EXPECT_EQ(kernel.Tail(), kernel.Head());
  auto answers = kernel.Reap();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[3].status, 0);
  EXPECT_EQ(answers[3].uflags, L.uflag_read_length);
  EXPECT_EQ(answers[3].read_length, 36u);
  EXPECT_EQ(kernel.Area()[reply], 5);
  EXPECT_EQ(kernel.Area()[reply + 36], 0);  // nothing past what the drive gave
  EXPECT_EQ(answers[4].status, 2);
  EXPECT_EQ(answers[4].uflags, 0);
  EXPECT_EQ(answers[4].sense[12], 0x3A);
  EXPECT_EQ(answers[4].sense[20], 0);  // the rest of the kernel's sense buffer is cleared
  EXPECT_FALSE(ring.Complete(5, 0, nullptr, 0, -1)) << "nothing is waiting for an answer";
}

TEST(CommandRingTest, AHeldCommandDoesNotBlockTheOthers) {
  FakeKernel kernel;
  CommandRing ring(kernel.Area(), kernel.Size());
  RingCommand c;
  RingNotice n;
  for (uint16_t id = 1; id <= 3; ++id) {
    kernel.Command(id, kInquiry);
    ASSERT_EQ(ring.Next(&c, &n), RingRead::Command);
  }
  // The first is held; the later two are answered in the reverse order they came.
  ASSERT_TRUE(ring.Complete(3, 0, nullptr, 0, -1));
  ASSERT_TRUE(ring.Complete(2, 0, nullptr, 0, -1));
  // The tail passes entries in ring order, so with command 1 held, the answers for 3 and 2 take
  // the first two entries and carry their own ids. The third entry is left for command 1.
  auto first = kernel.Reap();
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first.count(3) + first.count(2), 2u);
  ASSERT_TRUE(ring.Complete(1, 0, nullptr, 0, -1));
  EXPECT_EQ(kernel.Reap().count(1), 1u);
  EXPECT_EQ(ring.Outstanding(), 0u);
}

TEST(CommandRingTest, WrapsAroundPastPaddingForHundredsOfCommands) {
  FakeKernel kernel(1024);
  CommandRing ring(kernel.Area(), kernel.Size());
  RingCommand c;
  RingNotice n;
  std::map<uint16_t, int> answered;
  for (uint16_t id = 1; id <= 300; ++id) {
    const uint64_t buffer = kernel.Buffer(8, 0);
    // Entries of changing sizes, so that padding falls at different places.
    std::vector<std::pair<uint64_t, uint64_t>> buffers(id % 5, {buffer, 8});
    kernel.Command(id, id % 2 ? kInquiry : kVendorWrite, buffers);
    // When padding precedes the command, Next has to step over it within this one call rather than
    // report Empty.
    ASSERT_EQ(ring.Next(&c, &n), RingRead::Command) << id;
    ASSERT_EQ(c.id, id);
    ASSERT_EQ(c.buffers.size(), size_t(id % 5));
    // FakeKernel does not check for free room before it places an entry, so each command is
    // answered and reaped before the next one goes in.
    ASSERT_TRUE(ring.Complete(id, 0, nullptr, 0, -1));
    for (const auto& a : kernel.Reap()) ++answered[a.first];
  }
  EXPECT_EQ(answered.size(), 300u);
  EXPECT_EQ(kernel.Tail(), kernel.Head());
}

TEST(CommandRingTest, NoticesComeInOrderAndAnswersGoPastThem) {
  FakeKernel kernel;
  CommandRing ring(kernel.Area(), kernel.Size());
  RingCommand c;
  RingNotice n;
  kernel.Command(1, kVendorWrite);
  kernel.Notice(1, {1});  // abort task
  kernel.Command(2, kInquiry);
  kernel.Notice(5, {1, 2});  // logical unit reset
  ASSERT_EQ(ring.Next(&c, &n), RingRead::Command);
  ASSERT_EQ(ring.Next(&c, &n), RingRead::Notice);
  EXPECT_EQ(n.type, 1);
  EXPECT_EQ(n.command_ids, std::vector<uint16_t>{1});
  ASSERT_EQ(ring.Next(&c, &n), RingRead::Command);
  EXPECT_EQ(c.id, 2);
  ASSERT_EQ(ring.Next(&c, &n), RingRead::Notice);
  EXPECT_EQ(n.type, 5);
  EXPECT_EQ(n.command_ids, (std::vector<uint16_t>{1, 2}));
  // This answer takes the entry at the tail, which was command 1's. The answer for 1 then needs
  // the second command entry, so the tail must pass the abort notice first, and the reset notice
  // after it, to reach the head.
  ASSERT_TRUE(ring.Complete(2, 0, nullptr, 0, -1));
  ASSERT_TRUE(ring.Complete(1, 2, nullptr, 0, -1));
  auto answers = kernel.Reap();
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 2);
  EXPECT_EQ(kernel.Tail(), kernel.Head());
}

TEST(CommandRingTest, ANoticeWithNothingOutstandingGivesItsRoomBack) {
  FakeKernel kernel;
  CommandRing ring(kernel.Area(), kernel.Size());
  RingCommand c;
  RingNotice n;
  kernel.Notice(5, {});
  // With no answer due, no later Complete would carry the tail past the notice, so Next has to
  // move it.
  ASSERT_EQ(ring.Next(&c, &n), RingRead::Notice);
  EXPECT_TRUE(n.command_ids.empty());
  EXPECT_EQ(kernel.Tail(), kernel.Head());
}

TEST(CommandRingTest, MalformedEntriesStopTheRingInsteadOfReachingOutsideIt) {
  struct Case {
    const char* name;
    void (*spoil)(FakeKernel&, uint8_t* entry);
  };
  // With the default sizes the ring has 1024 bytes and the area 128 + 1024 + 65536 = 66688, so a
  // length of 4096 overruns the ring and a CDB offset of 66688 lies just past the area. The buffer
  // case changes the length, not the offset: 1152 + 66688 ends outside.
  const Case cases[] = {
      {"length past the ring's end",
       [](FakeKernel&, uint8_t* e) { Put<uint32_t>(e, 4096 | L.op_command); }},
      {"length zero", [](FakeKernel&, uint8_t* e) { Put<uint32_t>(e, 0 | L.op_command); }},
      {"unknown entry type",
       [](FakeKernel&, uint8_t* e) { Put<uint32_t>(e, (Get<uint32_t>(e) & ~L.op_mask) | 5); }},
      {"command bytes outside the area",
       [](FakeKernel& k, uint8_t* e) { Put<uint64_t>(e + L.cdb_offset_at, k.Size()); }},
      {"buffer outside the area",
       [](FakeKernel& k, uint8_t* e) { Put<uint64_t>(e + L.iov_at + 8, k.Size()); }},
      {"more buffers than the entry holds",
       [](FakeKernel&, uint8_t* e) { Put<uint32_t>(e + L.iov_count_at, 1000); }},
      {"bidirectional buffers",
       [](FakeKernel&, uint8_t* e) { Put<uint32_t>(e + L.bidi_count_at, 1); }},
  };
  for (const Case& t : cases) {
    FakeKernel kernel;
    kernel.Command(1, kInquiry, {{kernel.Buffer(48, 0), 48}});
    t.spoil(kernel, kernel.Entry(0));
    CommandRing ring(kernel.Area(), kernel.Size());
    RingCommand c;
    RingNotice n;
    EXPECT_EQ(ring.Next(&c, &n), RingRead::Malformed) << t.name;
    EXPECT_EQ(ring.Next(&c, &n), RingRead::Malformed) << t.name << ": the ring stays stopped";
  }
}

TEST(CommandRingTest, AMailboxOfAnotherLayoutIsRefused) {
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // Each row spoils one field of a valid mailbox: the ring size becomes 2^30 in an area of 66688
  // bytes, the ring offset 0 lays the ring over the mailbox itself, and the tail 4096 exceeds a
  // ring of 1024.
  const Case cases[] = {
      {"version", 0, 1},
      {"ring outside the area", L.ring_size_at, 1u << 30},
      {"ring inside the mailbox", L.ring_offset_at, 0},
      {"tail past the ring", L.tail_at, 4096},
  };
  for (const Case& t : cases) {
    FakeKernel kernel;
    // The version is a 16-bit field; a 32-bit write at offset 0 would also overwrite the two bytes
    // after it.
    if (t.at == 0) {
      Put<uint16_t>(kernel.Area(), static_cast<uint16_t>(t.value));
    } else {
      Put<uint32_t>(kernel.Area() + t.at, t.value);
    }
    EXPECT_FALSE(CommandRing(kernel.Area(), kernel.Size()).Valid()) << t.name;
  }
  EXPECT_FALSE(CommandRing(nullptr, 0).Valid());
}

}  // namespace
