// The command layer's record of its commands. Written on the command thread only; see the
// header for who may read it and when.
#include "drive/command_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "transport/aspi.h"

namespace drive {
namespace {

// Holds meaning only while g_have_last_failure is true. A later command that completes leaves it
// alone, so the failure can still be asked for after cleanup commands have gone through.
CommandRecord g_last_failure;
bool g_have_last_failure = false;
// Overwritten by each command that ends, whatever its outcome, whereas g_last_failure changes only
// when one does not complete.
CommandRecord g_latest;
bool g_have_latest = false;
// A null slot is free. The slots hold the caller's pointers, not copies, so an observer must stay
// alive until it has been removed.
const CommandObserver* g_observers[kMaxCommandObservers] = {};

// Fixed-format sense (response codes 0x70, 0x71) and descriptor format (0x72, 0x73).
void ReadSense(const transport::SRB_ExecSCSICmd& block, CommandRecord* record) {
  // The block states its own sense length; capping it at the array's size keeps the reads below
  // inside SenseArea.
  const size_t length = std::min<size_t>(block.SRB_SenseLen, transport::kSenseAreaLength);
  const uint8_t* sense = block.SenseArea;
  if (block.SRB_TargStat != transport::STATUS_CHKCOND || length < 4) return;
  // The top bit is a separate flag and not part of the response code: 0xF0 is read as 0x70, the
  // fixed format.
  const uint8_t code = sense[0] & 0x7F;
  // The fixed format has its additional codes in bytes 12 and 13, hence the 14 bytes. A shorter
  // one leaves has_sense unset rather than reporting a key with codes that were not delivered.
  if ((code == 0x70 || code == 0x71) && length >= 14) {
    record->has_sense = true;
    record->sense_key = sense[2] & 0x0F;
    record->asc = sense[12];
    record->ascq = sense[13];
  } else if (code == 0x72 || code == 0x73) {
    // Here the key and both codes sit in bytes 1 to 3, so the check for four bytes above is
    // enough.
    record->has_sense = true;
    record->sense_key = sense[1] & 0x0F;
    record->asc = sense[2];
    record->ascq = sense[3];
  }
}

const char* StatusName(uint8_t status) {
  switch (status) {
    case transport::SS_PENDING: return "pending";
    case transport::SS_COMP: return "completed";
    case transport::SS_ABORTED: return "aborted";
    case transport::SS_ERR: return "error";
    case transport::SS_INVALID_HA: return "invalid host adapter";
    case transport::SS_NO_DEVICE: return "no device";
    case transport::SS_INVALID_SRB: return "invalid request";
    case transport::SS_FAILED_INIT: return "transport not started";
  }
  return "unknown";
}

// A status without a name here gives an empty text, which makes WithName leave out the
// parentheses, so AnswerText then shows the bare hex value.
const char* TargetStatusName(uint8_t status) {
  switch (status) {
    case transport::STATUS_GOOD: return "GOOD";
    case transport::STATUS_CHKCOND: return "CHECK CONDITION";
    case transport::STATUS_BUSY: return "BUSY";
  }
  return "";
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

std::string WithName(const std::string& value, const char* name) {
  return name && name[0] ? value + " (" + name + ")" : value;
}

// Logical unit communication failure, time-out, parity or CRC error: sense that a layer
// in front of the drive (a bridge, the system's target layer) makes when it had no answer
// from the drive, which cannot report of itself that nobody hears it.
bool SenseFromLayerInFront(const CommandRecord& record) {
  // Only the first code is compared, so 08/00, 08/01 and every other qualifier count alike.
  // DeliveryOf turns this into NoAnswer although a target status did come back.
  return record.has_sense && record.asc == 0x08;
}

}  // namespace

// Opens a record that the caller later hands to EndCommandRecord. Fields not set here keep their
// initial values, and the later functions rely on that: wait_ran_out_ms at zero means that the
// wait has not run out.
CommandRecord BeginCommandRecord(uint8_t adapter, uint8_t target, uint8_t flags,
                                 uint32_t data_length, const uint8_t* cdb, uint8_t cdb_length,
                                 uint32_t timeout_ms) {
  CommandRecord record{};
  record.adapter = adapter;
  record.target = target;
  record.flags = flags;
  record.data_length = data_length;
  // The stored length is cut to the record's own array, which bounds the copy below and later the
  // loop in CdbText.
  record.cdb_length = std::min<uint8_t>(cdb_length, sizeof(record.cdb));
  if (cdb) std::memcpy(record.cdb, cdb, record.cdb_length);
  record.timeout_ms = timeout_ms;
  record.started_ms = platform::MonotonicMs();
  return record;
}

// The observers run on the calling thread, in slot order, and delay the caller for as long as they
// take. The outcome fields of the record are not filled in yet.
void NoteCommandStarted(const CommandRecord& record) {
  for (const CommandObserver* observer : g_observers) {
    if (observer && observer->started) observer->started(record, observer->context);
  }
}

// Marks the border between waiting and aborting. EndCommandRecord needs it to split the time, so
// it has to be called before that and before any abort that is to be counted as abort_ms.
void NoteWaitRanOut(CommandRecord* record) { record->wait_ran_out_ms = platform::MonotonicMs(); }

// Fills in the times and the outcome, then stores the copies, and calls the observers last, so
// that an observer asking LastCommand or LastFailedCommand already finds this command there. The
// block may be null; the status fields then keep their initial values, apart from the pending
// status set for a time-out.
void EndCommandRecord(CommandRecord* record, const transport::SRB_ExecSCSICmd* block,
                      CommandEnd end, NotSentReason reason) {
  record->end = end;
  record->not_sent_reason = reason;
  const uint64_t now = platform::MonotonicMs();
  // With a start at 1000, a wait that ran out at 31000 and an end at 31250, this gives 30000 ms
  // elapsed and 250 ms of abort. Had the command completed or failed after all, the whole 30250 ms
  // would count as elapsed.
  if (record->wait_ran_out_ms != 0 && end != CommandEnd::Completed && end != CommandEnd::Failed) {
    record->elapsed_ms = static_cast<uint32_t>(record->wait_ran_out_ms - record->started_ms);
    record->abort_ms = static_cast<uint32_t>(now - record->wait_ran_out_ms);
  } else {
    record->elapsed_ms = static_cast<uint32_t>(now - record->started_ms);
  }
  if (end == CommandEnd::TimedOut) {
    // The block is still the transport's, which may write it at this very moment.
    record->srb_status = transport::SS_PENDING;
  } else if (block && end != CommandEnd::NotSent) {
    record->srb_status = block->SRB_Status;
    record->ha_status = block->SRB_HaStat;
    record->target_status = block->SRB_TargStat;
    ReadSense(*block, record);
  }
  // Commands that were not sent or timed out count as failures too, not just those the transport
  // reported as failed.
  if (end != CommandEnd::Completed) {
    g_last_failure = *record;
    g_have_last_failure = true;
  }
  g_latest = *record;
  g_have_latest = true;
  for (const CommandObserver* observer : g_observers) {
    if (observer && observer->finished) observer->finished(*record, observer->context);
  }
}

// `out` may be null when only the yes or no matters; it is left untouched when there is no failure
// to give.
bool LastFailedCommand(CommandRecord* out) {
  if (!g_have_last_failure) return false;
  if (out) *out = g_last_failure;
  return true;
}

// Only the flag is dropped, which is enough to hide the old record. Called before a sequence, it
// makes a later LastFailedCommand speak of that sequence alone. LastCommand is not affected.
void ClearLastFailedCommand() { g_have_last_failure = false; }

bool LastCommand(CommandRecord* out) {
  if (!g_have_latest) return false;
  if (out) *out = g_latest;
  return true;
}

bool HasTargetStatus(const CommandRecord& record) {
  // A status came back only with SS_ERR and a host adapter that saw no trouble of its own;
  // on every other failure the block's target status is the transport's filler.
  return record.end == CommandEnd::Completed ||
         (record.end == CommandEnd::Failed && record.srb_status == transport::SS_ERR &&
          record.ha_status == transport::HASTAT_OK);
}

// Sorts an outcome by how far the command got. A drive that refuses a command still counts as
// Answered, since its refusal shows that it received it.
Delivery DeliveryOf(const CommandRecord& record) {
  switch (record.end) {
    case CommandEnd::Completed: return Delivery::Answered;
    case CommandEnd::TimedOut: return Delivery::NoAnswer;
    case CommandEnd::NotSent: return Delivery::NotDelivered;
    case CommandEnd::Failed: break;
  }
  // The target status has to be tested before the sense. A failure with SS_ERR, an untroubled host
  // adapter and sense 5/24/00 is Answered; the same with 08/01 is NoAnswer; one with SS_NO_DEVICE
  // stops here as NotDelivered.
  if (!HasTargetStatus(record)) return Delivery::NotDelivered;
  return SenseFromLayerInFront(record) ? Delivery::NoAnswer : Delivery::Answered;
}

const char* DeliveryName(Delivery delivery) {
  switch (delivery) {
    case Delivery::Answered: return "answered";
    case Delivery::NoAnswer: return "no-answer";
    case Delivery::NotDelivered: return "not-delivered";
  }
  return "";
}

// Takes the first free slot and returns false when none is left. Duplicates are not looked for: an
// observer added twice is called twice for each event.
bool AddCommandObserver(const CommandObserver* observer) {
  for (const CommandObserver*& place : g_observers) {
    if (place == nullptr) {
      place = observer;
      return true;
    }
  }
  return false;
}

// Clears every slot that holds the observer, so one call also undoes a double registration. The
// other observers keep their places, and an unknown pointer changes nothing.
void RemoveCommandObserver(const CommandObserver* observer) {
  for (const CommandObserver*& place : g_observers) {
    if (place == observer) place = nullptr;
  }
}

const char* CommandName(const uint8_t* cdb, uint8_t cdb_length) {
  if (!cdb || cdb_length == 0) return "no command";
  // A one-byte command has no second byte to read; zero then leads to the general name of its
  // group.
  const uint8_t sub = cdb_length > 1 ? cdb[1] : 0;
  switch (cdb[0]) {
    case 0x12: return "INQUIRY";
    case 0x1B: return "START STOP UNIT";
    case 0x4A: return "GET EVENT STATUS NOTIFICATION";
    case 0xCB:
      if (sub == 1) return "vendor write";
      if (sub == 4) return "vendor commit (erase)";
      if (sub == 2) return "vendor commit (program)";
      return "vendor commit";
    case 0xCC:
      if (sub == 4) return "vendor checksum";
      // The third byte decides between entering and leaving, so it is read only if present: CC 01
      // 01 enters download mode, CC 01 00 leaves it, and a bare CC 01 is just "vendor mode".
      if (sub == 1 && cdb_length > 2) {
        return cdb[2] == 1 ? "vendor mode (enter download mode)"
                           : "vendor mode (leave download mode)";
      }
      return "vendor mode";
  }
  return "SCSI command";
}

std::string CdbText(const CommandRecord& record) {
  std::string text;
  for (uint8_t i = 0; i < record.cdb_length; ++i) {
    if (i) text += ' ';
    text += Hex2(record.cdb[i]);
  }
  return text;
}

// Commands that were not sent or timed out return early with a sentence of their own, because they
// have no transport result to show. Completed and failed ones go on to the status text, which
// grows with what the record holds.
std::string AnswerText(const CommandRecord& record) {
  switch (record.end) {
    case CommandEnd::NotSent:
      switch (record.not_sent_reason) {
        case NotSentReason::NoTransport: return "not sent: no transport is installed";
        case NotSentReason::EventFailed:
          return "not sent: the completion event could not be created";
        case NotSentReason::EarlierStillBusy:
          return "not sent: an earlier request of this command has not completed";
        case NotSentReason::DriveStillBusy:
          return "not sent: the drive was still busy with an earlier command that had not "
                 "answered when the wait of " +
                 std::to_string(record.timeout_ms) + " ms ran out";
        case NotSentReason::NotTakenUp:
          return "not sent: the transport had not taken it up when the wait of " +
                 std::to_string(record.timeout_ms) + " ms ran out";
        case NotSentReason::None: break;
      }
      return "not sent";
    case CommandEnd::TimedOut: {
      char text[96];
      std::snprintf(text, sizeof text, "no answer: the wait of %u ms ran out",
                    static_cast<unsigned>(record.timeout_ms));
      return text;
    }
    case CommandEnd::Completed:
    case CommandEnd::Failed: break;
  }
  std::string text = "SRB_Status " +
                     WithName("0x" + Hex2(record.srb_status), StatusName(record.srb_status)) +
                     ", host adapter status 0x" + Hex2(record.ha_status);
  // Without this test the text would show the transport's filler as if the drive had reported it.
  if (HasTargetStatus(record)) {
    text += ", target status " +
            WithName("0x" + Hex2(record.target_status), TargetStatusName(record.target_status));
  }
  if (record.has_sense) {
    char sense[64];
    std::snprintf(sense, sizeof sense, ", sense %X/%02X/%02X", record.sense_key, record.asc,
                  record.ascq);
    text += sense;
    const char* key = SenseKeyName(record.sense_key);
    const char* additional = AdditionalSenseName(record.asc, record.ascq);
    // Either name may be empty. Sense 5/24/00 gives "(ILLEGAL REQUEST: invalid field in CDB)", a
    // key alone appears without the colon, and with neither name the parentheses are dropped.
    if (key[0] || additional[0]) {
      text += " (";
      text += key;
      if (key[0] && additional[0]) text += ": ";
      text += additional;
      text += ")";
    }
    if (SenseFromLayerInFront(record)) {
      text += ": made by the layer in front of the drive, which had no answer from it";
    }
  } else if (record.end == CommandEnd::Failed && record.srb_status == transport::SS_ABORTED &&
             record.ha_status == transport::HASTAT_TIMEOUT) {
    // The simulator's answer when the pass-through itself failed: the device went away or
    // refused the request without a SCSI status.
    text += ": the request did not reach the drive (the device is gone or stopped answering)";
  } else if (record.end == CommandEnd::Failed && record.srb_status == transport::SS_NO_DEVICE) {
    text += ": no device at this address";
  }
  return text;
}

// Builds the one-line account of an ended command, for instance "[0:1] INQUIRY: CDB 12 00 00 00 24
// 00, 36 bytes in; " followed by the answer and the time taken.
std::string CommandLine(const CommandRecord& record) {
  char head[64];
  std::snprintf(head, sizeof head, "[%u:%u] ", record.adapter, record.target);
  std::string line = head;
  line += CommandName(record.cdb, record.cdb_length);
  line += ": CDB " + CdbText(record);
  if (record.data_length) {
    const char* direction = (record.flags & transport::SRB_DIR_OUT)  ? "out"
                            : (record.flags & transport::SRB_DIR_IN) ? "in"
                                                                     : "";
    line += ", " + std::to_string(record.data_length) + " bytes " + direction;
  } else {
    line += ", no data";
  }
  line += "; " + AnswerText(record);
  line += "; " + std::to_string(record.elapsed_ms) + " ms";
  // The same condition under which EndCommandRecord sets abort_ms; in the other cases that field
  // was not measured.
  if (record.wait_ran_out_ms != 0 && record.end != CommandEnd::Completed &&
      record.end != CommandEnd::Failed) {
    line += ", then " + std::to_string(record.abort_ms) + " ms to abort it";
  }
  return line;
}

const char* SenseKeyName(uint8_t key) {
  static const char* const kNames[16] = {"NO SENSE",
                                         "RECOVERED ERROR",
                                         "NOT READY",
                                         "MEDIUM ERROR",
                                         "HARDWARE ERROR",
                                         "ILLEGAL REQUEST",
                                         "UNIT ATTENTION",
                                         "DATA PROTECT",
                                         "BLANK CHECK",
                                         "VENDOR SPECIFIC",
                                         "COPY ABORTED",
                                         "ABORTED COMMAND",
                                         "",
                                         "VOLUME OVERFLOW",
                                         "MISCOMPARE",
                                         ""};
  // The mask keeps the index within the 16 names whatever the caller passes. Keys 12 and 15 give
  // an empty text, which AnswerText leaves out.
  return kNames[key & 0x0F];
}

// Both codes must match an entry: 3A/00 is "medium not present", while 3A/01 gives an empty text,
// and AnswerText then shows the numbers without this name.
const char* AdditionalSenseName(uint8_t asc, uint8_t ascq) {
  struct Entry {
    uint8_t asc;
    uint8_t ascq;
    const char* name;
  };
  static const Entry kNames[] = {
      {0x04, 0x00, "logical unit not ready"},
      {0x04, 0x01, "logical unit becoming ready"},
      {0x08, 0x00, "logical unit communication failure"},
      {0x08, 0x01, "logical unit communication time-out"},
      {0x1A, 0x00, "parameter list length error"},
      {0x20, 0x00, "invalid command operation code"},
      {0x21, 0x00, "logical block address out of range"},
      {0x24, 0x00, "invalid field in CDB"},
      {0x26, 0x00, "invalid field in parameter list"},
      {0x28, 0x00, "medium may have changed"},
      {0x29, 0x00, "power on, reset or bus device reset"},
      {0x2C, 0x00, "command sequence error"},
      {0x3A, 0x00, "medium not present"},
      {0x44, 0x00, "internal target failure"},
  };
  for (const Entry& entry : kNames) {
    if (entry.asc == asc && entry.ascq == ascq) return entry.name;
  }
  return "";
}

}  // namespace drive
