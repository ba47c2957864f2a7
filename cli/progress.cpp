// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include "text/utf8.h"

namespace mirotel::cli {

namespace {

// Byte position and width in columns of each character.
std::vector<std::pair<std::size_t, int>> Characters(const std::string& text) {
  std::vector<std::pair<std::size_t, int>> starts;
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Char c = text::DecodeUtf8(std::string_view(text).substr(i));
    // A malformed byte counts as one narrow character.
    const std::size_t length = c.Length ? c.Length : 1;
    const std::uint32_t code = c.Length ? c.CodePoint : 0;
    const bool wide = code >= 0x1100 && !(code >= 0xFF61 && code <= 0xFF9F);
    starts.emplace_back(i, wide ? 2 : 1);
    i += length;
  }
  return starts;
}

#ifdef _WIN32
// The line is redrawn from its start and blanked with spaces: no terminal escapes, so the
// console needs none turned on.
constexpr const char* kRedraw = "\r";
#else
constexpr const char* kRedraw = "\r\x1b[K";
#endif

}  // namespace

std::string FitColumns(const std::string& text, int columns) {
  const std::vector<std::pair<std::size_t, int>> starts = Characters(text);
  int used = 0;
  std::size_t k = starts.size();
  while (k > 0 && used + starts[k - 1].second <= columns) used += starts[--k].second;
  if (k == 0) return text;
  while (k < starts.size() && used > columns - 3) used -= starts[k++].second;
  return "..." + (k < starts.size() ? text.substr(starts[k].first) : std::string());
}

Progress::Progress(std::size_t total, bool terminal)
    : total_(total), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

void Progress::Begin(const std::string& label) {
  std::lock_guard lock(mutex_);
  current_ = label;
  Draw(false);
}

void Progress::End() {
  std::lock_guard lock(mutex_);
  ++done_;
  Draw(done_ == total_);
}

void Progress::Close() {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) {
#ifdef _WIN32
    std::fprintf(stderr, "\r%*s\r", drawn_columns_, "");
#else
    std::fputs(kRedraw, stderr);
#endif
  }
  drawn_ = false;
  std::fflush(stderr);
}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

namespace {

// The width of the terminal on standard error, in columns: asked on every redraw, so that a
// resized window is followed; COLUMNS or 80 where the terminal does not say.
int TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

}  // namespace

void Progress::Draw(bool force) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_ < std::chrono::milliseconds(50)) return;
  last_ = now;
  // One column is left free: a line that fills the terminal exactly wraps on some of them.
  const int columns = std::max(TerminalColumns() - 1, 10);
  const int bar_width = columns >= 64 ? 24 : std::max(4, columns / 5);
  const int filled = total_ ? static_cast<int>(done_ * static_cast<std::size_t>(bar_width) / total_) : bar_width;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(static_cast<std::size_t>(bar_width), '.');
  char head[128];
  // A rate is shown once there is one to show: some pictures done over a time long enough to
  // measure, not the first picture over a few microseconds.
  const double seconds = Seconds();
  if (done_ > 0 && seconds >= 0.25) {
    std::snprintf(head, sizeof head, "[%s] %zu/%zu  %.1f/s  ", bar.c_str(), done_, total_,
                  static_cast<double>(done_) / seconds);
  } else {
    std::snprintf(head, sizeof head, "[%s] %zu/%zu  ", bar.c_str(), done_, total_);
  }
  const int room = columns - static_cast<int>(std::strlen(head));
  const std::string caption = room >= 8 ? FitColumns(current_, room) : std::string();
  const int head_columns = std::min(columns, static_cast<int>(std::strlen(head)));
  int caption_columns = 0;
  for (const auto& character : Characters(caption)) caption_columns += character.second;
  // Spaces blank what a longer line drew before, where the line is not cleared by an escape.
  const int blank = kRedraw[1] ? 0 : std::max(0, drawn_columns_ - head_columns - caption_columns);
  std::fprintf(stderr, "%s%.*s%s%*s", kRedraw, head_columns, head, caption.c_str(), blank, "");
  drawn_columns_ = head_columns + caption_columns + blank;
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace mirotel::cli
