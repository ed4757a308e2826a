// odflash-pack: builds the updater that ships a firmware image, and tells whether a file
// carries a container the updater accepts.
//
//   odflash-pack build --updater PROGRAM --image FIRMWARE.bin [--suffix XY | --short-trailer]
//                      -o OUTPUT
//   odflash-pack inspect FILE
//   odflash-pack demo-image --version ABC -o FILE
//
// A container is the image (0x1C0000 bytes, signature 0xB4, three version characters)
// followed by a trailer: the checksum (sum of the image's big-endian 16-bit words modulo
// 0x10000, high byte first), the four-character model code and, in the 8-byte form, two
// revision characters that replace places 3 and 4 of the revision pattern. The updater
// reads it from the end of its own file.
//
// Outputs are written to a temporary file beside the target and renamed into place, so a
// failed run never leaves a partial file under the target's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drive/identity.h"
#include "common/model.h"
#include "firmware/container.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kMinimumFileSize = 0x1C0004;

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
    "Run 'odflash-pack COMMAND --help' for the options of a command.\n";

const char kBuildHelp[] =
    "usage: odflash-pack build --updater PROGRAM --image FIRMWARE.bin\n"
    "                          [--suffix XY | --short-trailer] -o OUTPUT\n"
    "\n"
    "Copies PROGRAM to OUTPUT and appends the image and the trailer: the image's checksum\n"
    "(the sum of its big-endian 16-bit words modulo 0x10000, high byte first), the model\n"
    "code ZD88 and, unless --short-trailer is given, a two-character revision suffix.\n"
    "\n"
    "  --updater PROGRAM   the updater program (odflash or odflash.exe)\n"
    "  --image FILE        the firmware image: exactly 1835008 (0x1C0000) bytes, first\n"
    "                      byte 0xB4, then the three version characters\n"
    "  --suffix XY         revision characters that drives must show in places 3 and 4 of\n"
    "                      their revision; '?' leaves a place open (default: \"??\")\n"
    "  --short-trailer     write the 6-byte trailer without a suffix\n"
    "  -o, --output FILE   the file to write; written whole or not at all\n";

const char kInspectHelp[] =
    "usage: odflash-pack inspect FILE\n"
    "\n"
    "Tells whether FILE carries a firmware container that the updater accepts, with the\n"
    "trailer form, the model code, the update version as the updater shows it, the revision\n"
    "pattern after the suffix is merged, and whether the stored checksum matches the image.\n"
    "Exit status 0 when the updater would load the file, 1 otherwise.\n";

const char kDemoHelp[] =
    "usage: odflash-pack demo-image --version ABC -o FILE\n"
    "\n"
    "Writes a synthetic firmware image of 1835008 bytes: the signature 0xB4, the three\n"
    "version characters ABC (printable ASCII; 1 0 5 gives the update version 1.05), then\n"
    "bytes from a fixed generator, so that the same version always gives the same file:\n"
    "x starts at 0x0DF1A5E0 xor (A << 16 | B << 8 | C); for each byte x = x * 1664525 +\n"
    "1013904223 (mod 2^32) and the byte is the top 8 bits of x. It holds no firmware.\n"
    "\n"
    "  --version ABC       the three version characters\n"
    "  -o, --output FILE   the file to write\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "odflash-pack: %s\n", message.c_str());
  return 1;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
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

std::optional<Bytes> ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": read error";
    return std::nullopt;
  }
  return bytes;
}

// Writes `bytes` to a temporary file beside `path` and renames it into place. `mode` is
// given to the new file (an updater stays executable). On failure nothing is left behind.
bool WriteWhole(const std::string& path, const Bytes& bytes, mode_t mode, std::string* error) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  const int saved = errno;
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  *error = path + ": cannot be written: " + std::strerror(ok ? errno : saved);
  unlink(temp.c_str());
  return false;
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

// ---- build -------------------------------------------------------------------------------

// Why `image` is not an image the updater accepts, or "" when it is.
std::string ImageProblem(const Bytes& image) {
  if (image.size() != common::kImageLength) {
    return "the image is " + std::to_string(image.size()) + " bytes; it must be exactly " +
           std::to_string(common::kImageLength) + " (0x1C0000)";
  }
  if (image[0] != common::kImageSignature) {
    return "the image begins with " + Hex(image[0], 2) + ", not with the signature byte 0xB4";
  }
  return "";
}

struct Verdict {
  bool loads = false;
  std::string reason;  // why not, when it does not load
  int trailer_length = 0;
  int64_t image_offset = 0;
  char model_code[5] = {};
  char suffix[3] = {};
};

int CommandBuild(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv,
                    {{"updater", true}, {"image", true}, {"suffix", true}, {"short-trailer", false},
                     {"output", true}},
                    &options, &error)) {
    return Fail("build: " + error + " (see odflash-pack build --help)");
  }
  if (options.help) {
    std::fputs(kBuildHelp, stdout);
    return 0;
  }
  if (!options.positional.empty()) return Fail("build: unexpected argument " + options.positional[0]);
  for (const char* required : {"updater", "image", "output"}) {
    if (!options.values.count(required)) {
      return Fail(std::string("build: --") + required + " is required (see odflash-pack build --help)");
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
  const std::string& updater_path = options.values["updater"];
  const std::string& image_path = options.values["image"];
  const std::string& output_path = options.values["output"];

  const std::optional<Bytes> updater = ReadFile(updater_path, &error);
  if (!updater) return Fail(error);
  const std::optional<Bytes> image = ReadFile(image_path, &error);
  if (!image) return Fail(error);
  if (const std::string problem = ImageProblem(*image); !problem.empty()) {
    return Fail(image_path + ": " + problem);
  }

  Bytes out = *updater;
  out.insert(out.end(), image->begin(), image->end());
  const uint16_t checksum = firmware::ComputeImageChecksum(image->data(), common::kImageLength);
  out.push_back(static_cast<uint8_t>(checksum >> 8));
  out.push_back(static_cast<uint8_t>(checksum & 0xFF));
  out.insert(out.end(), common::ModelCode, common::ModelCode + 4);
  if (!short_trailer) out.insert(out.end(), suffix.begin(), suffix.end());

  struct stat st;
  const mode_t mode = stat(updater_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (!WriteWhole(output_path, out, mode, &error)) return Fail(error);
  std::printf("%s: updater %s with image %s (%s trailer), checksum %s\n", output_path.c_str(),
              updater_path.c_str(), image_path.c_str(), short_trailer ? "6-byte" : "8-byte",
              Hex(checksum, 4).c_str());
  return 0;
}

// ---- inspect -----------------------------------------------------------------------------

// The same tests as the updater's loader, in the same order, keeping the reason of the
// first that fails. The loader itself gives the verdict; this only explains it.
Verdict Diagnose(const std::string& path) {
  Verdict v;
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    v.reason = "is not a regular file";
    return v;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    v.reason = "cannot be opened: " + std::string(std::strerror(errno));
    return v;
  }
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int64_t size = static_cast<int64_t>(file.size());
  if (size < kMinimumFileSize) {
    v.reason = "too short: " + std::to_string(size) + " bytes; a container needs at least " +
               std::to_string(kMinimumFileSize);
    return v;
  }
  auto model_at = [&](int64_t offset) {
    return std::string(reinterpret_cast<const char*>(file.data() + offset), 4);
  };
  const std::string model(common::ModelCode, 4);
  if (model_at(size - 4) == model) {
    v.trailer_length = 6;
  } else if (model_at(size - 6) == model) {
    v.trailer_length = 8;
    v.suffix[0] = static_cast<char>(file[size - 2]);
    v.suffix[1] = static_cast<char>(file[size - 1]);
  } else {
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
  if (file[v.image_offset] != common::kImageSignature) {
    v.reason = "the image at offset " + Hex(static_cast<unsigned>(v.image_offset), 0) +
               " begins with " + Hex(file[v.image_offset], 2) +
               ", not with the signature byte 0xB4";
    return v;
  }
  v.loads = true;
  return v;
}

int RunInspect(const std::string& path) {
  const Verdict v = Diagnose(path);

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

  std::printf("%s: accepted\n", path.c_str());
  if (v.trailer_length == 8) {
    std::printf("  trailer:          8 bytes, revision suffix \"%s\"\n",
                Printable(v.suffix, 2).c_str());
  } else {
    std::printf("  trailer:          6 bytes, no revision suffix\n");
  }
  std::printf("  image offset:     %s\n", Hex(static_cast<unsigned>(v.image_offset), 0).c_str());
  std::printf("  model code:       %s\n", Printable(common::Image.TrailerModelCode, 4).c_str());
  std::printf("  update version:   %s\n", Printable(common::Image.UpdateVersion, 4).c_str());
  std::printf("  revision pattern: %s\n", Printable(pattern, 4).c_str());
  std::printf("  checksum:         %s stored, %s computed: %s\n", Hex(stored, 4).c_str(),
              Hex(computed, 4).c_str(),
              stored == computed ? "matches" : "DOES NOT MATCH (the drive will refuse the flash)");
  return 0;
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
  if (options.positional.size() != 1) return Fail("inspect: give exactly one FILE (see odflash-pack inspect --help)");
  return RunInspect(options.positional[0]);
}

// ---- demo-image --------------------------------------------------------------------------

int CommandDemoImage(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, {{"version", true}, {"output", true}}, &options, &error)) {
    return Fail("demo-image: " + error + " (see odflash-pack demo-image --help)");
  }
  if (options.help) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  if (!options.positional.empty()) return Fail("demo-image: unexpected argument " + options.positional[0]);
  if (!options.values.count("version") || !options.values.count("output")) {
    return Fail("demo-image: --version and -o are required (see odflash-pack demo-image --help)");
  }
  const std::string& version = options.values["version"];
  if (version.size() != 3 || !IsPrintableAscii(version)) {
    return Fail("demo-image: the version \"" + Printable(version.data(), version.size()) +
                "\" is not three printable ASCII characters");
  }
  Bytes image(common::kImageLength);
  const uint8_t a = static_cast<uint8_t>(version[0]), b = static_cast<uint8_t>(version[1]),
                c = static_cast<uint8_t>(version[2]);
  uint32_t x = 0x0DF1A5E0u ^ (uint32_t{a} << 16 | uint32_t{b} << 8 | c);
  for (uint8_t& byte : image) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(x >> 24);
  }
  image[0] = common::kImageSignature;
  image[1] = a;
  image[2] = b;
  image[3] = c;
  const std::string& output = options.values["output"];
  if (!WriteWhole(output, image, 0644, &error)) return Fail(error);
  char shown[5];
  firmware::BuildUpdateVersion(a, b, c, shown);
  std::printf("%s: demo image, version characters %s (update version %s)\n", output.c_str(),
              version.c_str(), shown);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return 1;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return 0;
  }
  if (command == "build") return CommandBuild(argc - 2, argv + 2);
  if (command == "inspect") return CommandInspect(argc - 2, argv + 2);
  if (command == "demo-image") return CommandDemoImage(argc - 2, argv + 2);
  return Fail("unknown command " + command + " (see odflash-pack --help)");
}
