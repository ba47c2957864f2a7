// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "output/output_target.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {

std::filesystem::path PathArgument(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<host::ImageFormat> OutputFormat(std::optional<host::ImageFormat> asked, const std::filesystem::path& out) {
  if (asked) return asked;
  if (const std::optional<host::ImageFormat> named = host::FormatOfPath(out)) return named;
  if (!host::WrittenInto(text::PathText(out))) return std::nullopt;
  return host::PngAvailable() ? host::ImageFormat::Png : host::ImageFormat::Bmp;
}

namespace {

// --jobs: a number of threads, capped at what the machine runs at once (more gain nothing);
// 0 where the value is no number of 1 or more.
unsigned JobsOf(std::string_view value) {
  const unsigned most = std::max(1u, std::thread::hardware_concurrency());
  unsigned n = 0;
  bool digits = !value.empty();
  for (char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) n = std::min(most, n * 10 + static_cast<unsigned>(c - '0'));
  }
  return digits ? n : 0;
}

// The value of an option that takes one (but --only, which takes the words up to the next
// option) into `options`. False with `error` set where the value cannot be taken.
bool SetValue(Options& options, std::string_view word, std::string_view value, std::string& error) {
  const bool takes_path = word == "--game" || word == "--out" || word == "-o" || word == "--module" ||
                          word == "--positions" || word == "--report";
  if (takes_path && value.empty()) {
    // An empty path would mean the current folder to the system: never taken for one.
    error = std::string(word) + " needs a path; an empty one names nothing";
    return false;
  }
  if (word == "--game") {
    options.Game = PathArgument(value);
  } else if (word == "--out" || word == "-o") {
    options.Out = PathArgument(value);
  } else if (word == "--module") {
    options.Module = PathArgument(value);
  } else if (word == "--positions") {
    options.Positions = PathArgument(value);
  } else if (word == "--report") {
    options.Report = PathArgument(value);
  } else if (word == "--format") {
    options.Format = host::ParseImageFormat(value);
    if (!options.Format) {
      error = "unknown format '" + text::Shown(value) + "' (png or bmp)";
      return false;
    }
  } else if (word == "--png-palette") {
    const std::optional<host::PngPalette> palette = host::ParsePngPalette(value);
    if (!palette) {
      error = "unknown --png-palette '" + text::Shown(value) + "' (original or compact)";
      return false;
    }
    if (*palette == host::PngPalette::Compact && !host::PngCompactAvailable()) {
      error = "this build writes PNG files with their original palettes only";
      return false;
    }
    options.Palette = *palette;
  } else if (word == "--jobs") {
    const unsigned n = JobsOf(value);
    if (n == 0) {
      error = "--jobs takes a number of threads, 1 or more";
      return false;
    }
    options.Jobs = n;
  } else if (word == "--choose") {
    options.Choose.emplace_back(value);
  }
  return true;
}

}  // namespace

std::optional<Options> Parse(Arguments args, std::initializer_list<std::string_view> allowed, std::string& error) {
  Options options;
  auto takes = [&](std::string_view name) { return std::find(allowed.begin(), allowed.end(), name) != allowed.end(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    const bool is_option = word.size() > 1 && word[0] == '-';
    if (!is_option) {
      options.Positional.emplace_back(word);
      continue;
    }
    if (!takes(word)) {
      error = "unknown option " + text::Shown(word);
      return std::nullopt;
    }
    if (word == "--composite") {
      options.Composite = true;
      continue;
    }
    if (word == "--force") {
      options.Force = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = std::string(word) + " needs a value";
      return std::nullopt;
    }
    const std::string_view value = args[++i];
    if (word == "--only") {
      // --only ENTRY [ENTRY ...]: every word up to the next option.
      options.Only.emplace_back(value);
      while (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
        options.Only.emplace_back(args[++i]);
      }
    } else if (!SetValue(options, word, value, error)) {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace mirotel::cli
