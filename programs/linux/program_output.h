// What the Linux program writes for a script to read (standard output, the report files),
// and the exit status that says when some of it could not be written. Main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_writer.h"

namespace launcher {

// The status of a run whose drive part ended well (status 0) but which could not write all
// it was asked to: the report, the emulated machine's report or standard output. A run
// that ended with another status keeps it; the message that names the file still comes.
constexpr int kExitOutputNotWritten = 4;

// Called first thing: whether standard output is a terminal. A terminal is the user's
// screen, whose going away (a closed window) makes its writes fail without anything being
// lost that a script would read; a file or a pipe that cannot be written is an error.
void WatchStandardOutput();

// Writes `text` to `stream` (standard output or standard error) at once.
void Put(std::FILE* stream, const std::string& text);

// Flushes standard output; true when everything written there arrived (or it is the
// terminal), else false with `error` "standard output: " and the system's words.
bool StandardOutputArrived(std::string* error);

// Notes that something asked for could not be written, after the message that says so.
void NoteOutputNotWritten();

// `status` as the program ends with it, once standard output has been flushed: 4 instead
// of 0 when anything asked for could not be written (the reason is on standard error).
int FinalStatus(int status);

// Writes `text` as the whole of `target` (WriteWholeFile); "-" is standard output, whose
// failure is told at the end.
// False with `error` (the file's name and the reason) when the file was not written.
bool WriteOutputFile(const std::string& target, const std::string& text,
                     const std::vector<platform::WriteInput>& inputs, std::string* error);

}  // namespace launcher
