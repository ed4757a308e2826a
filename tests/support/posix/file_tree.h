// What a test needs to show that a program left the file system as it should: a snapshot
// of a directory tree that any change to an entry changes, the difference of two, a file's
// permission bits under a given umask, and one of our programs stopped in the middle of
// writing a file (child_run.h runs one whole).
// POSIX tests only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Every entry under `dir`, links not followed, with what any change to it would change
// (mode, inode, size, link count, times, a link's target).
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot Snapshot(const std::filesystem::path& dir);

// What differs between two snapshots, one "removed|changed|created PATH" line each; ""
// when nothing does.
std::string Changes(const TreeSnapshot& before, const TreeSnapshot& after);

// Runs `action` with the process's umask at `bits`, then puts the umask back.
void WithUmask(mode_t bits, const std::function<void()>& action);

// The permission bits (07777) of the file at `path`; every bit set where there is none.
mode_t PermissionBits(const std::string& path);

// Starts `program` with `args` and the test hook that makes the file writer stop the
// process (SIGSTOP) once its temporary file holds the first piece, so that a test can
// signal it right there. The child's output goes to /dev/null, every signal has its default
// action but `ignored` (0: none), which is ignored, and no core is dumped. The child's id,
// or -1.
int StartWriterThatStops(const std::string& program, const std::vector<std::string>& args,
                         int ignored = 0);

}  // namespace test_support
