#include "cli/progress.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace mirotel::cli {

std::string FitColumns(const std::string& text, int columns) {
  std::vector<std::pair<std::size_t, int>> starts;  // byte position and width of each character
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Char c = text::DecodeUtf8(std::string_view(text).substr(i));
    // A malformed byte counts as one narrow character.
    const std::size_t length = c.Length ? c.Length : 1;
    const std::uint32_t code = c.Length ? c.CodePoint : 0;
    const bool wide = code >= 0x1100 && !(code >= 0xFF61 && code <= 0xFF9F);
    starts.emplace_back(i, wide ? 2 : 1);
    i += length;
  }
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

void Progress::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "mirotel: %s\n", text.c_str());
  drawn_ = false;
  Draw(true);
}

void Progress::Close() {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) std::fputs("\r\x1b[K", stderr);
  drawn_ = false;
  std::fflush(stderr);
}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Draw(bool force) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_ < std::chrono::milliseconds(50)) return;
  last_ = now;
  constexpr int kWidth = 24;
  const int filled = total_ ? static_cast<int>(done_ * kWidth / total_) : kWidth;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  const double seconds = Seconds();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
  std::fprintf(stderr, "\r\x1b[K[%s] %zu/%zu  %.1f/s  %s", bar.c_str(), done_, total_, rate,
               FitColumns(current_, 30).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace mirotel::cli
