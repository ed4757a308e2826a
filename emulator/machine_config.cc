// The textual form of an emulated machine (README.md, "The emulated machine"). The parser
// reads untrusted text: it never throws, allocates at most a few copies of the input,
// checks every number against its range and every text against its width before use.
#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/machine.h"

namespace emulator {
namespace {

// Reads the text once from left to right. Run takes one entry after another; an entry about a
// letter collects its kind and options in a LetterConfig and stores it only when the whole entry
// is good. The reading methods leave pos_ on the first byte they did not take. A method that finds
// a mistake records it and returns false, and callers pass that straight up, so the first mistake
// ends the parse. The text is held by reference and must outlive the parser.
class Parser {
 public:
  Parser(const std::string& text, MachineConfig* config) : text_(text), config_(config) {}

  bool Run() {
    while (SkipSeparators()) {
      if (!Entry()) return false;
    }
    return true;
  }

  std::string Error() const { return "at byte " + std::to_string(error_position_) + ": " + error_; }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The end reads as NUL, which lets callers look ahead without a test of their own. A NUL byte
  // inside the text also ends a bare value, but SkipSeparators does not skip it, so Entry then
  // refuses it as the start of an entry.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  static bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';';
  }
  static bool EndsValue(char c) { return IsSeparator(c) || c == ',' || c == '#' || c == '\0'; }

  // Skips blanks, line ends, semicolons and comments; false at the end of the text.
  bool SkipSeparators() {
    while (!AtEnd()) {
      const char c = Peek();
      if (IsSeparator(c)) {
        ++pos_;
      } else if (c == '#') {
        while (!AtEnd() && Peek() != '\n') ++pos_;
      } else {
        return true;
      }
    }
    return false;
  }

  // A mistake is told at the byte where the word it is about begins: the last name or
  // value read (Fail), an option's name (FailAt its start), or the byte at hand where a
  // separator or '=' was expected (FailHere).
  bool FailAt(size_t position, const std::string& message) {
    error_ = message;
    error_position_ = position;
    return false;
  }
  bool Fail(const std::string& message) { return FailAt(word_start_, message); }
  bool FailHere(const std::string& message) { return FailAt(pos_, message); }

  // A name: letters, digits, '-' and '_'.
  std::string Name() {
    // Folded to lower case, so "E=Drive" and "e=drive" are the same. When no name character is at
    // hand the result is an empty string without an error; the callers must refuse it.
    word_start_ = pos_;
    std::string name;
    while (!AtEnd()) {
      const char c = Peek();
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
      if (!ok) break;
      name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++pos_;
    }
    return name;
  }

  // A bare value up to the next separator, comma or comment, or a double-quoted one
  // (printable ASCII, no escapes).
  bool Value(std::string* value) {
    // This is the opening quote for a quoted value, so a mistake inside it is told there. Quotes
    // let a value hold blanks, commas and '#'. An empty value is no mistake here: the check that
    // follows for its number, text or word refuses it.
    word_start_ = pos_;
    value->clear();
    if (Peek() == '"') {
      ++pos_;
      while (!AtEnd() && Peek() != '"') {
        const unsigned char c = static_cast<unsigned char>(Peek());
        if (c < 0x20 || c > 0x7E) return Fail("quoted value holds a control or non-ASCII byte");
        value->push_back(static_cast<char>(c));
        ++pos_;
      }
      if (AtEnd()) return Fail("quoted value is not closed");
      ++pos_;
      return true;
    }
    while (!EndsValue(Peek())) {
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c < 0x21 || c > 0x7E) return Fail("value holds a control or non-ASCII byte");
      value->push_back(static_cast<char>(c));
      ++pos_;
    }
    return true;
  }

  // Takes decimal digits, or hexadecimal ones after 0x; no sign, blank or other base, so "010" is
  // 10 and "0x" alone fails. `out` is written only on success.
  static bool ParseNumber(const std::string& text, uint32_t max, uint32_t* out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      i = 2;
    }
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      v = v * base + d;
      // Tested after each digit: v fits 32 bits before the next multiplication, so the 64-bit
      // product cannot wrap however many digits follow.
      if (v > max) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }

  // May be given just a part of a value, but the mistake is still told at the value's start, since
  // Fail uses word_start_.
  bool Number(const std::string& name, const std::string& value, uint32_t max, uint32_t* out) {
    if (!ParseNumber(value, max, out)) {
      return Fail(name + " needs a number from 0 to " + std::to_string(max));
    }
    return true;
  }

  bool Text(const std::string& name, const std::string& value, size_t min, size_t max,
            std::string* out) {
    if (value.size() < min || value.size() > max) {
      return Fail(name + " needs " + std::to_string(min) + " to " + std::to_string(max) +
                  " characters");
    }
    *out = value;
    return true;
  }

  // Bounds the list one letter can gather. The message in Option spells the number out, so the two
  // change together.
  static constexpr size_t kMaxFaults = 16;

  // OP[.SUB][@N] with OP and SUB in hexadecimal, or *[@N] for any command: the N-th
  // (default first) command of that kind.
  bool FaultTrigger(const std::string& name, const std::string& value, Fault* fault) {
    const std::string usage = name + " is OP[.SUB][@N] (hexadecimal codes) or *[@N]";
    // Holds the place of '@'. For "1B.2@3" the occurrence is 3, the opcode 0x1B = 27 and the
    // sub-code 2.
    const size_t hash = value.find('@');
    const std::string kind = value.substr(0, hash);
    if (hash != std::string::npos) {
      uint32_t n = 0;
      if (!ParseNumber(value.substr(hash + 1), 1000000, &n) || n == 0) return Fail(usage);
      fault->occurrence = n;
    }
    // Leaves `match` as Fault sets it up, with no opcode or sub-code from the text.
    if (kind == "*") return true;
    const size_t dot = kind.find('.');
    uint32_t opcode = 0, sub_code = 0;
    // The codes are written without 0x, which is put in front to make ParseNumber read them as
    // hexadecimal. An empty code becomes "0x" and one written with its own prefix becomes
    // "0x0x1B", and both are refused.
    if (!ParseNumber("0x" + kind.substr(0, dot), 0xFF, &opcode)) return Fail(usage);
    fault->match.opcode = static_cast<int>(opcode);
    if (dot != std::string::npos) {
      if (!ParseNumber("0x" + kind.substr(dot + 1), 0xFF, &sub_code)) return Fail(usage);
      fault->match.sub_code = static_cast<int>(sub_code);
    }
    return true;
  }

  // A held command waits at most this long for its abort.
  static constexpr uint32_t kHoldBoundMs = 3600000;

  // K/ASC/ASCQ in hexadecimal: the sense a failed command answers with.
  bool Sense(const std::string& value, Fault* fault) {
    const std::string usage = "the sense after fail=F/ is K/ASC/ASCQ (hexadecimal)";
    // For "3/11/0" the slashes stand at 1 and 4, giving key 3, ASC 0x11 = 17 and ASCQ 0. A third
    // slash stays in the last part and makes its number fail.
    const size_t first = value.find('/');
    const size_t second = first == std::string::npos ? first : value.find('/', first + 1);
    if (second == std::string::npos) return Fail(usage);
    uint32_t key = 0, asc = 0, ascq = 0;
    if (!ParseNumber("0x" + value.substr(0, first), 0x0F, &key) ||
        !ParseNumber("0x" + value.substr(first + 1, second - first - 1), 0xFF, &asc) ||
        !ParseNumber("0x" + value.substr(second + 1), 0xFF, &ascq)) {
      return Fail(usage);
    }
    fault->sense_key = static_cast<uint8_t>(key);
    fault->asc = static_cast<uint8_t>(asc);
    fault->ascq = static_cast<uint8_t>(ascq);
    return true;
  }

  // power=mains, power=battery or power=battery:N (N the charge in percent).
  bool Power(const std::string& value) {
    platform::PowerState power;
    if (value == "mains") {
      config_->power = power;
      return true;
    }
    const std::string usage = "power is mains, battery or battery:N (N from 0 to 100)";
    if (value.compare(0, 7, "battery") != 0) return Fail(usage);
    power.on_battery = true;
    if (value.size() > 7) {
      uint32_t percent = 0;
      // For "battery:45" the digits begin at 8. "battery45" is refused for want of the colon and
      // "battery:" for its empty number.
      if (value[7] != ':' || !ParseNumber(value.substr(8), 100, &percent)) return Fail(usage);
      power.battery_percent = static_cast<int>(percent);
    }
    config_->power = power;
    return true;
  }

  bool ValidMachineName(const std::string& value) {
    if (value.empty() || value.size() > 32) return false;
    for (const char c : value) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
      if (!ok) return false;
    }
    return true;
  }

  // An entry about the machine as a whole rather than one of its letters.
  bool MachineEntry(const std::string& key, size_t entry_start) {
    bool& seen = key == "power" ? seen_power_ : seen_name_;
    if (seen) return FailAt(entry_start, key + " is given twice");
    seen = true;
    if (Peek() != '=') return FailHere("expected '=' after " + key);
    ++pos_;
    std::string value;
    if (!Value(&value)) return false;
    if (key == "power") return Power(value);
    if (!ValidMachineName(value)) {
      return Fail("name needs 1 to 32 letters, digits, '-' or '_'");
    }
    config_->name = value;
    return true;
  }

  bool Entry() {
    const size_t entry_start = pos_;
    const std::string letter_text = Name();
    if (letter_text == "power" || letter_text == "name") {
      return MachineEntry(letter_text, entry_start);
    }
    // Name has folded the case, so one range covers both: "E" arrives as 'e', becomes 'E' again
    // below and takes place 2.
    if (letter_text.size() != 1 || !(letter_text[0] >= 'c' && letter_text[0] <= 'z')) {
      return FailAt(entry_start, "an entry begins with a drive letter C to Z");
    }
    const char letter = static_cast<char>(letter_text[0] - 'a' + 'A');
    if (seen_[letter - kFirstLetter]) {
      return FailAt(entry_start, std::string("drive letter ") + letter + " is given twice");
    }
    seen_[letter - kFirstLetter] = true;
    if (Peek() != '=') return FailHere("expected '=' after the drive letter");
    ++pos_;
    const std::string kind = Name();
    // Starts with the defaults; the kind then fills in the device before the options are read,
    // because they change its fields and depend on its kind.
    LetterConfig letter_config;
    if (kind == "drive") {
      letter_config.exists = true;
      letter_config.device = DriveConfig::ForKind(DeviceKind::TargetDrive);
    } else if (kind == "disk") {
      letter_config.exists = true;
      letter_config.device = DriveConfig::ForKind(DeviceKind::HardDisk);
    } else if (kind == "other") {
      letter_config.exists = true;
      letter_config.device = DriveConfig::ForKind(DeviceKind::Other);
    } else if (kind == "none") {
      letter_config.exists = false;
    } else {
      return Fail("unknown device kind '" + kind + "' (drive, disk, other or none)");
    }
    if (Peek() == ':') {
      // The first round steps over the colon, later ones over a comma, so a colon or comma with
      // nothing after it fails in Option for want of a name.
      do {
        ++pos_;
        if (!Option(&letter_config)) return false;
      } while (Peek() == ',');
    }
    // A comma is still at hand here only when no colon came first, as in "E=drive,noopen";
    // EndsValue alone would let it through.
    if (!EndsValue(Peek()) || Peek() == ',')
      return FailHere("unexpected character after the entry");
    config_->Letter(letter) = letter_config;
    return true;
  }

  // Reads name and value before it looks at what the option is. Mistakes about the option itself
  // are told at its name, mistakes in the value at the value. An option given twice is not
  // refused: the later one overwrites the earlier, except that faults add up.
  bool Option(LetterConfig* l) {
    const size_t option_start = pos_;
    const std::string name = Name();
    if (name.empty()) return FailHere("expected an option name");
    auto fail_option = [&](const std::string& message) { return FailAt(option_start, message); };
    std::string value;
    // An '=' counts as a value even when nothing follows it: a flag refuses it, and the value's
    // own check refuses the empty text.
    const bool has_value = Peek() == '=';
    if (has_value) {
      ++pos_;
      if (!Value(&value)) return false;
    }
    DriveConfig& d = l->device;
    const bool drive = d.kind == DeviceKind::TargetDrive;
    auto flag = [&](bool* target, bool set) {
      if (has_value) return fail_option("option " + name + " takes no value");
      *target = set;
      return true;
    };
    auto needs_value = [&]() {
      if (!has_value) return fail_option("option " + name + " needs a value");
      return true;
    };
    auto drive_only = [&]() {
      if (!drive) return fail_option("option " + name + " applies to a drive only");
      return true;
    };
    // Tested before the names are compared, so an option on such a letter gets this message
    // whether its name is known or not.
    if (!l->exists) return fail_option("a letter of kind none takes no options");

    if (name == "noopen") return flag(&l->opens, false);
    if (name == "noinquirydata") {
      if (has_value) return fail_option("option noinquirydata takes no value");
      l->inquiry_data = InquiryDataReply::Refused;
      return true;
    }
    if (name == "nocaps") return flag(&l->capabilities, false);
    if (name == "nopassthrough") return flag(&l->pass_through, false);
    if (name == "openfail") return needs_value() && Number(name, value, 1000, &l->open_failures);
    if (name == "maxxfer") {
      // Up to 16 << 20 = 16777216 bytes. 0 is allowed and makes Control refuse any pass-through
      // that carries data.
      if (!needs_value() || !Number(name, value, 16u << 20, &l->max_transfer)) return false;
      return true;
    }
    if (name == "align") return needs_value() && Number(name, value, 0xFFFF, &l->alignment_mask);
    if (name == "inquirydata") {
      if (!needs_value()) return false;
      if (value == "normal")
        l->inquiry_data = InquiryDataReply::Normal;
      else if (value == "refused")
        l->inquiry_data = InquiryDataReply::Refused;
      else if (value == "nobus")
        l->inquiry_data = InquiryDataReply::NoBus;
      else if (value == "nounit")
        l->inquiry_data = InquiryDataReply::NoUnit;
      else if (value == "badoffset")
        l->inquiry_data = InquiryDataReply::BadOffset;
      else
        return Fail("inquirydata is normal, refused, nobus, nounit or badoffset");
      return true;
    }
    if (name == "ptfail") {
      if (!needs_value()) return false;
      // "3@10" refuses 3 pass-throughs once 10 have been accepted; plain "3" refuses the first 3.
      // The reset to 0 keeps an earlier ptfail's second number from staying in force.
      const size_t at = value.find('@');
      const std::string count = value.substr(0, at);
      if (!Number(name, count, 1000000, &l->pass_through_failures)) return false;
      l->pass_through_fail_after = 0;
      if (at != std::string::npos &&
          !Number(name, value.substr(at + 1), 1000000, &l->pass_through_fail_after)) {
        return false;
      }
      return true;
    }
    if (name == "type") {
      uint32_t type = 0;
      if (!needs_value() || !Number(name, value, 0xFF, &type)) return false;
      d.device_type = static_cast<uint8_t>(type);
      return true;
    }
    if (name == "vendor") return needs_value() && Text(name, value, 1, 8, &d.vendor);
    if (name == "product") return needs_value() && Text(name, value, 1, 16, &d.product);
    if (name == "rev") return needs_value() && Text(name, value, 1, 4, &d.revision);
    if (name == "delay") {
      if (!needs_value()) return false;
      if (value == "none")
        d.delays = DelayProfile::None();
      else if (value == "demo")
        d.delays = DelayProfile::Demo();
      else
        return Fail("delay is none or demo");
      return true;
    }
    if (name == "model")
      return drive_only() && needs_value() && Text(name, value, 4, 4, &d.model_code);
    if (name == "recoveryrev") {
      if (!drive_only() || !needs_value() || !Text(name, value, 1, 4, &d.recovery_revision)) {
        return false;
      }
      // Text has let 1 to 4 characters through; this narrows it to 2 to 4, with the length tested
      // before the second character is read.
      if (d.recovery_revision.size() < 2 || d.recovery_revision[1] != '-') {
        return Fail("recoveryrev has '-' as its second character");
      }
      return true;
    }
    if (name == "fail" || name == "stall" || name == "vanish" || name == "hold" || name == "late") {
      Fault fault;
      if (!needs_value()) return false;
      // Only fail carries a sense, after its first slash: "28@2/3/11/0" splits into the trigger
      // "28@2" and the sense "3/11/0". For the others the slash stays in the trigger, whose
      // numbers refuse it.
      const size_t slash = name == "fail" ? value.find('/') : std::string::npos;
      if (slash != std::string::npos && !Sense(value.substr(slash + 1), &fault)) return false;
      if (!FaultTrigger(name, value.substr(0, slash), &fault)) return false;
      fault.action = name == "fail"    ? Fault::Action::CheckCondition
                     : name == "stall" ? Fault::Action::Stall
                     : name == "hold"  ? Fault::Action::Hold
                     : name == "late"  ? Fault::Action::AnswerAfterAbort
                                       : Fault::Action::Disappear;
      if (name == "hold" || name == "late") fault.stall_ms = kHoldBoundMs;
      if (d.faults.size() >= kMaxFaults) return fail_option("at most 16 faults per letter");
      d.faults.push_back(fault);
      return true;
    }
    if (name == "medium") return drive_only() && flag(&d.medium_present, true);
    if (name == "trayopen") return drive_only() && flag(&d.tray_open, true);
    if (name == "recovery") return drive_only() && flag(&d.flash_corrupt, true);
    if (name == "busy")
      return drive_only() && needs_value() && Number(name, value, 1000000, &d.busy_polls);
    return fail_option("unknown option '" + name + "'");
  }

  const std::string& text_;
  MachineConfig* config_;
  size_t pos_ = 0;
  size_t word_start_ = 0;  // where the last name or value began
  bool seen_[kLetterCount] = {};
  bool seen_power_ = false;
  bool seen_name_ = false;
  std::string error_;
  size_t error_position_ = 0;
};

}  // namespace

bool ParseMachineConfig(const std::string& text, MachineConfig* config, std::string* error) {
  if (!config) return false;
  // Checked before anything is parsed, so the parser's work and the texts it builds stay bounded.
  if (text.size() > kMaxMachineTextLength) {
    if (error)
      *error = "the text is longer than " + std::to_string(kMaxMachineTextLength) + " bytes";
    return false;
  }
  // Parsed into a local object, so on failure the caller's `config` stays as it was. Letters the
  // text does not mention keep the defaults and do not exist.
  MachineConfig parsed;
  Parser parser(text, &parsed);
  if (!parser.Run()) {
    if (error) *error = parser.Error();
    return false;
  }
  *config = parsed;
  return true;
}

}  // namespace emulator
