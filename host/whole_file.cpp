/*
 * Replaces a file's content in one step, so that a failed write leaves whatever was at the target
 * path untouched. The bytes go to a new sibling file, which is closed and checked before it is
 * renamed over the target. Concurrent calls share only an atomic counter.
 */
#include "host/whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "text/text.h"

namespace mirotel::host {

bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  std::filesystem::path temporary = path;
  // The process id keeps names apart between processes, the counter between threads and calls in
  // one process.
  temporary += ".part-" + std::to_string(process) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      error = "cannot create " + text::PathText(temporary) + ": " + std::strerror(errno);
      return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late failure such as a full disk shows in the
    // stream state tested next.
    file.close();
    if (!file) {
      error = "cannot write " + text::PathText(temporary);
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
#ifdef _WIN32
  // Without the replace flag the move would fail whenever the target already exists.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = "cannot rename " + text::PathText(temporary) + " to " + text::PathText(path) + ": error " +
            std::to_string(GetLastError());
    DeleteFileW(temporary.c_str());
    return false;
  }
#else
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = "cannot rename " + text::PathText(temporary) + " to " + text::PathText(path) + ": " + ec.message();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
#endif
  return true;
}

}  // namespace mirotel::host
