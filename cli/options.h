// SPDX-License-Identifier: GPL-3.0-or-later
// The options of extract, open and verify, and how their words are read.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/help.h"
#include "output/output.h"

namespace mirotel::cli {

// The options the commands share.
struct Options {
  std::optional<std::filesystem::path> Game;
  std::optional<std::filesystem::path> Out;  // extract: the folder; open: the file
  std::optional<std::filesystem::path> Module;
  std::optional<std::filesystem::path> Positions;  // --positions FILE
  std::optional<std::filesystem::path> Report;  // survey --report
  std::optional<host::ImageFormat> Format;
  host::PngPalette Palette = host::PngPalette::Original;  // --png-palette
  std::vector<std::string> Only;             // extract --only
  std::vector<std::string> Choose;           // survey --choose ENTRY=N, each as given
  std::vector<std::string> Positional;
  bool Composite = false;
  bool Force = false;  // --force: write into a folder that holds other files
  unsigned Jobs = 0;  // 0: all cores
};

// Parses the words after the command; `allowed` names the options the command takes.
// Nullopt with `error` set on an unknown option, a missing or bad value.
std::optional<Options> Parse(Arguments raw, std::initializer_list<std::string_view> allowed, std::string& error);

// A UTF-8 text as a path.
std::filesystem::path PathArgument(std::string_view text);

// The format of a picture written to `out`: as asked, else by the name's extension; standard
// output ("-"), a device or a FIFO has no name to tell it and gets the build's default. Nullopt
// for a file whose name tells none.
std::optional<host::ImageFormat> OutputFormat(std::optional<host::ImageFormat> asked, const std::filesystem::path& out);

}  // namespace mirotel::cli
