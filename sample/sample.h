// SPDX-License-Identifier: GPL-3.0-or-later
// The synthetic sample game: every file that the catalogue names, with every entry's data at
// the places the catalogue gives, packed by our own encoders, and the picture each entry
// should open to.
//
// Everything is laid out from the linked catalogue: its nodes say where each palette, map,
// cell pool and pixel stream lies and how long each read is; the generator only chooses
// the content. It fails, naming the entry, where a stated size cannot hold the content.
// The output is the same, byte for byte, on every run and platform.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "abi/catalog_records.h"

namespace mirotel::sample {

// The picture an entry must open to, made from the generator's own source picture.
struct Reference {
  int Index = 0;                       // 1 to 163, in walk order
  const TCatalogNode* Entry = nullptr;
  std::string Label;                   // "009 ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1" (UTF-8)
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  bool DirectColour = false;           // PixelFormat 3: Pixels holds blue, green, red per pixel
  std::vector<std::uint8_t> Pixels;    // top row first: Width * Height indices, or 3 bytes per pixel
  std::array<std::uint8_t, 1024> ColourTable{};  // 256 x (blue, green, red, 0); zero for direct colour
};

// Where one tiled picture lies inside a stream shared by several: decoded positions.
struct SharedPiece {
  const TCatalogNode* Entry = nullptr;
  std::uint64_t CellsAt = 0;
  std::uint64_t CellsBytes = 0;
  std::uint64_t MapAt = 0;
  std::uint64_t MapBytes = 0;
};

// One packed stream as written: how its content packed and what each read of it decodes.
struct StreamReport {
  std::string File;
  std::uint64_t Offset = 0;
  std::string Who;               // the first entry that reads it
  std::uint64_t Decoded = 0;     // bytes of data in the stream
  std::uint64_t Packed = 0;      // what the packer made of them
  std::uint64_t Stored = 0;      // bytes written: the longest read
  std::uint64_t Padding = 0;     // literals behind the data
  std::uint64_t References = 0;  // back references left in the stream
  struct Read {
    std::string Who;
    std::uint64_t Stored, Needs, Decodes, Keeps;  // Keeps: the reader's buffer, 0 if none
  };
  std::vector<Read> Reads;
};

struct Sample {
  std::map<std::string, std::vector<std::uint8_t>> Files;  // by bare file name
  std::vector<Reference> References;                       // every entry, walk order
  std::vector<SharedPiece> SharedStreams;                  // tiled pictures that share a stream, walk order
  std::vector<StreamReport> Streams;                       // every packed stream, by file and offset
  std::vector<std::string> Notes;                          // where content had to give way to a size
};

struct SampleOptions {
  // Seeds the palettes and the filler of packed streams by the entry they belong to instead
  // of by where they lie, so that an entry's data packs to the same bytes wherever a layout
  // puts it.
  bool SeedByEntry = false;
  // Nonzero in a layout game: what the catalogue leaves open about the content varies by this
  // seed (sample/layout.h lists each property and how): the palettes' colours, the decoded
  // bytes of a stream that no picture takes (in front of a skip, a data-mode stream's head,
  // the rest of each source row), the bytes and flag bits behind a stream's code. Streams
  // whose stored size is stated are then as long as their code, as a layout's moved ones are:
  // references are spent as literals until the code fills the read, instead of padding it.
  std::uint64_t Vary = 0;
};

// Builds the whole sample in memory. False with `error` naming the entry that cannot be met.
bool BuildSample(Sample& sample, std::string& error);
// The same for another catalogue: `root` is a root list as the descriptor's Root gives it.
bool BuildSample(const TCatalogNode* root, Sample& sample, std::string& error);
bool BuildSample(const TCatalogNode* root, Sample& sample, std::string& error, const SampleOptions& options);

// Writes the files into `directory` (created if missing).
bool WriteSample(const Sample& sample, const std::filesystem::path& directory, std::string& error);

}  // namespace mirotel::sample
