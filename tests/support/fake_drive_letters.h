// Drive-letter devices for the simulator's tests: each letter is configured to open or
// not, to answer or refuse each storage control request, and to answer pass-through
// commands with chosen data, status and sense. Every call is logged; pass-throughs can be
// held until the test releases them. Thread-safe: the simulator's worker calls it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices.h"

namespace odflash_test {

// A standard INQUIRY reply of `length` bytes for the given peripheral byte, naming the
// target drive model at revision 1.02.
std::vector<uint8_t> InquiryReply(uint8_t peripheral = 0x05, size_t length = 36);

// A well-formed IOCTL_SCSI_GET_INQUIRY_DATA reply: one bus, one unit, its INQUIRY bytes.
std::vector<uint8_t> InquiryDataReply(const std::vector<uint8_t>& inquiry);

struct FakeLetterConfig {
  bool present = false;  // the letter's device exists
  int failOpens = 0;     // so many opens fail before the next one succeeds
  bool answersInquiryData = true;
  std::vector<uint8_t> inquiryDataReply;  // empty: InquiryDataReply(inquiry)
  bool answersCapabilities = true;
  uint32_t maxTransfer = 0x20000;
  uint32_t alignmentMask = 3;
  bool answersPassThrough = true;
  int refusePassThroughs = 0;     // so many pass-throughs are refused before one is accepted
  bool holdPassThroughs = false;  // each pass-through waits until ReleaseHeld
  uint8_t scsiStatus = 0;
  std::vector<uint8_t> inquiry = InquiryReply();
  std::vector<uint8_t> sense;     // copied into the sense buffer, as far as asked
  std::vector<uint8_t> readData;  // the data of data-in commands other than INQUIRY
};

// What one pass-through request carried, as the device saw it.
struct SeenPassThrough {
  char letter;
  int handle;
  uint16_t length;
  uint8_t pathId, targetId, lun;
  uint8_t cdbLength;
  uint8_t senseInfoLength;
  uint8_t dataIn;
  uint32_t dataTransferLength;
  uint32_t timeOutValue;
  uint32_t senseInfoOffset;
  void* dataBuffer;
  std::vector<uint8_t> data;  // the data buffer's bytes as the request brought them
  uint32_t inLength, outLength;
  std::vector<uint8_t> cdb;  // cdbLength bytes, at most 16
  std::thread::id thread;    // the thread that sent it
};

class FakeDriveLetters final : public platform::DriveLetterDevices {
 public:
  FakeDriveLetters();
  ~FakeDriveLetters() override;

  // Installs this object as the drive-letter devices for as long as it lives.
  void Install();

  // Changes a letter ('C' to 'Z'); may be called while the simulator runs.
  void Configure(char letter, const std::function<void(FakeLetterConfig&)>& change);
  void Present(char letter, uint8_t peripheral = 0x05);

  // Every call in order: "open E: #1", "open E: failed", "inquiry-data #1", "capabilities
  // #1 refused", "pass-through #1 12" (opcode in hex), "close #1".
  std::vector<std::string> Log() const;
  std::vector<SeenPassThrough> PassThroughs() const;
  void ClearLog();

  // Waits (at most `timeout_ms`) until `count` pass-throughs are being held, or until the
  // log holds `entry`.
  bool WaitUntilHeld(int count, uint32_t timeout_ms = 10000);
  bool WaitForLogEntry(const std::string& entry, uint32_t timeout_ms = 10000);
  // Lets every held pass-through return, and stops holding new ones.
  void ReleaseHeld();

  platform::DeviceHandle Open(const char* name) override;
  bool Control(platform::DeviceHandle device, uint32_t code, void* in, uint32_t in_length,
               void* out, uint32_t out_length, uint32_t* returned) override;
  void Close(platform::DeviceHandle device) override;

 private:
  struct Handle {
    int serial;
    int letter;  // index 0 for C
    bool open;
  };
  Handle* Find(platform::DeviceHandle device);
  bool PassThrough(std::unique_lock<std::mutex>& lock, Handle* handle, void* in, uint32_t in_length,
                   void* out, uint32_t out_length, uint32_t* returned);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FakeLetterConfig letters_[24];
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<std::string> log_;
  std::vector<SeenPassThrough> seen_;
  int held_ = 0;
  int releases_ = 0;
  bool installed_ = false;
};

}  // namespace odflash_test
