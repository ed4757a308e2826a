/*
 * Turns requests for flash safety into text events in one guarded list and answers later questions
 * by reading that list back. Writers append under lock_; readers walk the copy that Record
 * returns, so they never hold the lock while they work. The event strings tie both sides together:
 * a changed "hold" or "in use " must change in the readers too.
 */
#include "emulator/machine_safety.h"

#include <cstdio>

namespace emulator {
namespace {

// The letter of "\\.\E:" in upper case, or 0.
char LetterOf(const char* device) {
  if (!device) return 0;
  const std::string name(device);
  // Exactly six characters pass: "\\.\e:" gives 'E', while "E:" or a name with a trailing
  // backslash gives 0, as do the letters A and B.
  if (name.size() != 6 || name.compare(0, 4, "\\\\.\\") != 0 || name[5] != ':') return 0;
  char letter = name[4];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter >= 'C' && letter <= 'Z' ? letter : 0;
}

}  // namespace

EmulatedFlashSafety::EmulatedFlashSafety(const EmulatedMachine& machine)
    : machine_name_(machine.Name()), power_(machine.Power()) {}

void EmulatedFlashSafety::Append(const std::string& event) {
  platform::ScopedCriticalSection guard(lock_);
  record_.push_back(event);
}

void EmulatedFlashSafety::HoldMachineAwake() { Append("hold"); }
void EmulatedFlashSafety::ReleaseMachine() { Append("release"); }
void EmulatedFlashSafety::Note(const std::string& event) { Append(event); }

bool EmulatedFlashSafety::LockDevice(const char* device) {
  const char letter = LetterOf(device);
  // A name without a usable letter is granted with no lock taken and nothing recorded.
  if (letter == 0) return true;
  const std::string drive = std::string(1, letter) + ":";
  bool held = true;
  if (!machine_name_.empty()) {
    held = platform::TakeNamedLock(("emulated-" + machine_name_ + "-" + letter).c_str());
  }
  bool first_refusal = false;
  {
    platform::ScopedCriticalSection guard(lock_);
    const std::string event = (held ? "lock " : "in use ") + drive;
    if (!held) {
      first_refusal = true;
      // The search must come before the push below, or the event would find itself and no refusal
      // would count as the first. Repeated refusals of one drive are recorded but print only once.
      for (const std::string& seen : record_) first_refusal &= seen != event;
    }
    record_.push_back(event);
  }
  if (first_refusal) {
    std::fprintf(stderr,
                 "odflash: emulated drive %s is in use by another program on machine %s; "
                 "that drive is left out\n",
                 drive.c_str(), machine_name_.c_str());
    std::fflush(stderr);
  }
  return held;
}

std::vector<std::string> EmulatedFlashSafety::DevicesInUse() {
  std::vector<std::string> in_use;
  for (const std::string& event : Record()) {
    if (event.compare(0, 7, "in use ") != 0) continue;
    const std::string drive = event.substr(7);
    bool seen = false;
    for (const std::string& known : in_use) seen |= known == drive;
    if (!seen) in_use.push_back(drive);
  }
  return in_use;
}

platform::PowerState EmulatedFlashSafety::ReadPowerState() {
  Append("power");
  return power_;
}

std::vector<std::string> EmulatedFlashSafety::Record() const {
  platform::ScopedCriticalSection guard(lock_);
  return record_;
}

int EmulatedFlashSafety::Holds() const {
  int count = 0;
  for (const std::string& event : Record()) count += event == "hold";
  return count;
}

std::string EmulatedFlashSafety::Report() const {
  int holds = 0, releases = 0;
  bool held = false, held_at_restart = false;
  for (const std::string& event : Record()) {
    if (event == "hold") ++holds, held = true;
    if (event == "release") ++releases, held = false;
    if (event == "restart" && held) held_at_restart = true;
  }
  // No hold at all passes too, with 0 and 0. The order hold, restart, release balances at 1 and 1
  // but is still reported, because the flag was set while the hold stood.
  if (holds == releases && holds <= 1 && !held_at_restart) return std::string();
  return "The emulated machine's hold for the flash went wrong: taken " + std::to_string(holds) +
         " time(s), released " + std::to_string(releases) + " time(s)" +
         (held_at_restart ? ", still held when the restart was asked for" : "") + ".\n";
}

}  // namespace emulator
