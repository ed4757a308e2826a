// The emulated machine: its textual form, and the drive-letter devices it serves through
// the platform seam (open, the inquiry-data and capabilities queries, pass-through).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "platform/storage_control.h"
#include "transport/pass_through_block.h"

namespace {

using emulator::EmulatedMachine;
using emulator::InquiryDataReply;
using emulator::MachineConfig;

// Checks the parser that turns a line of text into a machine configuration, and then the machine
// built from such a text. The parser tests call ParseMachineConfig directly and look at the
// resulting fields or the error. The device tests build a machine through Machine(), open a letter
// by its device name, send control codes on the handle and compare the replies with the counters
// and the drive's trace. Machine() reports a refused text with EXPECT, which does not stop the
// test, and then returns a null pointer that its callers dereference, so they must pass valid
// text. Block() and PassThrough() build and send the command requests of the last tests.
std::unique_ptr<EmulatedMachine> Machine(const std::string& text) {
  std::string error;
  std::unique_ptr<EmulatedMachine> machine = EmulatedMachine::FromText(text, &error);
  EXPECT_TRUE(machine) << error;
  return machine;
}

// ---- The textual form ----------------------------------------------------------------------

TEST(MachineConfigTest, OneLineDescribesAMachine) {
  MachineConfig c;
  std::string error;
  ASSERT_TRUE(emulator::ParseMachineConfig("E=drive:rev=1.02,medium F=disk G=drive:noinquirydata",
                                           &c, &error))
      << error;
  // A letter that the text does not mention still has an entry, marked as not existing, so
  // Letter() can be asked about C and D here.
  EXPECT_FALSE(c.Letter('C').exists);
  EXPECT_FALSE(c.Letter('D').exists);
  ASSERT_TRUE(c.Letter('E').exists);
  EXPECT_EQ(c.Letter('E').device.kind, emulator::DeviceKind::TargetDrive);
  EXPECT_EQ(c.Letter('E').device.revision, "1.02");
  EXPECT_TRUE(c.Letter('E').device.medium_present);
  EXPECT_EQ(c.Letter('E').inquiry_data, InquiryDataReply::Normal);
  EXPECT_EQ(c.Letter('F').device.kind, emulator::DeviceKind::HardDisk);
  EXPECT_EQ(c.Letter('F').device.device_type, 0);
  EXPECT_EQ(c.Letter('G').inquiry_data, InquiryDataReply::Refused);
  EXPECT_FALSE(c.Letter('G').device.medium_present);
}

TEST(MachineConfigTest, AShortFileWithCommentsQuotesAndEveryOption) {
  const char* text =
      "# a machine with one of everything\n"
      "c=none\n"
      "D=drive:vendor=ACME,product=\"DVD WRITER 1\",rev=102B,model=AB12,busy=3,trayopen;\n"
      "E = other\n"  // blanks around '=' are not allowed: E alone is an error below
      ;
  MachineConfig c;
  std::string error;
  // The same config is parsed into again below. That works because a refused text leaves its
  // target untouched, which MistakesAreRefusedWithTheirPlace checks.
  EXPECT_FALSE(emulator::ParseMachineConfig(text, &c, &error));

  // One text mixes the ways to separate entries: line ends (one of them CR LF), runs of blanks and
  // semicolons, with a comment on a line of its own and one trailing an entry. Quotes let a value
  // hold blanks, as in the product name.
  text =
      "# a machine with one of everything\n"
      "C=none\n"
      "D=drive:vendor=ACME,product=\"DVD WRITER 1\",rev=102B,model=AB12,busy=3,trayopen;\n"
      "E=other:type=0x08,nocaps  F=drive:openfail=2,ptfail=3@5,maxxfer=0x20000,align=3\n"
      "G=drive:inquirydata=badoffset,recovery,recoveryrev=2-BD,delay=demo # trailing\n"
      "H=disk:noopen I=drive:nopassthrough\r\n"
      "J=drive:fail=CB.02@3,vanish=*@40,stall=12\n";
  ASSERT_TRUE(emulator::ParseMachineConfig(text, &c, &error)) << error;
  const emulator::DriveConfig& d = c.Letter('D').device;
  EXPECT_EQ(d.vendor, "ACME");
  EXPECT_EQ(d.product, "DVD WRITER 1");
  EXPECT_EQ(d.revision, "102B");
  EXPECT_EQ(d.model_code, "AB12");
  EXPECT_EQ(d.busy_polls, 3u);
  EXPECT_TRUE(d.tray_open);
  EXPECT_EQ(c.Letter('E').device.device_type, 0x08);
  EXPECT_FALSE(c.Letter('E').capabilities);
  EXPECT_EQ(c.Letter('F').open_failures, 2u);
  // In ptfail=N@M, N is how many pass-throughs fail and M how many succeed first, so 3@5 lets five
  // through and refuses the next three. PassThroughFailuresAndADisappearedDrive shows the same
  // form at work with 2@1.
  EXPECT_EQ(c.Letter('F').pass_through_failures, 3u);
  EXPECT_EQ(c.Letter('F').pass_through_fail_after, 5u);
  EXPECT_EQ(c.Letter('F').max_transfer, 0x20000u);
  EXPECT_EQ(c.Letter('F').alignment_mask, 3u);
  EXPECT_EQ(c.Letter('G').inquiry_data, InquiryDataReply::BadOffset);
  EXPECT_TRUE(c.Letter('G').device.flash_corrupt);
  EXPECT_EQ(c.Letter('G').device.recovery_revision, "2-BD");
  // The expected value is taken from the Demo profile itself, so retuning that profile does not
  // break this test.
  EXPECT_EQ(c.Letter('G').device.delays.program_ms, emulator::DelayProfile::Demo().program_ms);
  EXPECT_FALSE(c.Letter('H').opens);
  EXPECT_FALSE(c.Letter('I').pass_through);
  const std::vector<emulator::Fault>& faults = c.Letter('J').device.faults;
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_EQ(faults[0].action, emulator::Fault::Action::CheckCondition);
  // Opcodes are hexadecimal without a prefix: CB.02@3 is opcode 0xCB with sub-code 2, hit at its
  // third occurrence.
  EXPECT_EQ(faults[0].match.opcode, 0xCB);
  EXPECT_EQ(faults[0].match.sub_code, 2);
  EXPECT_EQ(faults[0].occurrence, 3u);
  EXPECT_EQ(faults[1].action, emulator::Fault::Action::Disappear);
  // The asterisk is stored as opcode -1, which stands for every command; vanish=*@40 therefore
  // counts all commands up to the 40th.
  EXPECT_EQ(faults[1].match.opcode, -1);
  EXPECT_EQ(faults[1].occurrence, 40u);
  EXPECT_EQ(faults[2].action, emulator::Fault::Action::Stall);
  // stall=12 means opcode 0x12, not decimal 12. With no sub-code written, sub_code is -1 and does
  // not narrow the match.
  EXPECT_EQ(faults[2].match.opcode, 0x12);
  EXPECT_EQ(faults[2].match.sub_code, -1);
}

TEST(MachineConfigTest, FaultsNameTheirSenseAndWhatTheyDoOnAnAbort) {
  struct Case {
    const char* text;
    emulator::Fault::Action action;
    int opcode, sub_code;
    uint32_t occurrence;
    uint8_t key, asc, ascq;
  };
  using A = emulator::Fault::Action;
  // The full form is OP.SUB@N/KEY/ASC/ASCQ. The occurrence is decimal while the opcode and the
  // sense are hexadecimal, so CB.01@10/3/0C/00 hits the tenth 0xCB command with sub-code 1 and
  // answers with sense 3, 0x0C, 0. Without @N the first occurrence is hit; without a sense,
  // 4/44/00 is used.
  const Case cases[] = {
      {"E=drive:fail=CB.01@10/3/0C/00", A::CheckCondition, 0xCB, 1, 10, 3, 0x0C, 0},
      {"E=drive:fail=CC.01/5/20/00", A::CheckCondition, 0xCC, 1, 1, 5, 0x20, 0},
      {"E=drive:fail=*@2/2/04/01", A::CheckCondition, -1, -1, 2, 2, 0x04, 1},
      {"E=drive:fail=CC.04", A::CheckCondition, 0xCC, 4, 1, 4, 0x44, 0},  // the default sense
      {"E=drive:hold=CB.01@3", A::Hold, 0xCB, 1, 3, 4, 0x44, 0},
      {"E=drive:late=CB.04", A::AnswerAfterAbort, 0xCB, 4, 1, 4, 0x44, 0},
  };
  for (const Case& t : cases) {
    MachineConfig c;
    std::string error;
    ASSERT_TRUE(emulator::ParseMachineConfig(t.text, &c, &error)) << t.text << ": " << error;
    ASSERT_EQ(c.Letter('E').device.faults.size(), 1u) << t.text;
    const emulator::Fault& f = c.Letter('E').device.faults[0];
    EXPECT_EQ(f.action, t.action) << t.text;
    EXPECT_EQ(f.match.opcode, t.opcode) << t.text;
    EXPECT_EQ(f.match.sub_code, t.sub_code) << t.text;
    EXPECT_EQ(f.occurrence, t.occurrence) << t.text;
    EXPECT_EQ(f.sense_key, t.key) << t.text;
    EXPECT_EQ(f.asc, t.asc) << t.text;
    EXPECT_EQ(f.ascq, t.ascq) << t.text;
    // 3600000 ms is an hour. A hold or a late answer is meant to end with the abort, so its own
    // time limit has to lie far beyond the wait of the command it hits.
    if (t.action == A::Hold || t.action == A::AnswerAfterAbort) {
      EXPECT_GE(f.stall_ms, 3600000u) << t.text << ": held until the abort, not a minute";
    }
  }
}

// A battery_percent of -1 means that no charge is known. It goes with mains power and also with a
// battery whose charge is not given, so on_battery has to be read to tell the two apart.
TEST(MachineConfigTest, TheMachineHasANameAndAPowerSupply) {
  struct Case {
    const char* text;
    const char* name;
    bool on_battery;
    int percent;
  };
  // Keywords are accepted in either case, while the name keeps its own: Name=Lab_2 yields "Lab_2".
  // The charges 0 and 100 are the ends of the accepted range; 101 is among the refused texts of
  // the next test.
  const Case cases[] = {
      {"E=drive", "", false, -1},  // mains and unnamed unless the text says otherwise
      {"E=drive power=mains name=bench-1", "bench-1", false, -1},
      {"POWER=battery:20;E=drive", "", true, 20},
      {"power=battery:0 Name=Lab_2", "Lab_2", true, 0},
      {"power=battery:100", "", true, 100},
      {"power=battery # the charge cannot be read", "", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new config for each row keeps the name or power of one case from passing for the default
    // of the next.
    MachineConfig config;
    std::string error;
    ASSERT_TRUE(emulator::ParseMachineConfig(c.text, &config, &error)) << error;
    EXPECT_EQ(config.name, c.name);
    EXPECT_EQ(config.power.on_battery, c.on_battery);
    EXPECT_EQ(config.power.battery_percent, c.percent);
  }
}

TEST(MachineConfigTest, MistakesAreRefusedWithTheirPlace) {
  // Many rows sit just past a limit: five characters for rev, 256 for a type that must fit a byte,
  // 101 for a charge, and a number too large for 64 bits. CB@0 is refused because occurrences
  // count from 1. Others leave out a part the form requires, such as the option after a colon or
  // the last byte of a sense.
  const char* cases[] = {
      "A=drive",         // A and B are never scanned
      "E=drive E=disk",  // a letter twice
      "EF=drive",
      "E",
      "E=",
      "E=printer",
      "E=drive:",
      "E=drive:bogus",
      "E=drive,medium",
      "E=drive:medium=1",
      "E=drive:rev",
      "E=drive:rev=12345",
      "E=drive:model=ZD8",
      "E=drive:busy=x",
      "E=drive:busy=-1",
      "E=drive:openfail=99999999999999999999",
      "E=drive:type=256",
      "E=drive:maxxfer=0x",
      "E=drive:product=\"unterminated",
      "E=drive:product=\"tab\there\"",
      "E=drive:recoveryrev=1.00",  // the shape of an image's revision
      "E=drive:fail=CB.01@10/3/0C",
      "E=drive:fail=CB.01/3/0C/100",
      "E=drive:fail=CB.01/10/0C/00",
      "E=drive:fail=CB.01//0C/00",
      "E=drive:hold=CB.01/3/0C/00",  // only a refusal has a sense
      "E=drive:late",
      "E=drive:recoveryrev=1",
      "E=disk:medium",  // drive-only options
      "E=none:medium",
      "E=drive:inquirydata=sometimes",
      "E=drive:ptfail=1@",
      "E=drive:delay=slow",
      "E=drive:vendor=\xff",
      "E=drive;;F=disk:",
      "E=drive:fail",
      "E=drive:fail=",
      "E=drive:fail=XY",
      "E=drive:fail=CB.",
      "E=drive:fail=1CB",
      "E=drive:fail=CB@0",
      "E=drive:fail=*@",
      "E=drive:vanish=0x12",
      "power=solar",  // the machine's own entries
      "power=battery:101",
      "power=battery20",
      "power=battery:",
      "power=mains power=mains",
      "name=",
      "name=with.dot",
      "name=\"two words\"",
      "name=a name=b",
      "E=drive:power=mains",  // not an option of a letter
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    MachineConfig c;
    // None of the texts has an entry for Z, so the mark can only disappear if the parser clears or
    // overwrites the config before it knows that the text is valid.
    c.Letter('Z').exists = true;  // a refused text leaves the config as it was
    std::string error;
    EXPECT_FALSE(emulator::ParseMachineConfig(text, &c, &error));
    // Only the presence of a position is checked here; the exact offsets are compared in
    // AMistakeIsToldWhereItsWordBegins.
    EXPECT_NE(error.find("at byte "), std::string::npos) << error;
    EXPECT_TRUE(c.Letter('Z').exists);
  }
  MachineConfig c;
  std::string error;
  EXPECT_TRUE(emulator::ParseMachineConfig("", &c, &error));
  EXPECT_TRUE(emulator::ParseMachineConfig("  # nothing\n;", &c, &error));
  // Blanks hold no entry and no mistake, so it is the length alone, one byte over the limit, that
  // gets this text refused.
  EXPECT_FALSE(emulator::ParseMachineConfig(std::string(emulator::kMaxMachineTextLength + 1, ' '),
                                            &c, &error));
}

// A mistake is told at the byte where the word it is about begins (counted from 0): the
// value that does not fit, the option or kind that is unknown, the entry given twice; or
// the byte itself where '=' or the end of an entry was expected.
TEST(MachineConfigTest, AMistakeIsToldWhereItsWordBegins) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In "E=drive:busy=x" the kind begins at byte 2, the option at 8 and the value at 13, so a bad
  // value is told at 13 and an unknown option at 8. For a quoted value the offset is that of the
  // opening quote, not of the bad byte inside: the tab in the vendor is told at byte 15.
  const Case cases[] = {
      {"E=drive:busy=x", "at byte 13: busy needs a number from 0 to 1000000"},
      {"E=drive:rev=12345", "at byte 12: rev needs 1 to 4 characters"},
      {"E=drive:fail=XY", "at byte 13: fail is OP[.SUB][@N]"},
      {"E=drive:vendor=\"tab\there\"", "at byte 15: quoted value holds a control"},
      {"E=drive:product=\"open", "at byte 16: quoted value is not closed"},
      {"E=drive:vendor=\xff", "at byte 15: value holds a control or non-ASCII byte"},
      {"E=drive:frobnicate", "at byte 8: unknown option 'frobnicate'"},
      {"E=drive:medium,frobnicate=1", "at byte 15: unknown option 'frobnicate'"},
      {"E=drive:medium=1", "at byte 8: option medium takes no value"},
      {"E=drive:rev", "at byte 8: option rev needs a value"},
      {"E=disk:medium", "at byte 7: option medium applies to a drive only"},
      {"E=gizmo", "at byte 2: unknown device kind 'gizmo'"},
      {"E=drive F=disk E=disk", "at byte 15: drive letter E is given twice"},
      {"E=drive B=drive", "at byte 8: an entry begins with a drive letter C to Z"},
      {"power=solar", "at byte 6: power is mains, battery or battery:N"},
      {"E=drive power=battery:101", "at byte 14: power is mains, battery or battery:N"},
      {"name=with.dot", "at byte 5: name needs 1 to 32 letters"},
      {"E:drive", "at byte 1: expected '=' after the drive letter"},
  };
  for (const Case& c : cases) {
    MachineConfig config;
    std::string error;
    EXPECT_FALSE(emulator::ParseMachineConfig(c.text, &config, &error)) << c.text;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The table
    // may therefore give just the beginning of a message, and text added at the end of one breaks
    // nothing here.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
  }
  // The limit of a text is named.
  MachineConfig config;
  std::string error;
  EXPECT_FALSE(emulator::ParseMachineConfig(std::string(emulator::kMaxMachineTextLength + 1, ' '),
                                            &config, &error));
  // This message is compared whole and carries no byte position. It also fixes the limit at 65536:
  // changing kMaxMachineTextLength means changing this line.
  EXPECT_EQ(error, "the text is longer than 65536 bytes");
}

TEST(MachineConfigTest, ArbitraryBytesNeverCrashTheParser) {
  // Mutations of a valid text, byte by byte, with a fixed generator.
  const std::string seed =
      "E=drive:rev=1.02,medium,busy=2 F=disk:openfail=1 G=drive:noinquirydata,ptfail=2@1";
  // The state of this xorshift generator must not be zero, since zero would produce zero forever.
  // The fixed start gives the same 20000 texts in each run, so a failure can be repeated.
  uint32_t x = 12345;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    const int edits = 1 + next() % 6;
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which is valid for an insertion and appends. Erasing and
      // overwriting need an existing byte, hence their guards; in that case the edit does nothing.
      const size_t at = next() % (text.size() + 1);
      switch (next() % 3) {
        // The cast keeps the low eight bits, so control characters, zero bytes and values above
        // 0x7F all turn up in the text.
        case 0: text.insert(at, 1, static_cast<char>(next())); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(next());
          break;
      }
    }
    MachineConfig c;
    std::string error;
    // Either outcome is accepted, as a mutated text may still be valid. What must hold is that a
    // parsed config can be built into a machine and that a refusal gives a reason.
    if (emulator::ParseMachineConfig(text, &c, &error)) {
      EmulatedMachine machine(c);  // whatever parses also builds
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

// ---- Opening letters ---------------------------------------------------------------------

TEST(EmulatedMachineTest, OnlyConfiguredLettersOpenAndOpenFailuresCountDown) {
  auto machine = Machine("E=drive F=drive:openfail=2 G=disk:noopen");
  struct Case {
    const char* name;
    bool opens;
  };
  // The order of the rows matters for F: openfail=2 refuses its first two opens and lets the third
  // and fourth through. The letter is matched in either case, but the name must have exactly the
  // form \\.\E: with nothing missing and nothing after the colon.
  const Case cases[] = {
      {"\\\\.\\C:", false}, {"\\\\.\\E:", true},  {"\\\\.\\e:", true},   {"\\\\.\\G:", false},
      {"\\\\.\\F:", false}, {"\\\\.\\F:", false}, {"\\\\.\\F:", true},   {"\\\\.\\F:", true},
      {"E:", false},        {"\\\\.\\E", false},  {"\\\\.\\EE:", false}, {"\\\\.\\E:\\", false},
      {"\\\\.\\A:", false}, {"", false},
  };
  // The handles are left open so that they can be compared with the machine's own count: two for E
  // and two for F, four in all.
  int open = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::DeviceHandle h = machine->Open(c.name);
    EXPECT_EQ(h != platform::kInvalidDevice, c.opens);
    if (h != platform::kInvalidDevice) ++open;
  }
  EXPECT_EQ(machine->Open(nullptr), platform::kInvalidDevice);
  EXPECT_EQ(machine->OpenHandles(), open);
  // opens counts attempts, including refused ones, while open_handles counts just the successful
  // ones still open: 4 and 2 for F.
  EXPECT_EQ(machine->Stats('F').opens, 4u);
  EXPECT_EQ(machine->Stats('F').open_handles, 2u);
}

TEST(EmulatedMachineTest, ClosedAndForeignHandlesAreRefused) {
  auto machine = Machine("E=drive");
  platform::DeviceHandle h = machine->Open("\\\\.\\E:");
  platform::IO_SCSI_CAPABILITIES caps{};
  uint32_t got = 0;
  // The query first has to succeed on the open handle; otherwise its refusal after Close would
  // prove nothing.
  EXPECT_TRUE(machine->Control(h, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps,
                               sizeof(caps), &got));
  machine->Close(h);
  EXPECT_EQ(machine->OpenHandles(), 0);
  EXPECT_FALSE(machine->Control(h, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps,
                                sizeof(caps), &got));
  machine->Close(h);  // twice: ignored
  int foreign = 0;
  // The address of a local variable is a non-null handle that the machine never gave out, so it
  // has to be refused for not being one of its own, not merely for being null.
  EXPECT_FALSE(machine->Control(reinterpret_cast<platform::DeviceHandle>(&foreign),
                                platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps,
                                sizeof(caps), &got));
}

// ---- The storage queries -------------------------------------------------------------------

TEST(EmulatedMachineTest, InquiryDataReplyIsReachedThroughTheFirstBusOffset) {
  auto machine = Machine("E=drive F=disk G=other H=drive:noinquirydata");
  struct Case {
    char letter;
    uint8_t type;
  };
  for (const Case& c : {Case{'E', 0x05}, Case{'F', 0x00}, Case{'G', 0x1F}}) {
    SCOPED_TRACE(c.letter);
    const std::string name = std::string("\\\\.\\") + c.letter + ":";
    platform::DeviceHandle h = machine->Open(name.c_str());
    // The filler makes bytes the machine did not write stand out, as zeros could pass for a valid
    // device type or offset.
    std::vector<uint8_t> reply(2048, 0xEE);
    uint32_t got = 0;
    ASSERT_TRUE(machine->Control(h, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, reply.data(),
                                 2048, &got));
    EXPECT_EQ(reply[0], 1);  // one bus
    // The first bus entry holds the offset of its inquiry record at byte 8 of the reply. It is
    // copied out with memcpy because the byte buffer makes no promise about alignment.
    uint32_t offset;
    std::memcpy(&offset, &reply[8], 4);
    // The record has a 12-byte header before the inquiry bytes, and 36 of those are needed. Being
    // less than got + 1 means ending at or before got. This must stop the test when it fails,
    // since the pointer below relies on it.
    ASSERT_LT(offset + 12 + 36, got + 1);
    const uint8_t* inquiry = &reply[offset + 12];
    EXPECT_EQ(inquiry[0], c.type);
    if (c.letter == 'E') {
      // From byte 8 on come 8 bytes of vendor, 16 of product and 4 of revision, each padded with
      // blanks, which makes the 28 compared here.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry) + 8, 28),
                "ZANTHOR DVD-RW ZD-8800  1.02");
    }
    EXPECT_FALSE(machine->Control(h, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0,
                                  reply.data(), 16, &got));  // too small a buffer
    machine->Close(h);
  }
  platform::DeviceHandle h = machine->Open("\\\\.\\H:");
  std::vector<uint8_t> reply(2048);
  uint32_t got = 0;
  EXPECT_FALSE(machine->Control(h, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, reply.data(),
                                2048, &got));
  // A query that the letter refuses is counted as well.
  EXPECT_EQ(machine->Stats('H').inquiry_queries, 1u);
  machine->Close(h);
}

TEST(EmulatedMachineTest, MalformedInquiryDataRepliesAreServedAsConfigured) {
  auto machine = Machine(
      "E=drive:inquirydata=nobus F=drive:inquirydata=nounit "
      "G=drive:inquirydata=badoffset");
  struct Case {
    char letter;
    uint8_t buses;
    uint8_t units;
    uint32_t offset;
  };
  // nobus reports no bus, nounit one bus without units, and badoffset one unit whose record would
  // begin at 0x10000, far outside the 2048-byte buffer. A reader of such replies has to check both
  // counts and the offset before following it.
  for (const Case& c : {Case{'E', 0, 0, 0}, Case{'F', 1, 0, 0}, Case{'G', 1, 1, 0x10000}}) {
    SCOPED_TRACE(c.letter);
    const std::string name = std::string("\\\\.\\") + c.letter + ":";
    platform::DeviceHandle h = machine->Open(name.c_str());
    std::vector<uint8_t> reply(2048);
    uint32_t got = 0;
    // The call succeeds for all three letters; just the contents are malformed, so a caller cannot
    // rely on the return value.
    ASSERT_TRUE(machine->Control(h, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, reply.data(),
                                 2048, &got));
    uint32_t offset;
    std::memcpy(&offset, &reply[8], 4);
    EXPECT_EQ(reply[0], c.buses);
    EXPECT_EQ(reply[4], c.units);
    EXPECT_EQ(offset, c.offset);
    machine->Close(h);
  }
}

TEST(EmulatedMachineTest, CapabilitiesAreTheLettersOwn) {
  auto machine = Machine("E=drive F=drive:maxxfer=0x20000,align=3 G=drive:nocaps");
  struct Case {
    char letter;
    bool answers;
    uint32_t max_transfer, alignment;
  };
  // E shows the values of a letter without options, 65536 and 1. F replaces both, and G refuses
  // the query, so its zeros are never compared.
  for (const Case& c :
       {Case{'E', true, 65536, 1}, Case{'F', true, 0x20000, 3}, Case{'G', false, 0, 0}}) {
    SCOPED_TRACE(c.letter);
    const std::string name = std::string("\\\\.\\") + c.letter + ":";
    platform::DeviceHandle h = machine->Open(name.c_str());
    platform::IO_SCSI_CAPABILITIES caps{};
    uint32_t got = 0;
    EXPECT_EQ(machine->Control(h, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps,
                               sizeof(caps), &got),
              c.answers);
    if (c.answers) {
      // The returned byte count and the record's own Length field must both be 24, since a caller
      // may check either one.
      EXPECT_EQ(got, 24u);
      EXPECT_EQ(caps.Length, 24u);
      EXPECT_EQ(caps.MaximumTransferLength, c.max_transfer);
      EXPECT_EQ(caps.AlignmentMask, c.alignment);
    }
    machine->Close(h);
  }
}

// ---- Pass-through ------------------------------------------------------------------------

transport::PassThroughBlock Block(std::vector<uint8_t> cdb, uint8_t data_in, void* data,
                                  uint32_t length, uint8_t sense_length = 32) {
  // The block starts out zeroed, so the status and sense a test reads later come from the machine
  // or from the test's own filler. The data pointer is stored, not copied, and must stay valid
  // until the request has been sent.
  transport::PassThroughBlock b{};
  b.Spt.Length = transport::kPassThroughRecordLength;
  b.Spt.TargetId = 1;
  b.Spt.CdbLength = static_cast<uint8_t>(cdb.size());
  b.Spt.SenseInfoLength = sense_length;
  b.Spt.DataIn = data_in;
  b.Spt.DataTransferLength = length;
  b.Spt.TimeOutValue = 108000;
  b.Spt.DataBuffer = data;
  b.Spt.SenseInfoOffset = transport::kPassThroughSenseOffset;
  // The length is not checked against the Cdb field; the callers here pass 6 or 12 bytes.
  std::memcpy(b.Spt.Cdb, cdb.data(), cdb.size());
  return b;
}

// The same block serves as input and output, so the status and the sense are written back into it.
// A true result means only that the request was delivered: a command the drive refuses also
// returns true, and its ScsiStatus has to be checked separately.
bool PassThrough(EmulatedMachine& machine, platform::DeviceHandle h,
                 transport::PassThroughBlock* b) {
  uint32_t got = 0;
  return machine.Control(h, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, b, sizeof(*b), b, sizeof(*b),
                         &got);
}

TEST(EmulatedMachineTest, PassThroughUsesTheCallersBufferAndReportsStatusAndSense) {
  auto machine = Machine("E=drive");
  platform::DeviceHandle h = machine->Open("\\\\.\\E:");
  uint8_t data[96];
  std::memset(data, 0, sizeof(data));
  transport::PassThroughBlock b = Block({0x12, 0, 0, 0, 0x60, 0}, 1, data, 96);
  ASSERT_TRUE(PassThrough(*machine, h, &b));
  EXPECT_EQ(b.Spt.ScsiStatus, 0);
  EXPECT_EQ(data[0], 0x05);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 32, 4), "1.02");

  // A refused command: CHECK CONDITION with as many sense bytes as were asked for.
  b = Block({0xCC, 1, 1, 0, 'X', 'X', 'X', 'X', 0, 0, 0, 0}, 0, nullptr, 0, 8);
  // The filler has to be written after Block(), which zeroes the sense buffer. With 8 sense bytes
  // asked for, bytes 0 to 7 are written and byte 8 must still hold 0xAA.
  std::memset(b.SenseBuffer, 0xAA, sizeof(b.SenseBuffer));
  ASSERT_TRUE(PassThrough(*machine, h, &b));
  EXPECT_EQ(b.Spt.ScsiStatus, 2);
  EXPECT_EQ(b.SenseBuffer[0], 0x70);
  EXPECT_EQ(b.SenseBuffer[2], 0x05);
  EXPECT_EQ(b.SenseBuffer[8], 0xAA);

  // A write goes from the caller's buffer to the drive.
  const std::vector<uint8_t> image = emulator::BuildFirmwareImage('1', '0', '5');
  b = Block({0xCC, 1, 1, 0, 'Z', 'D', '8', '8', 0, 0, 0, 0}, 0, nullptr, 0);
  ASSERT_TRUE(PassThrough(*machine, h, &b));
  // Bytes 3 to 5 hold the address, here 0x030000, and 0x8000 bytes are read from the image. The
  // cast is needed because the record has one non-const pointer for both directions; with DataIn 0
  // the buffer is the source.
  b = Block({0xCB, 1, 0, 3, 0, 0, 0, 0, 8, 0, 0, 0}, 0, const_cast<uint8_t*>(image.data()), 0x8000);
  ASSERT_TRUE(PassThrough(*machine, h, &b));
  EXPECT_EQ(b.Spt.ScsiStatus, 0);
  const std::vector<emulator::TraceEntry> trace = machine->Drive('E')->Trace();
  // The refused command is in the trace too: the inquiry, the refusal, the accepted command and
  // the write make four.
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].direction, emulator::Direction::In);
  EXPECT_EQ(trace[0].data_length, 96u);
  // Both this command and the write carry DataIn 0. The transfer length tells them apart: zero is
  // recorded as no data, 0x8000 as data going out.
  EXPECT_EQ(trace[1].direction, emulator::Direction::None);
  EXPECT_EQ(trace[3].direction, emulator::Direction::Out);
  EXPECT_EQ(trace[3].data_length, 0x8000u);
  machine->Close(h);
}

TEST(EmulatedMachineTest, MalformedPassThroughRequestsAreRefused) {
  auto machine = Machine("E=drive");
  platform::DeviceHandle h = machine->Open("\\\\.\\E:");
  // The buffer is larger than the 65537 bytes that one case asks for, so even a machine that
  // wrongly accepted that request would stay within it.
  uint8_t data[0x20000];
  struct Case {
    const char* name;
    void (*spoil)(transport::PassThroughBlock&);
  };
  // Each entry spoils a single field of a request that is otherwise valid, so the refusal can be
  // put down to that field. The sizes are one past the limit: 17 command bytes, and 65537 bytes
  // against the default maximum of 65536.
  const Case cases[] = {
      {"wrong record length", [](transport::PassThroughBlock& b) { b.Spt.Length = 40; }},
      {"no command bytes", [](transport::PassThroughBlock& b) { b.Spt.CdbLength = 0; }},
      {"too many command bytes", [](transport::PassThroughBlock& b) { b.Spt.CdbLength = 17; }},
      {"unknown direction", [](transport::PassThroughBlock& b) { b.Spt.DataIn = 3; }},
      {"above the maximum transfer",
       [](transport::PassThroughBlock& b) { b.Spt.DataTransferLength = 65537; }},
      {"data without a buffer", [](transport::PassThroughBlock& b) { b.Spt.DataBuffer = nullptr; }},
      {"sense outside the block",
       [](transport::PassThroughBlock& b) { b.Spt.SenseInfoOffset = 70; }},
      {"sense over the record", [](transport::PassThroughBlock& b) { b.Spt.SenseInfoOffset = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport::PassThroughBlock b = Block({0x12, 0, 0, 0, 0x60, 0}, 1, data, 96);
    c.spoil(b);
    EXPECT_FALSE(PassThrough(*machine, h, &b));
  }
  uint32_t got = 0;
  transport::PassThroughBlock b = Block({0x12, 0, 0, 0, 0x60, 0}, 1, data, 96);
  // The block itself is valid here; the stated length of 20 bytes is too short to hold the record.
  // The next call has the right length but an unknown control code.
  EXPECT_FALSE(machine->Control(h, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, 20, &b, 20, &got));
  EXPECT_FALSE(machine->Control(h, 0x12345, &b, sizeof(b), &b, sizeof(b), &got));
  // An empty trace shows that the requests were turned away before they reached the drive, not
  // refused by it.
  EXPECT_EQ(machine->Drive('E')->TraceSize(), 0u);
  machine->Close(h);
}

TEST(EmulatedMachineTest, PassThroughFailuresAndADisappearedDrive) {
  auto machine = Machine("E=drive:ptfail=2@1 F=drive:nopassthrough");
  platform::DeviceHandle e = machine->Open("\\\\.\\E:");
  platform::DeviceHandle f = machine->Open("\\\\.\\F:");
  auto inquiry = [&](platform::DeviceHandle h) {
    uint8_t data[96];
    transport::PassThroughBlock b = Block({0x12, 0, 0, 0, 0x60, 0}, 1, data, 96);
    return PassThrough(*machine, h, &b);
  };
  std::vector<bool> results;
  for (int i = 0; i < 4; ++i) results.push_back(inquiry(e));
  // With ptfail=2@1 the first inquiry passes, the second and third are refused and the fourth
  // passes again: the refusals are used up, not repeated.
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, true}));
  machine->FailPassThroughs('E', 1);
  EXPECT_FALSE(inquiry(e));
  EXPECT_TRUE(inquiry(e));
  EXPECT_FALSE(inquiry(f));
  // Four inquiries in the loop and two after FailPassThroughs make six, of which two and one were
  // refused. The one sent to F is not counted for E, and the counts are read before the inquiries
  // further down would add to them.
  EXPECT_EQ(machine->Stats('E').pass_throughs, 6u);
  EXPECT_EQ(machine->Stats('E').refused_pass_throughs, 3u);

  // A fault from the textual form.
  auto faulty = Machine("G=drive:fail=12@2");
  platform::DeviceHandle g = faulty->Open("\\\\.\\G:");
  uint8_t data[96];
  std::vector<uint8_t> statuses;
  for (int i = 0; i < 3; ++i) {
    transport::PassThroughBlock b = Block({0x12, 0, 0, 0, 0x60, 0}, 1, data, 96);
    // Unlike a ptfail refusal, a fault of the drive lets the request itself succeed. The second
    // inquiry therefore returns true with status 2, and the statuses are 0, 2, 0.
    ASSERT_TRUE(PassThrough(*faulty, g, &b));
    statuses.push_back(b.Spt.ScsiStatus);
  }
  EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 2, 0}));
  faulty->Close(g);

  // While the drive is away, the handle opened earlier fails and a new one cannot be had. That
  // same handle works again once the drive is back, so disappearing does not close it.
  machine->Drive('E')->Disappear();
  EXPECT_FALSE(inquiry(e));
  EXPECT_EQ(machine->Open("\\\\.\\E:"), platform::kInvalidDevice);
  machine->Drive('E')->Reappear();
  EXPECT_TRUE(inquiry(e));
  machine->Close(e);
  machine->Close(f);
}

}  // namespace
