// SPDX-License-Identifier: GPL-3.0-or-later
// Baking a positions file into a copy of the plug-in module: the measured values written over
// the stand-ins in the module's own catalogue records, so that a viewer that reads nothing but
// the catalogue shows the user's pictures.
//
// The module is loaded and its catalogue walked from the descriptor that CGVwIdvInitialize
// hands out; each field to change is found at its address in the loaded image, which the
// module's own headers (the PE section table, the ELF program headers) map back to a place in
// the file. Only the numbers of those fields change; code, exports, resources, pointers and
// layout stay as they are. What the copy carries (the game it was measured on, which entries)
// is a record behind the image, outside everything the loader maps:
//
//   offset  size  field
//        0    16  "mirotel baked\0\0\0"
//       16     4  format, 1
//       20     4  entries in the catalogue
//       24     4  entries measured
//       28     4  files of the game
//       32    32  the game's identity (SHA-256, see GameIdentity)
//       64    24  bit i-1 set: the entry with walk index i is measured
//       88     4  96, the record's size
//       92     4  "BAKE"
//
// little-endian; a module without the record is a plain one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "abi/plugin_records.h"
#include "host/positions.h"

namespace mirotel::host {

class GameSource;
class PluginModule;

inline constexpr std::size_t kBakedRecordSize = 96;
inline constexpr int kBakedRecordEntries = 24 * 8;  // walk indices 1 to 192

// What a baked module carries.
struct BakedRecord {
  std::array<std::uint8_t, 32> Game{};
  std::uint32_t GameFiles = 0;
  std::uint32_t Entries = 0;
  std::vector<int> Measured;  // walk indices, ascending
  bool Carries(int index) const;
  bool operator==(const BakedRecord&) const = default;
};

// The identity of the game a positions file was measured on: SHA-256 of one line
// "NAME SIZE SHA256\n" per game file, in order of name.
std::array<std::uint8_t, 32> GameIdentity(const PositionsFile& file);
// The first 16 hex digits, as messages show it.
std::string GameIdentityText(const std::array<std::uint8_t, 32>& identity);
// "measured on the game 0123456789abcdef (54 files): 120 of 163 entries".
std::string BakedRecordText(const BakedRecord& record);

std::vector<std::uint8_t> FormatBakedRecord(const BakedRecord& record);

enum class BakedState {
  Plain,    // no record
  Baked,    // a well-formed record
  Damaged,  // the record's marks are there but it does not hold together
};
// The record at the end of a module file's bytes.
BakedState ParseBakedRecord(std::span<const std::uint8_t> file, BakedRecord& out);
// The same, reading only the end of the file; Plain where it cannot be read.
BakedState ReadBakedRecord(const std::filesystem::path& module, BakedRecord& out);

// The place in a module file of a stretch of its loaded image, given by its distance from the
// image's load bias (PluginModule::LoadBias): an RVA for PE, a virtual address for ELF.
class ModuleFileMap {
 public:
  // False with `error` where the bytes are neither a PE nor an ELF file whose headers hold.
  static bool Read(std::span<const std::uint8_t> file, ModuleFileMap& out, std::string& error);
  // The same from the first bytes of a file of `file_size` bytes (at least as many as `head`
  // holds): the headers are read from `head`, the parts they name are held against `file_size`.
  // Headers that lie past the end of `head` are refused as headers past the end of a file.
  static bool Read(std::span<const std::uint8_t> head, std::uint64_t file_size, ModuleFileMap& out,
                   std::string& error);
  // Nullopt where the stretch does not lie wholly in one part of the image that the file holds.
  std::optional<std::size_t> FileOffset(std::uint64_t address, std::size_t length) const;
  // PE only: where the optional header's CheckSum lies (nullopt for ELF).
  std::optional<std::size_t> ChecksumOffset() const { return checksum_; }

 private:
  struct Part {
    std::uint64_t Address, Size, Offset;
  };
  std::vector<Part> parts_;
  std::optional<std::size_t> checksum_;
};

// The PE image checksum of `file` (the CheckSum field itself counted as zero).
std::uint32_t PeChecksum(std::span<const std::uint8_t> file, std::size_t checksum_offset);

// Compares two catalogue trees field by field: every node, number, text and strip, backdrops
// and parameter records by position in the tree, and which entries share a record. The
// position fields (StandInField bits) of the entries in `free` (walk index -> mask) are not
// compared. False with `error` naming the first difference.
bool SameCatalogue(const TCatalogNode* expected, const TCatalogNode* actual,
                   const std::vector<std::pair<int, std::uint32_t>>& free, std::string& error);

// The copy of a module with the positions that `overlay` (laid over the linked catalogue)
// carries written into its catalogue records, and `record` behind it.
//  - `file` is the module file's bytes, `loaded` the same file loaded (its catalogue has been
//    found the same as the linked one, save the positions the file's own record says it
//    carries);
//  - every position field of every entry the linked catalogue leaves to be measured is written,
//    measured or stand-in, so a baked module baked again comes out as the plain one would;
//  - an earlier record is replaced; a PE checksum is set anew.
// False with `error` where a field cannot be placed in the file.
bool BakeModule(std::span<const std::uint8_t> file, const PluginModule& loaded, const TCatalogNode* overlay,
                const BakedRecord& record, std::vector<std::uint8_t>& out, std::string& error);

// The module's bytes without a record behind them.
std::span<const std::uint8_t> WithoutRecord(std::span<const std::uint8_t> file);

}  // namespace mirotel::host
