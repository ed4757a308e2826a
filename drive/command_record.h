// What the command layer remembers of the commands it sends, for the person who has to
// find out why a flash failed: the command, how it ended, and what the transport and the
// drive answered. The commands themselves never look at it; it is bookkeeping beside them.
//
// The record is written on the thread that sends the command (one command thread at a
// time) and read by the thread that looks at it once that command thread has handed over
// (the flash thread's final FlashStage, the end of the preparation), so it needs no lock.
// The observer runs on the command thread, inside the command: it must return quickly and
// must not send a drive command itself.
#pragma once

#include <cstdint>
#include <string>

namespace transport {
struct SRB_ExecSCSICmd;
}

namespace drive {

enum class CommandEnd : uint8_t {
  Completed,  // SRB_Status SS_COMP
  Failed,     // the transport completed or refused it with another status
  TimedOut,   // the wait ran out with the request still the transport's
  NotSent,    // never handed to the transport (see not_sent_reason)
};

enum class NotSentReason : uint8_t {
  None,
  NoTransport,       // no send entry installed
  EventFailed,       // the completion event could not be created
  EarlierStillBusy,  // an earlier request of the same command has not completed yet
  // The transport took the request but held it back until its wait ran out, and then
  // withdrew it without its having gone to the drive:
  DriveStillBusy,  // the drive had not let go of an earlier command that went unanswered
  NotTakenUp,      // nothing was ahead of it; the transport never got round to it
};

// Whether a command reached the drive, as far as the transport can tell.
enum class Delivery : uint8_t {
  Answered,      // the drive answered it, with whatever status
  NoAnswer,      // it went to the drive, which did not answer (within the wait, or before
                 // a layer in front of it gave up and answered in its stead)
  NotDelivered,  // it never reached the drive: not sent, held back, or refused on the way
};

struct CommandRecord {
  uint8_t adapter;
  uint8_t target;
  uint8_t cdb[12];
  uint8_t cdb_length;
  uint8_t flags;  // SRB_Flags: the data direction
  uint32_t data_length;
  uint32_t timeout_ms;
  // From the start to the answer; for a command whose wait ran out, to that moment, so
  // that it reads as the command's own time-out.
  uint32_t elapsed_ms;
  // A command whose wait ran out: how long the transport then took to give its request
  // back (the abort). 0 for any other.
  uint32_t abort_ms;
  CommandEnd end;
  NotSentReason not_sent_reason;
  uint8_t srb_status;
  uint8_t ha_status;
  uint8_t target_status;
  bool has_sense;  // the drive answered CHECK CONDITION with sense data in a known format
  uint8_t sense_key;
  uint8_t asc;
  uint8_t ascq;
  uint64_t started_ms;       // platform::MonotonicMs() when the command began
  uint64_t wait_ran_out_ms;  // ... when its wait ran out; 0 while it has not
};

// The last command that did not complete with SS_COMP since the start or the last clear.
// False when there is none.
bool LastFailedCommand(CommandRecord* out);
void ClearLastFailedCommand();
// The last command the layer was asked to send, however it ended. False before the first.
bool LastCommand(CommandRecord* out);

// A failed command whose sense tells that a layer in front of the drive answered for it,
// because the drive did not, counts as NoAnswer.
Delivery DeliveryOf(const CommandRecord& record);
// Whether `target_status` came back for the command (from the drive, or a layer in front
// of it answering for it); false when it is the transport's filler or there is none.
bool HasTargetStatus(const CommandRecord& record);
const char* DeliveryName(Delivery delivery);  // "answered", "no-answer", "not-delivered"

// Called for every command the layer is asked to send: `started` once the request block is
// filled, just before it goes to the transport (not for a command that is never handed to
// it; one that the transport then holds back and withdraws ends as not sent), and
// `finished` when the call returns, with how it ended. Either may be null. Observers are
// added and removed before the first command or between runs, never while one runs; up to
// kMaxCommandObservers at a time, called in the order they were added.
struct CommandObserver {
  void (*started)(const CommandRecord& record, void* context);
  void (*finished)(const CommandRecord& record, void* context);
  void* context;
};
constexpr int kMaxCommandObservers = 4;
// False when all places are taken.
bool AddCommandObserver(const CommandObserver* observer);
void RemoveCommandObserver(const CommandObserver* observer);

// The command's name, from its operation code and sub-code ("INQUIRY", "vendor write", ...).
const char* CommandName(const uint8_t* cdb, uint8_t cdb_length);
// The command bytes in hexadecimal, separated by blanks ("CB 01 00 03 ...").
std::string CdbText(const CommandRecord& record);
// One line of what the transport and the drive answered: the status values and, when
// there is sense, its key, ASC and ASCQ; or the time-out; or why it was never sent.
std::string AnswerText(const CommandRecord& record);
// One line per command, as a SCSI tool prints it: name, bytes, data length and answer.
std::string CommandLine(const CommandRecord& record);
// Plain names: "HARDWARE ERROR" for key 4, "invalid command operation code" for 20/00;
// an empty text for a code without a name here.
const char* SenseKeyName(uint8_t key);
const char* AdditionalSenseName(uint8_t asc, uint8_t ascq);

// For the command layer alone. Begin stamps the start; Started tells the observer that the
// request goes to the transport; End fills in how it ended (from `block` unless the request
// is still the transport's or was never sent, when the block is not read), keeps it when it
// failed and tells the observer.
CommandRecord BeginCommandRecord(uint8_t adapter, uint8_t target, uint8_t flags,
                                 uint32_t data_length, const uint8_t* cdb, uint8_t cdb_length,
                                 uint32_t timeout_ms);
void NoteCommandStarted(const CommandRecord& record);
// The command's wait has run out: its elapsed time ends here, and what follows until End
// is the abort's.
void NoteWaitRanOut(CommandRecord* record);
void EndCommandRecord(CommandRecord* record, const transport::SRB_ExecSCSICmd* block,
                      CommandEnd end, NotSentReason reason = NotSentReason::None);

}  // namespace drive
