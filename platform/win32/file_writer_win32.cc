// The Win32 file writer's system calls (the rules are platform/file_writer.cc). The temporary file
// is created beside the target with CREATE_NEW under an unpredictable name, so nothing planted
// there is ever opened; it is written, flushed and moved over the target with MoveFileEx. Windows
// 9x has no MoveFileEx (its export only fails): there the old file is deleted and the new one moved
// into its place, the closest the system comes. A device (CON, NUL, COM1, a \\.\ name), a directory
// or a reparse point (a symbolic link, a junction) at the name is refused by what it is.
#include "platform/file_writer.h"

#include "platform/win32/windows_api.h"

#include <cstdio>

#include "platform/file_writer_system.h"

namespace platform {
namespace {

using GenerateRandomFunction = BOOLEAN(WINAPI*)(PVOID, ULONG);

std::string SystemWords(DWORD code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string out(text, length);
  while (!out.empty() &&
         (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "system error " + std::to_string(code);
  return out;
}

// Sixteen hexadecimal digits. The system's random source where it has one (looked up at
// run time: Windows 9x lacks it), else what this moment and process make hard to guess;
// CREATE_NEW keeps a guessed name from doing more than failing the write.
std::string TemporarySuffix(unsigned attempt) {
  uint32_t words[2] = {};
  bool random = false;
  if (HMODULE advapi32 = GetModuleHandleA("advapi32.dll")) {
    const auto generate = reinterpret_cast<GenerateRandomFunction>(
        reinterpret_cast<void*>(GetProcAddress(advapi32, "SystemFunction036")));
    random = generate != nullptr && generate(words, sizeof words) != FALSE;
  }
  if (!random) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    words[0] = static_cast<uint32_t>(counter.LowPart) ^ (GetCurrentProcessId() << 16);
    words[1] = GetTickCount() ^ static_cast<uint32_t>(counter.HighPart) ^
               (GetCurrentThreadId() << 8) ^ (attempt * 0x9E3779B9u);
  }
  char text[17] = {};
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(words[0]),
                static_cast<unsigned>(words[1]));
  return text;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const DWORD chunk = static_cast<DWORD>(left > 0x100000 ? 0x100000 : left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool SystemIsNt() { return (GetVersion() & 0x80000000u) == 0; }

// What the name holds, opened without access to its data (and on the NT family without
// following a reparse point): INVALID_HANDLE_VALUE when nothing is there or it cannot be
// opened. Windows 9x knows neither the delete sharing nor the reparse flags.
HANDLE OpenForQuery(const std::string& path, bool follow) {
  const bool nt = SystemIsNt();
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (nt ? FILE_SHARE_DELETE : 0);
  const DWORD flags =
      nt ? FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) : 0;
  return CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool IdentityOf(HANDLE file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool ReplaceWith(const std::string& temp, const std::string& target, DWORD* error) {
  if (MoveFileExA(temp.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *error = GetLastError();
  if (*error != ERROR_CALL_NOT_IMPLEMENTED) return false;
  // Windows 9x.
  if (!DeleteFileA(target.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    *error = GetLastError();
    return false;
  }
  if (MoveFileA(temp.c_str(), target.c_str())) return true;
  *error = GetLastError();
  return false;
}

}  // namespace

struct TemporaryFileObject {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool moved = false;
};

bool StandardOutputIsTerminal() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetFileType(output) == FILE_TYPE_CHAR;
}

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  if (path.empty()) return false;
  HANDLE file = OpenForQuery(path, true);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(file) == FILE_TYPE_DISK && IdentityOf(file, identity);
  CloseHandle(file);
  return ok;
}

TargetFacts ExamineTarget(const std::string& path) {
  TargetFacts facts;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    facts.directory = true;
    return facts;
  }
  facts.symbolic_link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  HANDLE file = OpenForQuery(path, false);
  if (file == INVALID_HANDLE_VALUE) {
    // Nothing there, or no folder for it (the write then fails with the system's words).
    const DWORD system_error = GetLastError();
    if (system_error == ERROR_FILE_NOT_FOUND || system_error == ERROR_PATH_NOT_FOUND) {
      facts.absent = true;
    } else {
      facts.unexaminable = SystemWords(system_error);
    }
    return facts;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    facts.other_kind = "a device";
  } else if (IdentityOf(file, &facts.reaches[0])) {
    facts.reach_count = 1;
  }
  CloseHandle(file);
  return facts;
}

TemporaryFile CreateTemporaryBeside(const std::string& path, uint32_t, std::string* error) {
  // Beside the target, so that the move stays on one volume.
  const size_t slash = path.find_last_of("\\/:");
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  for (unsigned attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = directory + ".odflash-" + TemporarySuffix(attempt) + ".tmp";
    file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    create_error = GetLastError();
    if (file == INVALID_HANDLE_VALUE && create_error != ERROR_FILE_EXISTS &&
        create_error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = path + ": cannot be written: " + SystemWords(create_error);
    return nullptr;
  }
  return new TemporaryFileObject{temp, file, false};
}

bool FillTemporary(TemporaryFile file, const std::vector<std::string_view>& pieces,
                   std::string* system_words) {
  bool ok = true;
  for (size_t i = 0; ok && i < pieces.size(); ++i) ok = WriteAll(file->handle, pieces[i]);
  ok = ok && FlushFileBuffers(file->handle) != FALSE;
  DWORD saved = ok ? 0 : GetLastError();
  if (!CloseHandle(file->handle) && ok) {
    ok = false;
    saved = GetLastError();
  }
  file->handle = INVALID_HANDLE_VALUE;
  if (!ok) *system_words = SystemWords(saved);
  return ok;
}

MoveResult MoveTemporaryOver(TemporaryFile file, const std::string& path,
                             const std::function<bool()>& still_replaceable,
                             std::string* system_words) {
  if (!still_replaceable()) return MoveResult::Refused;
  DWORD move_error = 0;
  if (!ReplaceWith(file->path, path, &move_error)) {
    *system_words = SystemWords(move_error);
    return MoveResult::Failed;
  }
  file->moved = true;
  return MoveResult::Moved;
}

// The move is written through (MOVEFILE_WRITE_THROUGH); there is no directory to flush.
bool FlushDirectoryOf(const std::string&, std::string*) { return true; }

void ReleaseTemporary(TemporaryFile file) {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  if (!file->moved) DeleteFileA(file->path.c_str());
  delete file;
}

}  // namespace platform
