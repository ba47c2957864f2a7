// SPDX-License-Identifier: GPL-3.0-or-later
#include "source/disc_control.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "source/cue_sheet.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/utf8.h"

namespace mirotel::host {
namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// A CloneCD value: decimal with an optional sign, or hexadecimal after "0x".
std::optional<std::int64_t> Number(std::string_view text) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
  }
  return negative ? -value : value;
}

std::uint64_t Le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::optional<SectorKind> KindOfSize(std::uint64_t size) {
  switch (size) {
    case 2048: return SectorKind::kCooked;
    case 2352: return SectorKind::kRaw;
    case 2448: return SectorKind::kRawSub;
    case 2336: return SectorKind::kMode2;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ControlTrack> ParseCloneCd(std::string_view bytes, std::string& error) {
  const std::optional<std::string> text = DecodeControlText(bytes);
  if (!text) {
    error = "not a CloneCD control file: not a text file";
    return std::nullopt;
  }
  // Section name (lower case) -> key (lower case) -> value.
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::map<std::string, std::string>* section = nullptr;
  for (std::string_view line : ControlLines(*text)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = &sections[text::AsciiLower(Trimmed(line.substr(1, line.size() - 2)))];
      continue;
    }
    const std::size_t equals = line.find('=');
    if (section == nullptr || equals == std::string_view::npos) continue;
    (*section)[text::AsciiLower(Trimmed(line.substr(0, equals)))] = std::string(Trimmed(line.substr(equals + 1)));
  }
  if (sections.count("clonecd") == 0) {
    error = "not a CloneCD control file: no [CloneCD] section";
    return std::nullopt;
  }
  const auto value = [](const std::map<std::string, std::string>& keys, const char* key) -> std::optional<std::int64_t> {
    const auto it = keys.find(key);
    return it == keys.end() ? std::nullopt : Number(it->second);
  };
  // The TOC's track entries: point 1 to 99, of session 1, data where bit 2 of the control field is set.
  std::optional<std::int64_t> best_point, best_start;
  for (const auto& [name, keys] : sections) {
    if (name.rfind("entry ", 0) != 0) continue;
    const auto point = value(keys, "point"), control = value(keys, "control"), session = value(keys, "session");
    if (!point || *point < 1 || *point > 99 || !control || (*control & 0x04) == 0 || (session && *session != 1)) continue;
    std::optional<std::int64_t> start = value(keys, "plba");
    if (!start) {
      const auto m = value(keys, "pmin"), s = value(keys, "psec"), f = value(keys, "pframe");
      if (m && s && f) start = (*m * 60 + *s) * 75 + *f - 150;
    }
    if (!start) continue;
    if (!best_point || *point < *best_point) {
      best_point = point;
      best_start = start;
    }
  }
  if (!best_point) {
    // Without a TOC: the first track whose mode is data.
    for (int track = 1; track <= 99 && !best_point; ++track) {
      const auto it = sections.find("track " + std::to_string(track));
      if (it == sections.end()) continue;
      const auto mode = value(it->second, "mode");
      const auto start = value(it->second, "index 1");
      if (mode && *mode != 0 && start) {
        best_point = track;
        best_start = start;
      }
    }
  }
  if (!best_point) {
    error = "the CloneCD control file names no data track";
    return std::nullopt;
  }
  if (*best_start < 0 || *best_start > 0xFFFFFFF) {
    error = "the CloneCD control file puts track " + std::to_string(*best_point) + " at sector " + std::to_string(*best_start);
    return std::nullopt;
  }
  return ControlTrack{TrackLayout{SectorKind::kRaw, static_cast<std::uint64_t>(*best_start) * 2352}, {}};
}

// A media descriptor, little-endian throughout, offsets from the file's start:
//   header (0x58 bytes): "MEDIA DESCRIPTOR", the format's version (two bytes, 1 and 3 to 5),
//     the medium's type (0x12, 16 bits: 0 CD-ROM, 1 CD-R, 2 CD-RW, DVDs from 0x10), the
//     sessions (0x14, 16 bits), the BCA's length and offset and the disc structures' offset
//     (0 for a CD), the first session block's offset (0x50) and the read errors' (0x54);
//   session block (0x18): its first and last sector (signed: -150 for the first session), its
//     number (0x08, 16 bits), the count of its track blocks of any point (0x0A, a byte) and of
//     those of the lead-in's points A0-A2 (0x0B), its first and last track (0x0C, 0x0E) and the
//     offset of its first track block (0x14);
//   track block (0x50), one a TOC entry: the track's mode (0x00: 0xA9 audio, 0xAA Mode 1,
//     0xAB Mode 2, 0xAC Mode 2 Form 1, 0xAD Mode 2 Form 2; the high nibble varies), the
//     subchannel stored after each sector (0x01: 0 none, 8 interleaved 96 bytes), then as the
//     TOC has them ADR/control, TNO, point (1-99 a track, A0-A2 the lead-in's), MSF, zero and
//     PMSF (0x02-0x0B); the offset of its extra block (0x0C), its sector size in the data
//     file (0x10, 16 bits), its first sector (0x24), its first byte in the data file (0x28,
//     64 bits), the count of its file name blocks (0x30) and the offset of the first (0x34);
//   extra block (8 bytes): the track's pregap and its length in sectors;
//   file name block (0x10): the name's offset, and whether it is of 16-bit characters (0x04);
//     "*.mdf" stands for the descriptor's own name with that extension.
// Only what finds the first data track is read: the track blocks' mode, point, sector size,
// first byte and file name.
std::optional<ControlTrack> ParseMediaDescriptor(std::span<const std::uint8_t> bytes, std::string& error) {
  constexpr std::size_t kHeader = 0x58, kSession = 0x18, kTrack = 0x50, kFileEntry = 0x10;
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), "MEDIA DESCRIPTOR", 16) != 0) {
    error = "not an Alcohol media descriptor: no \"MEDIA DESCRIPTOR\" header";
    return std::nullopt;
  }
  const auto fits = [&](std::uint64_t at, std::uint64_t size) { return at <= bytes.size() && size <= bytes.size() - at; };
  const std::uint64_t sessions = Le(bytes, 0x14, 2);
  const std::uint64_t session_at = Le(bytes, 0x50, 4);
  if (sessions == 0 || !fits(session_at, kSession)) {
    error = "damaged media descriptor: its session block lies outside the file";
    return std::nullopt;
  }
  const std::uint64_t blocks = bytes[session_at + 0x0A];
  const std::uint64_t blocks_at = Le(bytes, session_at + 0x14, 4);
  if (!fits(blocks_at, blocks * kTrack)) {
    error = "damaged media descriptor: its track blocks lie outside the file";
    return std::nullopt;
  }
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::size_t at = static_cast<std::size_t>(blocks_at + i * kTrack);
    const std::uint8_t mode = bytes[at] & 0x0F;
    const std::uint8_t point = bytes[at + 4];
    if (point < 1 || point > 99) continue;  // lead-in entries
    if (mode < 0x0A || mode > 0x0C) continue;  // audio, Mode 2 Form 2, none
    const std::uint64_t sector_size = Le(bytes, at + 0x10, 2);
    const auto kind = KindOfSize(sector_size);
    if (!kind) {
      error = "the media descriptor gives track " + std::to_string(point) + " sectors of " + std::to_string(sector_size) +
              " bytes";
      return std::nullopt;
    }
    ControlTrack track{TrackLayout{*kind, Le(bytes, at + 0x28, 8)}, {}};
    const std::uint64_t names = Le(bytes, at + 0x30, 4);
    const std::uint64_t names_at = Le(bytes, at + 0x34, 4);
    if (names > 0 && fits(names_at, kFileEntry)) {
      const std::uint64_t name_at = Le(bytes, static_cast<std::size_t>(names_at), 4);
      const bool wide = bytes[names_at + 4] != 0;
      std::string name;
      for (std::uint64_t p = name_at; fits(p, wide ? 2 : 1) && name.size() < 4096; p += wide ? 2 : 1) {
        const std::uint32_t code = wide ? static_cast<std::uint32_t>(Le(bytes, static_cast<std::size_t>(p), 2)) : bytes[p];
        if (code == 0) break;
        if (wide) {
          text::AppendUtf8(name, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
        } else {
          name += static_cast<char>(code);
        }
      }
      if (!name.empty() && name != "*.mdf" && name != "*.MDF") track.File = name;
    }
    return track;
  }
  error = "the media descriptor names no data track";
  return std::nullopt;
}

std::optional<std::vector<std::string>> ParsePlaylist(std::string_view bytes, std::string& error) {
  const std::optional<std::string> text = DecodeControlText(bytes);
  if (!text) {
    error = "not a text file";
    return std::nullopt;
  }
  std::vector<std::string> entries;
  for (std::string_view line : ControlLines(*text)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    entries.emplace_back(line);
  }
  if (entries.empty()) {
    error = "the playlist names no disc";
    return std::nullopt;
  }
  return entries;
}

}  // namespace mirotel::host
