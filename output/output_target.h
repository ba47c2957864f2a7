// SPDX-License-Identifier: GPL-3.0-or-later
// The one output of a command that writes a single file (open -o, the codec commands' -o):
//  - "-" is standard output;
//  - an existing device, FIFO or other special file (also by way of a link, as /dev/stdout is)
//    is written into directly and stays what it is;
//  - a regular file, existing or new, appears whole or not at all: the bytes go to an exclusive
//    temporary file beside it, renamed onto it at the end;
//  - a link to a regular file, or to nothing, is refused: nothing is written through it.
// Binary output to a terminal is refused with a hint. On Windows a device name (NUL, CON, COM1,
// with or without an extension, in any folder) is a device, written into; a name with an
// alternate data stream ("p.json:ads") is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/temporary_files.h"

namespace mirotel::host {

// Whether `where` names one of the devices Windows finds in every folder (NUL, CON, PRN, AUX,
// COM1-9, LPT1-9, with any extension); false elsewhere.
bool IsDeviceName(std::string_view where);
// Why `where` can name no output, before any work: an empty name, and on Windows an
// alternate data stream. Nullopt where it can.
std::optional<std::string> UnusableOutputName(std::string_view where);
// Whether `where` is written into rather than replaced: "-", an existing device, FIFO or other
// special file (also by way of a link), a Windows device name. Such an output has no name to
// tell a format by.
bool WrittenInto(std::string_view where);

class OutputTarget {
 public:
  // `binary`: the bytes are not text, so a terminal is refused.
  static std::unique_ptr<OutputTarget> Open(std::string_view where, bool binary, OutputError& error);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Appends bytes; the message names the file the user gave.
  bool Write(std::span<const std::uint8_t> bytes, OutputError& error);
  // Puts the file in place (regular files) or makes sure all went out (the others). Without a
  // Finish, a regular file is left as it was before.
  bool Finish(OutputError& error);

  // "standard output" or the path as given, for messages.
  const std::string& Shown() const { return shown_; }

 private:
  OutputTarget() = default;
  bool Failed(OutputError& error, int cause);
  std::string shown_;
  std::string name_;  // the final name in its folder (regular files)
  int fd_ = -1;       // where the bytes go: the temporary, the special file or standard output
  bool own_fd_ = false;
#ifndef _WIN32
  int folder_fd_ = -1;
  TemporaryFile temporary_;
#else
  std::wstring temporary_path_, target_path_;
#endif
};

}  // namespace mirotel::host
