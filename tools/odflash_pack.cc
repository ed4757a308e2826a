// odflash-pack: builds the updater that ships a firmware image, and tells whether a file
// carries a container the updater accepts.
//
//   odflash-pack build --updater PROGRAM --image FIRMWARE.bin [--suffix XY | --short-trailer]
//                      [--repack] [--force] -o OUTPUT
//   odflash-pack inspect FILE
//   odflash-pack demo-image --version ABC [--force] -o FILE
//   odflash-pack --version
//
// A container is the image (0x1C0000 bytes, signature 0xB4, three version characters)
// followed by a trailer: the checksum (sum of the image's big-endian 16-bit words modulo
// 0x10000, high byte first), the four-character model code and, in the 8-byte form, two
// revision characters that replace places 3 and 4 of the revision pattern. The updater
// reads it from the end of its own file.
//
// The packer is as careful with files as the updater is with drives: every input is looked
// at before it is read (tools/pack_files.h), the output is written whole or not at all (by
// the programs' one file writer, platform/file_writer.h) and
// never over an input or anything but a regular file, and inspect fails a file whose image
// no longer matches its stored checksum.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/model.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "firmware/synthetic_image.h"
#include "platform/file_writer.h"
#include "tools/pack_files.h"
#include "tools/program_kind.h"

#ifndef ODFLASH_VERSION
#define ODFLASH_VERSION "unknown"
#endif

namespace {

using pack::Bytes;

// An updater program is a few MiB; anything this large is not one, and is refused before
// it is read into memory.
constexpr int64_t kMaxUpdaterSize = int64_t{64} << 20;
// Enough of a program's start for its executable header (a PE header follows the DOS stub).
constexpr int64_t kProgramHeaderSpan = 64 * 1024;
// The part of a file that the loader looks at: the image and the longer trailer.
constexpr int64_t kContainerSpan = int64_t{common::kImageLength} + firmware::kLongTrailerLength;

const char kMainHelp[] =
    "usage: odflash-pack COMMAND [OPTIONS]\n"
    "\n"
    "Builds an odflash updater that carries a firmware image, and inspects such files.\n"
    "\n"
    "commands:\n"
    "  build       append an image and its trailer to a copy of the updater program\n"
    "  inspect     tell whether a file carries a container the updater accepts\n"
    "  demo-image  write a synthetic firmware image for demonstrations and tests\n"
    "\n"
    "Run 'odflash-pack COMMAND --help' for the options of a command,\n"
    "'odflash-pack --version' for the packer's version.\n";

const char kBuildHelp[] =
    "usage: odflash-pack build --updater PROGRAM --image FIRMWARE.bin\n"
    "                          [--suffix XY | --short-trailer] [--repack] [--force]\n"
    "                          -o OUTPUT\n"
    "\n"
    "Copies PROGRAM to OUTPUT and appends the image and the trailer: the image's checksum\n"
    "(the sum of its big-endian 16-bit words modulo 0x10000, high byte first), the model\n"
    "code ZD88 and, unless --short-trailer is given, a two-character revision suffix.\n"
    "\n"
    "  --updater PROGRAM   the updater program (odflash or odflash.exe: an ELF or PE\n"
    "                      executable), at most 64 MiB\n"
    "  --image FILE        the firmware image: exactly 1835008 (0x1C0000) bytes, first\n"
    "                      byte 0xB4, then the three version characters\n"
    "  --suffix XY         revision characters that drives must show in places 3 and 4 of\n"
    "                      their revision; '?' leaves a place open (default: \"??\")\n"
    "  --short-trailer     write the 6-byte trailer without a suffix\n"
    "  --repack            PROGRAM already carries a container: cut it off and pack the\n"
    "                      new image in its place (without it, such a PROGRAM is refused)\n"
    "  --force             replace a symbolic link at OUTPUT by the new file (the link's\n"
    "                      target is never written)\n"
    "  -o, --output FILE   the file to write; written whole or not at all\n"
    "\n"
    "Inputs must be regular files. OUTPUT must be new or a regular file, and never one of\n"
    "the inputs under any name; a directory, a device or a FIFO there is refused.\n";

const char kInspectHelp[] =
    "usage: odflash-pack inspect FILE\n"
    "\n"
    "Tells whether FILE carries a firmware container that the updater accepts, with the\n"
    "trailer form, what stands in front of the image (a Linux or a Windows program), the\n"
    "model code, the update version as the updater shows it, the revision pattern after the\n"
    "suffix is merged, and whether the stored checksum matches the image. A file that is\n"
    "only an image and its trailer is refused: no updater can be started from it.\n"
    "Exit status 0 when the updater would load the file and its stored checksum matches the\n"
    "image, 1 otherwise: with a wrong checksum the drive refuses the flash, but only after\n"
    "the whole image has been written.\n";

const char kDemoHelp[] =
    "usage: odflash-pack demo-image --version ABC [--force] -o FILE\n"
    "\n"
    "Writes a synthetic firmware image of 1835008 bytes: the signature 0xB4, the three\n"
    "version characters ABC (printable ASCII; 1 0 5 gives the update version 1.05), then\n"
    "bytes from a fixed generator, so that the same version always gives the same file:\n"
    "x starts at 0x0DF1A5E0 xor (A << 16 | B << 8 | C); for each byte x = x * 1664525 +\n"
    "1013904223 (mod 2^32) and the byte is the top 8 bits of x. It holds no firmware.\n"
    "\n"
    "  --version ABC       the three version characters\n"
    "  --force             replace a symbolic link at FILE by the new file\n"
    "  -o, --output FILE   the file to write; the same rules as for build's OUTPUT\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "odflash-pack: %s\n", message.c_str());
  return 1;
}

std::string Hex(unsigned long long value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
  return text;
}

// Bytes of a file's text fields, with anything unprintable written as \xNN.
std::string Printable(const char* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

bool IsPrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// ---- Arguments -------------------------------------------------------------------------

struct Options {
  std::map<std::string, std::string> values;  // by long name
  std::vector<std::string> positional;
  bool help = false;
};

// `takes_value` names the options with a value; every other "--name" is a flag.
bool ParseOptions(int argc, char** argv, const std::map<std::string, bool>& known, Options* out,
                  std::string* error) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    if (arg == "-o") arg = "--output";
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      out->positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2), value;
    bool has_value = false;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const auto it = known.find(name);
    if (it == known.end()) {
      *error = "unknown option --" + name;
      return false;
    }
    if (it->second && !has_value) {
      if (i + 1 >= argc) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!it->second && has_value) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    if (out->values.count(name)) {
      *error = "option --" + name + " given twice";
      return false;
    }
    out->values[name] = value;
  }
  return true;
}

// ---- The output ---------------------------------------------------------------------------

platform::FileWrite OutputFor(const std::string& path, bool force) {
  platform::FileWrite write;
  write.path = path;
  write.replace_symbolic_link = force;
  return write;
}

// A link at the output is the one refusal that an option of ours lifts.
std::string WithLinkHint(const platform::FileWrite& output, const std::string& problem) {
  if (output.replace_symbolic_link || !pack::IsSymbolicLink(output.path)) return problem;
  return problem + "; give --force to replace the link itself";
}

bool WriteOutput(const platform::FileWrite& output, const std::vector<const Bytes*>& pieces,
                 std::string* error) {
  std::vector<std::string_view> views;
  for (const Bytes* piece : pieces) {
    views.emplace_back(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
  if (platform::WriteFileSafely(output, views, error) == platform::WriteResult::Written) {
    return true;
  }
  *error = WithLinkHint(output, *error);
  return false;
}

// ---- The container in a file ------------------------------------------------------------

// Whether `image` is an image the updater accepts, else false with `error` saying why.
bool ImageAccepted(const Bytes& image, std::string* error) {
  if (image.size() != common::kImageLength) {
    *error = "the image is " + std::to_string(image.size()) + " bytes; it must be exactly " +
             std::to_string(common::kImageLength) + " (0x1C0000)";
    return false;
  }
  if (image[0] != common::kImageSignature) {
    *error = "the image begins with " + Hex(image[0], 2) + ", not with the signature byte 0xB4";
    return false;
  }
  return true;
}

// Where the container carried by the first `length` bytes of `file` begins, or -1: a
// trailer with our model code, looked for in the loader's order, with room for an image
// in front of it. The signature is not asked for: a damaged container is still one.
int64_t ContainerStart(const Bytes& file, int64_t length) {
  if (length < firmware::kMinimumContainerFileSize) return -1;
  const int64_t trailer = firmware::TrailerLengthBefore(file.data() + length);
  if (trailer == 0) return -1;
  const int64_t start = length - trailer - static_cast<int64_t>(common::kImageLength);
  return start >= 0 ? start : -1;
}

// ---- build -------------------------------------------------------------------------------

struct Verdict {
  bool loads = false;
  std::string reason;  // why not, when it does not load
  int trailer_length = 0;
  int64_t image_offset = 0;
  char model_code[5] = {};
  char suffix[3] = {};
  pack::ProgramKind in_front = pack::ProgramKind::None;  // what stands before the image
};

// Both inputs are opened and checked, and the output too, before a byte is read.
int RunBuild(const std::string& updater_path, const std::string& image_path,
             const std::string& output_path, const std::string& suffix, bool short_trailer,
             bool repack, bool force) {
  std::string error;
  pack::Input updater_file, image_file;
  if (!pack::OpenInput(updater_path, "the updater", &updater_file, &error)) return Fail(error);
  struct Closer {
    pack::Input* a;
    pack::Input* b;
    ~Closer() {
      pack::CloseInput(a);
      pack::CloseInput(b);
    }
  } closer{&updater_file, &image_file};
  if (updater_file.st.st_size > kMaxUpdaterSize) {
    return Fail(updater_path + ": is " + std::to_string(updater_file.st.st_size) +
                " bytes; an updater program is at most 64 MiB (" + std::to_string(kMaxUpdaterSize) +
                " bytes)");
  }
  if (!pack::OpenInput(image_path, "the image", &image_file, &error)) return Fail(error);
  if (image_file.st.st_size != static_cast<off_t>(common::kImageLength)) {
    return Fail(image_path + ": the image is " + std::to_string(image_file.st.st_size) +
                " bytes; it must be exactly " + std::to_string(common::kImageLength) +
                " (0x1C0000)");
  }
  platform::FileWrite output = OutputFor(output_path, force);
  // An updater stays executable; it never passes on set-id bits (the file writer gives
  // none) or lets everyone write into it.
  output.permissions = (0666 | (static_cast<uint32_t>(updater_file.st.st_mode) & 0111)) & ~0002u;
  output.inputs = {pack::AsWriteInput(updater_file), pack::AsWriteInput(image_file)};
  if (std::string refusal; !platform::TargetReplaceable(output, &refusal)) {
    return Fail(WithLinkHint(output, refusal));
  }

  Bytes updater, image;
  if (!pack::ReadInput(updater_file, &updater, &error)) return Fail(error);
  // A container already carried would sit in front of the new one, and the loader would
  // never see it; refused, or with --repack cut off (every one, should it carry several).
  int64_t program_length = static_cast<int64_t>(updater.size());
  const int64_t carried = ContainerStart(updater, program_length);
  if (carried >= 0 && !repack) {
    return Fail(updater_path + ": already carries a firmware container (its image at offset " +
                Hex(static_cast<unsigned long long>(carried), 0) +
                "); give --repack to cut it off and pack the new image in its place");
  }
  for (int64_t start = carried; start >= 0; start = ContainerStart(updater, program_length)) {
    program_length = start;
  }
  const bool repacked = program_length != static_cast<int64_t>(updater.size());
  updater.resize(static_cast<size_t>(program_length));
  // Whatever else is packed, the result would be no updater: nothing could run it.
  switch (pack::KindOfProgram(updater.data(), updater.size())) {
    case pack::ProgramKind::None:
      return Fail(updater_path +
                  (repacked ? ": holds only a firmware container, with no program in front of it"
                            : ": is empty") +
                  "; --updater takes the odflash or odflash.exe program");
    case pack::ProgramKind::Unknown:
      return Fail(updater_path +
                  ": is not an updater program (neither an ELF nor a PE executable); "
                  "--updater takes the odflash or odflash.exe program");
    case pack::ProgramKind::Linux:
    case pack::ProgramKind::Windows: break;
  }

  if (!pack::ReadInput(image_file, &image, &error)) return Fail(error);
  if (std::string refusal; !ImageAccepted(image, &refusal)) {
    return Fail(image_path + ": " + refusal);
  }

  const uint16_t checksum = firmware::ComputeImageChecksum(image.data(), common::kImageLength);
  const Bytes trailer = firmware::BuildTrailer(checksum, short_trailer ? nullptr : suffix.data());

  if (!WriteOutput(output, {&updater, &image, &trailer}, &error)) return Fail(error);
  std::printf("%s: updater %s%s with image %s (%s trailer), checksum %s\n", output_path.c_str(),
              updater_path.c_str(), repacked ? " (its carried container replaced)" : "",
              image_path.c_str(), short_trailer ? "6-byte" : "8-byte", Hex(checksum, 4).c_str());
  return 0;
}

int CommandBuild(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv,
                    {{"updater", true},
                     {"image", true},
                     {"suffix", true},
                     {"short-trailer", false},
                     {"repack", false},
                     {"force", false},
                     {"output", true}},
                    &options, &error)) {
    return Fail("build: " + error + " (see odflash-pack build --help)");
  }
  if (options.help) {
    std::fputs(kBuildHelp, stdout);
    return 0;
  }
  if (!options.positional.empty())
    return Fail("build: unexpected argument " + options.positional[0]);
  for (const char* required : {"updater", "image", "output"}) {
    if (!options.values.count(required)) {
      return Fail(std::string("build: --") + required +
                  " is required (see odflash-pack build --help)");
    }
  }
  const bool short_trailer = options.values.count("short-trailer") > 0;
  if (short_trailer && options.values.count("suffix")) {
    return Fail("build: --suffix and --short-trailer exclude each other");
  }
  const std::string suffix = options.values.count("suffix") ? options.values["suffix"] : "??";
  if (!short_trailer && (suffix.size() != 2 || !IsPrintableAscii(suffix))) {
    return Fail("build: the suffix \"" + Printable(suffix.data(), suffix.size()) +
                "\" is not two printable ASCII characters");
  }
  return RunBuild(options.values["updater"], options.values["image"], options.values["output"],
                  suffix, short_trailer, options.values.count("repack") > 0,
                  options.values.count("force") > 0);
}

// ---- inspect -----------------------------------------------------------------------------

// The same tests as the updater's loader, in the same order, keeping the reason of the
// first that fails. The loader itself gives the verdict; this only explains it. Only the
// end of the file is read, as the loader reads only that.
Verdict Diagnose(const pack::Input& input) {
  Verdict v;
  const int64_t size = static_cast<int64_t>(input.st.st_size);
  if (size < firmware::kMinimumContainerFileSize) {
    v.reason = "too short: " + std::to_string(size) + " bytes; a container needs at least " +
               std::to_string(firmware::kMinimumContainerFileSize);
    return v;
  }
  Bytes tail;
  std::string error;
  if (!pack::ReadInputTail(input, kContainerSpan, &tail, &error)) {
    v.reason = error.substr(input.path.size() + 2);  // the caller names the file
    return v;
  }
  const int64_t base = size - static_cast<int64_t>(tail.size());  // file offset of tail[0]
  auto at = [&](int64_t offset) { return tail.data() + (offset - base); };
  auto model_at = [&](int64_t offset) {
    return std::string(reinterpret_cast<const char*>(at(offset)), 4);
  };
  const std::string model(common::ModelCode, 4);
  v.trailer_length = firmware::TrailerLengthBefore(at(size));
  if (v.trailer_length == firmware::kLongTrailerLength) {
    v.suffix[0] = static_cast<char>(*at(size - 2));
    v.suffix[1] = static_cast<char>(*at(size - 1));
  } else if (v.trailer_length == 0) {
    const std::string a = model_at(size - 4), b = model_at(size - 6);
    v.reason = "no trailer with the model code " + model + " (the 6-byte form would hold \"" +
               Printable(a.data(), 4) + "\", the 8-byte form \"" + Printable(b.data(), 4) + "\")";
    return v;
  }
  std::memcpy(v.model_code, common::ModelCode, 4);
  v.image_offset = size - v.trailer_length - static_cast<int64_t>(common::kImageLength);
  if (v.image_offset < 0) {
    v.reason = "the image does not fit in front of the " + std::to_string(v.trailer_length) +
               "-byte trailer (" + std::to_string(size) + " bytes in all)";
    return v;
  }
  if (*at(v.image_offset) != common::kImageSignature) {
    v.reason = "the image at offset " + Hex(static_cast<unsigned long long>(v.image_offset), 0) +
               " begins with " + Hex(*at(v.image_offset), 2) + ", not with the signature byte 0xB4";
    return v;
  }
  // The program in front is told by its header, which is at its start.
  Bytes head;
  if (v.image_offset > 0 &&
      !pack::ReadInputHead(input, std::min<int64_t>(v.image_offset, kProgramHeaderSpan), &head,
                           &error)) {
    v.reason = error.substr(input.path.size() + 2);
    return v;
  }
  v.in_front = pack::KindOfProgram(head.data(), head.size());
  v.loads = true;
  return v;
}

int RunInspect(const std::string& path) {
  pack::Input input;
  std::string error;
  // What is not a regular file is refused by what it is; the loader is not asked, as its
  // open could wait on a FIFO.
  if (!pack::OpenInput(path, "the file", &input, &error)) {
    std::printf("%s: refused: %s\n", path.c_str(), error.substr(path.size() + 2).c_str());
    return 1;
  }
  const Verdict v = Diagnose(input);
  pack::CloseInput(&input);

  // The verdict is the updater's own loader, run on the same file.
  static uint8_t buffer[common::kImageLength];
  common::Image = {};
  common::Image.ImageBuffer = buffer;
  drive::InitRevisionPattern();
  const bool loads = firmware::ReadFirmwareContainer(path.c_str());

  if (!loads) {
    std::printf("%s: refused: %s\n", path.c_str(),
                v.loads ? "the image cannot be read whole" : v.reason.c_str());
    return 1;
  }
  if (v.loads && v.in_front == pack::ProgramKind::None) {
    // The updater's loader reads such a file, but no updater could be started from it.
    std::printf(
        "%s: refused: only a firmware image and its trailer, with no program in front of "
        "it: not an updater\n",
        path.c_str());
    return 1;
  }
  if (!v.loads) {
    // Both read the same bytes by the same rules; a difference is a fault of this tool.
    std::fprintf(stderr, "odflash-pack: %s: the loader accepts what inspect refused (%s)\n",
                 path.c_str(), v.reason.c_str());
  }
  char pattern[5];
  drive::RevisionPatternText(pattern);
  const uint16_t stored =
      static_cast<uint16_t>(common::Image.ImageChecksum[0] << 8 | common::Image.ImageChecksum[1]);
  const uint16_t computed = firmware::ComputeImageChecksum(buffer, common::kImageLength);
  const bool matches = firmware::CarriedImageMatchesChecksum();

  if (matches) {
    std::printf("%s: accepted\n", path.c_str());
  } else {
    std::printf(
        "%s: damaged: the updater loads it, but the stored checksum does not match the "
        "image, so the drive would refuse the flash after the whole image was written\n",
        path.c_str());
  }
  if (v.trailer_length == 8) {
    std::printf("  trailer:          8 bytes, revision suffix \"%s\"\n",
                Printable(v.suffix, 2).c_str());
  } else {
    std::printf("  trailer:          6 bytes, no revision suffix\n");
  }
  std::printf("  image offset:     %s\n",
              Hex(static_cast<unsigned long long>(v.image_offset), 0).c_str());
  std::printf("  in front of it:   %s\n", pack::ProgramKindText(v.in_front));
  std::printf("  model code:       %s\n", Printable(common::Image.TrailerModelCode, 4).c_str());
  std::printf("  update version:   %s\n", Printable(common::Image.UpdateVersion, 4).c_str());
  std::printf("  revision pattern: %s\n", Printable(pattern, 4).c_str());
  std::printf("  checksum:         %s stored, %s computed: %s\n", Hex(stored, 4).c_str(),
              Hex(computed, 4).c_str(), matches ? "matches" : "DOES NOT MATCH");
  return matches ? 0 : 1;
}

int CommandInspect(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, {}, &options, &error)) {
    return Fail("inspect: " + error + " (see odflash-pack inspect --help)");
  }
  if (options.help) {
    std::fputs(kInspectHelp, stdout);
    return 0;
  }
  if (options.positional.size() != 1)
    return Fail("inspect: give exactly one FILE (see odflash-pack inspect --help)");
  return RunInspect(options.positional[0]);
}

// ---- demo-image --------------------------------------------------------------------------

int CommandDemoImage(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, {{"version", true}, {"force", false}, {"output", true}}, &options,
                    &error)) {
    return Fail("demo-image: " + error + " (see odflash-pack demo-image --help)");
  }
  if (options.help) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  if (!options.positional.empty())
    return Fail("demo-image: unexpected argument " + options.positional[0]);
  if (!options.values.count("version") || !options.values.count("output")) {
    return Fail("demo-image: --version and -o are required (see odflash-pack demo-image --help)");
  }
  const std::string& version = options.values["version"];
  if (version.size() != 3 || !IsPrintableAscii(version)) {
    return Fail("demo-image: the version \"" + Printable(version.data(), version.size()) +
                "\" is not three printable ASCII characters");
  }
  const uint8_t a = static_cast<uint8_t>(version[0]), b = static_cast<uint8_t>(version[1]),
                c = static_cast<uint8_t>(version[2]);
  const Bytes image = firmware::SyntheticImage(a, b, c);
  const std::string& output = options.values["output"];
  const platform::FileWrite target = OutputFor(output, options.values.count("force") > 0);
  if (!WriteOutput(target, {&image}, &error)) return Fail(error);
  char shown[5];
  firmware::BuildUpdateVersion(a, b, c, shown);
  std::printf("%s: demo image, version characters %s (update version %s)\n", output.c_str(),
              version.c_str(), shown);
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return 1;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("odflash-pack %s\n", ODFLASH_VERSION);
    return 0;
  }
  if (command == "build") return CommandBuild(argc - 2, argv + 2);
  if (command == "inspect") return CommandInspect(argc - 2, argv + 2);
  if (command == "demo-image") return CommandDemoImage(argc - 2, argv + 2);
  return Fail("unknown command " + command + " (see odflash-pack --help)");
}

}  // namespace

// Nothing is expected to throw; should anything (memory above all) fail that way, the
// temporary file is already gone and the user still gets a sentence and status 1.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(std::string("internal error: ") + e.what());
  }
}
