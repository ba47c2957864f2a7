// SPDX-License-Identifier: GPL-3.0-or-later
// The progress bar of extract, drawn on a terminal only.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace mirotel::cli {

// The end of a UTF-8 label that fits `columns` terminal columns (wide characters take two,
// half-width katakana one), with "..." in front where it was cut.
std::string FitColumns(const std::string& text, int columns);

// Safe to call from several threads at once.
class Progress {
 public:
  Progress(std::size_t total, bool terminal);

  // A picture started: its label becomes the caption.
  void Begin(const std::string& label);
  // A picture is done.
  void End();
  // Clears the bar.
  void Close();
  // Seconds since the start.
  double Seconds() const;

 private:
  void Draw(bool force);

  std::mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool terminal_;
  bool drawn_ = false;
  int drawn_columns_ = 0;  // the width of the line last drawn
  std::string current_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace mirotel::cli
