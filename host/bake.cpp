// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/bake.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "host/module.h"
#include "platform/sha256.h"

namespace mirotel::host {
namespace {

// Writes measured numbers into a copy of a plug-in module and keeps a 96-byte record behind the
// image that says what was written. A bake runs in a fixed order: an earlier record is cut off,
// the headers are turned into an address-to-file map, the loaded catalogue gives the addresses and
// the overlay gives the values, the copy is patched, the new record is appended, and the PE
// checksum is computed last over the finished bytes. Reading a record goes through
// ParseBakedRecord, whether from a whole file or only its tail. The tree comparison works on walk
// indices, because pointers of two separate trees cannot be compared directly.
constexpr char kRecordMark[16] = {'m', 'i', 'r', 'o', 't', 'e', 'l', ' ', 'b', 'a', 'k', 'e', 'd', 0, 0, 0};
constexpr char kRecordEnd[4] = {'B', 'A', 'K', 'E'};
constexpr std::uint32_t kRecordFormat = 1;

// Does no bounds check: the caller must already know that at + 4 bytes are there. Each byte is
// widened to unsigned before its shift, so a top byte of 0x80 or more does not run into a sign
// bit. The bytes 60 00 00 00 (hex) give 96 on a host of either byte order.
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}
std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint64_t Get64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint64_t{Get32(bytes, at)} | std::uint64_t{Get32(bytes, at + 4)} << 32;
}
// Stores the low byte first whatever the host's byte order, as the counterpart of Get32. The four
// bytes at the target must exist.
void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Whether [at, at + length) lies in `size` bytes.
bool Within(std::uint64_t at, std::uint64_t length, std::uint64_t size) { return at <= size && length <= size - at; }

}  // namespace

// ---- The record ------------------------------------------------------------------------------

bool BakedRecord::Carries(int index) const { return std::binary_search(Measured.begin(), Measured.end(), index); }

std::array<std::uint8_t, 32> GameIdentity(const PositionsFile& file) {
  std::vector<const GameFileId*> files;
  for (const GameFileId& id : file.Game) files.push_back(&id);
  // Sorting pointers leaves the caller's list untouched and makes the digest independent of the
  // order in which the positions file lists the game's files.
  std::sort(files.begin(), files.end(), [](const GameFileId* a, const GameFileId* b) { return a->Name < b->Name; });
  platform::Sha256 digest;
  for (const GameFileId* id : files) {
    // The exact text is part of the identity: another separator or number format would give the
    // same game a different digest, and records in modules already baked would no longer match it.
    const std::string line = id->Name + " " + std::to_string(id->Size) + " " + id->Sha256 + "\n";
    digest.Update(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  }
  return digest.Final();
}

std::string GameIdentityText(const std::array<std::uint8_t, 32>& identity) {
  // Sixteen hex digits cover the first 8 of the 32 bytes. This is for display; comparing two
  // BakedRecords compares the whole digest.
  return HexDigest(identity).substr(0, 16);
}

std::string BakedRecordText(const BakedRecord& record) {
  return "measured on the game " + GameIdentityText(record.Game) + " (" + std::to_string(record.GameFiles) +
         " files): " + std::to_string(record.Measured.size()) + " of " + std::to_string(record.Entries) + " entries";
}

// The buffer starts as zeros, so entries that are not measured need no step of their own. Measured
// must hold distinct indices from 1 to 192: the count at offset 24 is the list's size, while the
// bits hold an index once and leave out those beyond the range, and ParseBakedRecord answers
// Damaged where the two disagree.
std::vector<std::uint8_t> FormatBakedRecord(const BakedRecord& record) {
  std::vector<std::uint8_t> bytes(kBakedRecordSize, 0);
  std::memcpy(bytes.data(), kRecordMark, sizeof kRecordMark);
  Put32(&bytes[16], kRecordFormat);
  Put32(&bytes[20], record.Entries);
  Put32(&bytes[24], static_cast<std::uint32_t>(record.Measured.size()));
  Put32(&bytes[28], record.GameFiles);
  std::copy(record.Game.begin(), record.Game.end(), bytes.begin() + 32);
  for (int index : record.Measured) {
    // Index 10 becomes 9 counted from zero: byte 64 + 9 / 8 = 65, bit 9 % 8 = 1, so 0x02 is set
    // there. The highest index, 192, lands in bit 7 of byte 87, just before the size field at 88.
    if (index >= 1 && index <= kBakedRecordEntries) bytes[64 + (index - 1) / 8] |= static_cast<std::uint8_t>(1u << ((index - 1) % 8));
  }
  Put32(&bytes[88], static_cast<std::uint32_t>(kBakedRecordSize));
  std::memcpy(&bytes[92], kRecordEnd, sizeof kRecordEnd);
  return bytes;
}

BakedState ParseBakedRecord(std::span<const std::uint8_t> file, BakedRecord& out) {
  // Cleared first, so a caller that gets Plain or Damaged holds an empty record and not what was
  // in it before.
  out = BakedRecord{};
  if (file.size() < kBakedRecordSize) return BakedState::Plain;
  // Looks only at the last 96 bytes, which is why ReadBakedRecord can pass the tail alone and get
  // the same answer as for the whole file.
  const std::span<const std::uint8_t> bytes = file.last(kBakedRecordSize);
  const bool end = std::memcmp(&bytes[92], kRecordEnd, sizeof kRecordEnd) == 0;
  const bool mark = std::memcmp(bytes.data(), kRecordMark, sizeof kRecordMark) == 0;
  // With neither mark the bytes are ordinary file content. With just one of them, or with another
  // format or size, something of a record is there but cannot be read, which is reported as
  // Damaged.
  if (!end && !mark) return BakedState::Plain;
  if (!end || !mark || Get32(bytes, 16) != kRecordFormat || Get32(bytes, 88) != kBakedRecordSize)
    return BakedState::Damaged;
  BakedRecord record;
  record.Entries = Get32(bytes, 20);
  record.GameFiles = Get32(bytes, 28);
  std::copy(bytes.begin() + 32, bytes.begin() + 64, record.Game.begin());
  // Walking the indices upward leaves Measured ascending. Carries needs that for its binary
  // search, and the check below needs it to take back() as the greatest index.
  for (int index = 1; index <= kBakedRecordEntries; ++index) {
    if (bytes[64 + (index - 1) / 8] >> ((index - 1) % 8) & 1) record.Measured.push_back(index);
  }
  // Three fields have to agree: the catalogue size fits the bit field, the number of set bits
  // equals the stored count, and no set bit lies beyond the catalogue. With 163 entries, a set bit
  // for index 170 makes the record Damaged even if the count is right.
  if (record.Entries > static_cast<std::uint32_t>(kBakedRecordEntries) || record.Measured.size() != Get32(bytes, 24) ||
      (!record.Measured.empty() && record.Measured.back() > static_cast<int>(record.Entries)))
    return BakedState::Damaged;
  out = std::move(record);
  return BakedState::Baked;
}

BakedState ReadBakedRecord(const std::filesystem::path& module, BakedRecord& out) {
  out = BakedRecord{};
  std::ifstream in(module, std::ios::binary);
  if (!in) return BakedState::Plain;
  in.seekg(0, std::ios::end);
  // A failed seek or tell gives -1 here, which the size comparison below turns into Plain along
  // with files shorter than a record.
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(kBakedRecordSize)) return BakedState::Plain;
  in.seekg(size - static_cast<std::streamoff>(kBakedRecordSize));
  std::array<std::uint8_t, kBakedRecordSize> bytes{};
  if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return BakedState::Plain;
  return ParseBakedRecord(bytes, out);
}

std::span<const std::uint8_t> WithoutRecord(std::span<const std::uint8_t> file) {
  BakedRecord ignored;
  // The result is a view into the caller's bytes, not a copy, so it lasts only as long as they do.
  // Only a well-formed record is cut off; with Plain or Damaged the whole file comes back.
  return ParseBakedRecord(file, ignored) == BakedState::Baked ? file.first(file.size() - kBakedRecordSize) : file;
}

// ---- Where the image lies in the file ----------------------------------------------------------

bool ModuleFileMap::Read(std::span<const std::uint8_t> file, ModuleFileMap& out, std::string& error) {
  return Read(file, file.size(), out, error);
}

bool ModuleFileMap::Read(std::span<const std::uint8_t> file, std::uint64_t file_size, ModuleFileMap& out,
                         std::string& error) {
  // Filled locally and moved to `out` at the very end, so a refused file leaves the caller's map
  // as it was.
  ModuleFileMap map;
  const std::uint64_t size = file.size();  // the bytes there are to read the headers from
  if (file_size < size) file_size = size;
  if (size >= 0x40 && file[0] == 'M' && file[1] == 'Z') {
    // The offset of the PE header takes the four bytes at 0x3C, the last of the 0x40 that the size
    // check above asks for.
    const std::uint32_t pe = Get32(file, 0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte file header after it. This one check
    // covers the reads at pe + 6 and pe + 20 below.
    if (!Within(pe, 24, size) || std::memcmp(&file[pe], "PE\0\0", 4) != 0) {
      error = "its PE header is missing";
      return false;
    }
    const std::uint16_t sections = Get16(file, pe + 6);
    const std::uint16_t optional = Get16(file, pe + 20);
    const std::uint64_t table = std::uint64_t{pe} + 24 + optional;
    // The CheckSum field sits 64 bytes into the optional header and is 4 long, hence at least 68.
    // A section header takes 40 bytes; the table's length is multiplied in 64 bits so that it
    // cannot wrap.
    if (optional < 68 || !Within(pe + 24, optional, size) || !Within(table, std::uint64_t{sections} * 40, size)) {
      error = "its PE headers do not fit the file";
      return false;
    }
    map.checksum_ = static_cast<std::size_t>(pe + 24 + 64);
    for (std::uint16_t i = 0; i < sections; ++i) {
      const std::uint64_t at = table + std::uint64_t{i} * 40;
      const std::uint32_t virtual_size = Get32(file, at + 8), address = Get32(file, at + 12);
      const std::uint32_t raw_size = Get32(file, at + 16), raw = Get32(file, at + 20);
      // The smaller size counts because raw data is padded to the file alignment, while a section
      // larger than its raw data is filled with zeros that the file does not hold. A virtual size
      // of 0x1234 with 0x1400 raw bytes gives 0x1234; 0x3000 with 0x200 gives 0x200.
      const std::uint64_t held = std::min(virtual_size, raw_size);
      // A section with nothing in the file is passed over without looking at its raw offset. The
      // limit is file_size and not the bytes at hand, since the caller may have given only the
      // headers.
      if (held > 0 && !Within(raw, held, file_size)) {
        error = "its sections reach past the end of the file (is it cut short?)";
        return false;
      }
      if (held > 0) map.parts_.push_back({address, held, raw});
    }
  } else if (size >= 0x34 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0 && file[5] == 1) {
    // Class 2 is 64-bit and class 1 is 32-bit; any other is refused. The 32-bit header is 0x34
    // bytes long and the 64-bit one 0x40, so the wide case needs its own size check before its
    // fields are read.
    const bool wide = file[4] == 2;
    if (wide ? size < 0x40 : file[4] != 1) {
      error = "its ELF header is not one this command reads";
      return false;
    }
    const std::uint64_t table = wide ? Get64(file, 0x20) : Get32(file, 0x1C);
    const std::uint16_t entry = Get16(file, wide ? 0x36 : 0x2A), count = Get16(file, wide ? 0x38 : 0x2C);
    // 56 and 32 are the sizes of a 64-bit and a 32-bit program header. Larger entries are
    // accepted, because the loop steps by the size the file states.
    if (entry < (wide ? 56 : 32) || !Within(table, std::uint64_t{entry} * count, size)) {
      error = "its ELF program headers do not fit the file";
      return false;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint64_t at = table + std::uint64_t{i} * entry;
      if (Get32(file, at) != 1) continue;  // PT_LOAD
      const std::uint64_t offset = wide ? Get64(file, at + 8) : Get32(file, at + 4);
      const std::uint64_t address = wide ? Get64(file, at + 16) : Get32(file, at + 8);
      // This is the segment's size in the file, not in memory: the zero-filled tail of a segment
      // has no place in the file, and an address there must not be found.
      const std::uint64_t held = wide ? Get64(file, at + 32) : Get32(file, at + 16);
      if (held > 0 && !Within(offset, held, file_size)) {
        error = "its segments reach past the end of the file (is it cut short?)";
        return false;
      }
      if (held > 0) map.parts_.push_back({address, held, offset});
    }
  } else {
    error = "it is neither a PE nor an ELF module";
    return false;
  }
  if (map.parts_.empty()) {
    error = "its headers map no part of the image to the file";
    return false;
  }
  out = std::move(map);
  return true;
}

std::optional<std::size_t> ModuleFileMap::FileOffset(std::uint64_t address, std::size_t length) const {
  for (const Part& part : parts_) {
    // For a part at address 0x2000 with size 0x500 and file offset 0x1200, four bytes at 0x2010
    // lie at 0x1210, while four bytes at 0x24FE would end at 0x502 and are refused. The first
    // comparison keeps the unsigned subtraction from wrapping for addresses below the part.
    if (address >= part.Address && Within(address - part.Address, length, part.Size))
      return static_cast<std::size_t>(part.Offset + (address - part.Address));
  }
  return std::nullopt;
}

std::uint32_t PeChecksum(std::span<const std::uint8_t> file, std::size_t checksum_offset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    // The field is four bytes, so two words are left out. They are met only if checksum_offset is
    // even, as `i` moves in steps of two.
    if (i == checksum_offset || i == checksum_offset + 2) continue;
    // In a file of odd length the last byte is paired with a zero.
    const std::uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    sum += word;
    // The carry out of 16 bits is added back at the bottom: 0xFFFF + 0x0002 = 0x10001 becomes
    // 0x0001 + 1 = 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after the folding, so the result may exceed 16 bits, and bytes appended to
  // the file change it even when they are all zero.
  return static_cast<std::uint32_t>(sum + file.size());
}

// ---- Comparing trees -------------------------------------------------------------------------

namespace {

constexpr std::size_t kLongestText = 4096;
constexpr std::size_t kLongestStripList = 4096;

// A null pointer gives nullopt, which differs from an empty text. The length limit keeps a text
// without a terminator from being read on and on; what lies past the first 4096 characters takes
// no part in the comparison.
std::optional<std::string> TextOf(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::size_t length = strnlen(text, kLongestText);
  return std::string(text, length) + (length == kLongestText ? "..." : "");
}

struct Comparer {
  const CatalogueWalk& expected;
  const CatalogueWalk& actual;
  // Names the node being compared and goes in front of each message, so it has to be set before
  // that node's fields are looked at.
  std::string where;
  std::string error;

  // Returns false so that checks can be chained with ||, where the first failing one stops the
  // chain and its message stands.
  bool Fail(const std::string& what) {
    error = where + ": " + what;
    return false;
  }
  bool Number(const char* name, std::uint64_t want, std::uint64_t got) {
    return want == got || Fail(std::string(name) + " is " + std::to_string(got) + ", not " + std::to_string(want));
  }
  bool Text(const char* name, const char* want, const char* got) {
    return TextOf(want) == TextOf(got) || Fail(std::string(name) + " differs");
  }
};

// The first entry (walk index) of the tree whose Params is `params`, for each entry.
std::vector<int> FirstSharers(const CatalogueWalk& walk) {
  // Keyed by the record's address. As emplace keeps an existing element, the index stored is that
  // of the first entry met with that address: entries 1, 2 and 3 with records A, B and A give 1,
  // 2, 1.
  std::map<const void*, int> first;
  std::vector<int> sharers;
  for (const WalkNode& node : walk.Nodes) {
    if (node.IsFolder()) continue;
    const void* raw = node.Node->Params.Raw;
    const auto [it, fresh] = first.emplace(raw, node.Index);
    // Entries without parameters would all meet under the null key; 0 keeps them from counting as
    // sharers of one record.
    sharers.push_back(raw == nullptr ? 0 : it->second);
  }
  return sharers;
}

}  // namespace

bool SameCatalogue(const TCatalogNode* expected_root, const TCatalogNode* actual_root,
                   const std::vector<std::pair<int, std::uint32_t>>& free, std::string& error) {
  const CatalogueWalk expected = WalkCatalogue(expected_root);
  const CatalogueWalk actual = WalkCatalogue(actual_root);
  Comparer c{expected, actual, "the catalogue", {}};
  auto fail = [&] {
    error = c.error;
    return false;
  };
  // Equal node counts must be settled before the loop, which uses one index for both lists.
  if (!actual.Complete || actual.Nodes.size() != expected.Nodes.size() ||
      actual.EntryCount() != expected.EntryCount()) {
    error = "the catalogue holds " + std::to_string(actual.Nodes.size()) + " folders and entries, not " +
            std::to_string(expected.Nodes.size());
    return false;
  }
  for (std::size_t i = 0; i < expected.Nodes.size(); ++i) {
    const WalkNode& e = expected.Nodes[i];
    const WalkNode& a = actual.Nodes[i];
    c.where = e.IsFolder() ? "folder " + CaptionPathText(e) : "entry " + std::to_string(e.Index) + " (" + CaptionPathText(e) + ")";
    if (a.IsFolder() != e.IsFolder() || a.Depth != e.Depth) return c.Fail("the tree has another shape here"), fail();
    const TCatalogNode& en = *e.Node;
    const TCatalogNode& an = *a.Node;
    if (!c.Text("Caption", en.Caption, an.Caption)) return fail();
    if (e.IsFolder()) continue;
    std::uint32_t mask = 0;
    for (const auto& [index, fields] : free) {
      // An entry that `free` does not name keeps mask 0, so all its fields are compared. If it is
      // named twice, the later mask counts.
      if (index == e.Index) mask = fields;
    }
    auto positional = [&](StandInField field, std::uint32_t want, std::uint32_t got) {
      // A freed field passes before the numbers are looked at and leaves no message behind.
      return (mask & field) != 0 || c.Number(std::string(StandInFieldName(field)).c_str(), want, got);
    };
    // The order of this chain decides which difference is reported. Backdrops are compared by
    // their index in their own tree, and then for one being null where the other is not.
    if (!c.Number("Flags", en.Flags, an.Flags) || !c.Number("Width", en.Width, an.Width) ||
        !c.Number("Height", en.Height, an.Height) || !c.Number("Pitch", en.Pitch, an.Pitch) ||
        !c.Number("Aux", en.Aux, an.Aux) ||
        !c.Number("Backdrop", expected.IndexOf(en.Backdrop), actual.IndexOf(an.Backdrop)) ||
        (en.Backdrop == nullptr) != (an.Backdrop == nullptr) ||
        !c.Text("PaletteFile", en.PaletteFile, an.PaletteFile) ||
        !positional(kStandInPaletteOffset, en.PaletteOffset, an.PaletteOffset) ||
        !c.Text("ImageFile", en.ImageFile, an.ImageFile) ||
        !positional(kStandInImageOffset, en.ImageOffset, an.ImageOffset) ||
        !positional(kStandInImageSize, en.ImageSize, an.ImageSize)) {
      // The null comparison of the backdrops is the one link in the chain that fails without
      // writing a message, so the text is supplied here.
      if (c.error.empty()) c.Fail("Backdrop differs");
      return fail();
    }
    const ParamsKind kind = ParamsKindOf(en);
    // The kind decides which member of Params may be followed. Without this check the other tree's
    // pointer could be read as a record of the wrong type.
    if (ParamsKindOf(an) != kind) return c.Fail("Params is of another kind"), fail();
    if (kind == ParamsKind::Direct) {
      const TDirectParams& ep = *en.Params.Direct;
      const TDirectParams& ap = *an.Params.Direct;
      if (!c.Number("PaletteSize", ep.PaletteSize, ap.PaletteSize) ||
          !c.Number("PaletteSkip", ep.PaletteSkip, ap.PaletteSkip) ||
          !positional(kStandInImageSkip, ep.ImageSkip, ap.ImageSkip))
        return fail();
    } else if (kind == ParamsKind::Tiled) {
      const TTiledParams& ep = *en.Params.Tiled;
      const TTiledParams& ap = *an.Params.Tiled;
      if (!c.Text("MapFile", ep.MapFile, ap.MapFile) ||
          !positional(kStandInMapOffset, ep.MapOffset, ap.MapOffset) ||
          !c.Number("MapSize", ep.MapSize, ap.MapSize) || !c.Number("MapSkip", ep.MapSkip, ap.MapSkip) ||
          !c.Number("PaletteSize", ep.PaletteSize, ap.PaletteSize) ||
          !c.Number("PaletteSkip", ep.PaletteSkip, ap.PaletteSkip) ||
          !positional(kStandInImageSkip, ep.ImageSkip, ap.ImageSkip))
        return fail();
    } else if (kind == ParamsKind::Strips) {
      for (std::size_t s = 0;; ++s) {
        // Bounds the walk over a list whose only end mark is a strip of zeros.
        if (s == kLongestStripList) return c.Fail("the strip list does not end"), fail();
        const TStripRec& es = en.Params.Strips[s];
        const TStripRec& as = an.Params.Strips[s];
        // Compared before the end test, so both lists reach their closing zero strip at the same
        // step and neither is read past it.
        if (es.X != as.X || es.Y != as.Y || es.Width != as.Width || es.Height != as.Height)
          return c.Fail("strip " + std::to_string(s) + " differs"), fail();
        if (es.X == 0 && es.Y == 0 && es.Width == 0 && es.Height == 0) break;
      }
    }
  }
  // Equal values do not show whether two entries use one record or two alike. It matters for
  // baking, where a write into a shared record changes every entry that uses it.
  const std::vector<int> want = FirstSharers(expected), got = FirstSharers(actual);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      // Position i stands for entry i + 1 because FirstSharers leaves out folders and keeps the
      // walk order.
      error = "entry " + std::to_string(i + 1) + " shares its parameter record with entry " + std::to_string(got[i]) +
              ", not with entry " + std::to_string(want[i]);
      return false;
    }
  }
  return true;
}

// ---- Baking ----------------------------------------------------------------------------------

bool BakeModule(std::span<const std::uint8_t> file, const PluginModule& loaded, const TCatalogNode* overlay,
                const BakedRecord& record, std::vector<std::uint8_t>& out, std::string& error) {
  // Cutting the old record off first makes the new one replace it instead of following it.
  const std::span<const std::uint8_t> image = WithoutRecord(file);
  ModuleFileMap map;
  if (!ModuleFileMap::Read(image, map, error)) return false;
  // This walk supplies the addresses to patch and the one below the values to put there; an entry
  // is matched between them by its walk index.
  const CatalogueWalk module = WalkCatalogue(loaded.Descriptor().Root);
  const CatalogueWalk wanted = WalkCatalogue(overlay);
  const std::uintptr_t bias = loaded.LoadBias();

  // Every position field of every entry to be measured: where it lies and what it becomes.
  struct Write {
    std::uint32_t Value;
    int Index;
  };
  // One element per address, so a record shared by several entries is written once and conflicting
  // wishes for it come to light before anything is written.
  std::map<const std::uint32_t*, Write> writes;
  for (const StandIn& stand_in : StandIns()) {
    const WalkNode* m = module.Entry(stand_in.Index);
    const WalkNode* w = wanted.Entry(stand_in.Index);
    if (m == nullptr || w == nullptr) {
      error = "the module has no entry " + std::to_string(stand_in.Index);
      return false;
    }
    const TCatalogNode& node = *m->Node;
    const TCatalogNode& want = *w->Node;
    std::vector<std::pair<const std::uint32_t*, std::uint32_t>> fields;
    if (stand_in.Mask & kStandInPaletteOffset) fields.emplace_back(&node.PaletteOffset, want.PaletteOffset);
    if (stand_in.Mask & kStandInImageOffset) fields.emplace_back(&node.ImageOffset, want.ImageOffset);
    if (stand_in.Mask & kStandInImageSize) fields.emplace_back(&node.ImageSize, want.ImageSize);
    const ParamsKind kind = ParamsKindOf(node);
    if (stand_in.Mask & kStandInMapOffset) {
      // Both trees are dereferenced below, so both must hold a tiled record, not just the
      // module's.
      if (kind != ParamsKind::Tiled || ParamsKindOf(want) != ParamsKind::Tiled) {
        error = "entry " + std::to_string(stand_in.Index) + " has no TTiledParams";
        return false;
      }
      fields.emplace_back(&node.Params.Tiled->MapOffset, want.Params.Tiled->MapOffset);
    }
    if (stand_in.Mask & kStandInImageSkip) {
      // ImageSkip exists in tiled and in direct records at different places, so the kind picks the
      // address. The two trees must be of the same kind for the value to belong to it.
      if (kind == ParamsKind::Tiled && ParamsKindOf(want) == ParamsKind::Tiled) {
        fields.emplace_back(&node.Params.Tiled->ImageSkip, want.Params.Tiled->ImageSkip);
      } else if (kind == ParamsKind::Direct && ParamsKindOf(want) == ParamsKind::Direct) {
        fields.emplace_back(&node.Params.Direct->ImageSkip, want.Params.Direct->ImageSkip);
      } else {
        error = "entry " + std::to_string(stand_in.Index) + " has no record that holds its ImageSkip";
        return false;
      }
    }
    for (const auto& [address, value] : fields) {
      // If entries 12 and 15 share a record and both want 64, the second emplace changes nothing.
      // If 15 wants 128, the bake is refused, since one place cannot hold both numbers.
      const auto [it, fresh] = writes.emplace(address, Write{value, stand_in.Index});
      if (!fresh && it->second.Value != value) {
        error = "entries " + std::to_string(it->second.Index) + " and " + std::to_string(stand_in.Index) +
                " share a record whose value the positions make differ";
        return false;
      }
    }
  }

  // The copy starts with the same bytes the map was made from, so its offsets hold here. A failure
  // further down leaves `out` partly patched: it is usable only when the result is true.
  out.assign(image.begin(), image.end());
  for (const auto& [address, write] : writes) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    // Taking off the load bias turns a memory address into the kind the headers use. An address
    // below the bias is treated as not found, as the subtraction would wrap to a huge number.
    const std::optional<std::size_t> offset = at >= bias ? map.FileOffset(at - bias, 4) : std::nullopt;
    // The loader copies these numbers from the file unchanged (nothing relocates them): the
    // file must hold what the image holds, or the place is not the one the image came from.
    std::uint8_t current[4];
    std::memcpy(current, address, 4);
    if (!offset || std::memcmp(&out[*offset], current, 4) != 0) {
      error = "the position fields of entry " + std::to_string(write.Index) +
              " are not found in the module file where its image has them";
      return false;
    }
    Put32(&out[*offset], write.Value);
  }
  // Appended after the patches, so the offsets taken from the map are not shifted.
  const std::vector<std::uint8_t> tail = FormatBakedRecord(record);
  out.insert(out.end(), tail.begin(), tail.end());
  // A PE module that carries a checksum gets the new file's.
  if (const std::optional<std::size_t> checksum = map.ChecksumOffset(); checksum && Get32(out, *checksum) != 0) {
    // Must stay the last change: the sum runs over the patched fields and the record and includes
    // the new length. A field that holds zero is left at zero.
    Put32(&out[*checksum], PeChecksum(out, *checksum));
  }
  return true;
}

}  // namespace mirotel::host
