// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/win32/fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codec/lzss_pack.h"
#include "readers/host_string.h"

namespace probe {

using mirotel::Status;
using mirotel::TCatalogNode;
using mirotel::TDirectParams;
using mirotel::TTiledParams;

// ---------------------------------------------------------------------------------------
// The host services.

MemoryHost* MemoryHost::current = nullptr;

namespace {

constexpr Status kHostFailure = -7;      // the host's own code for a read it cannot serve
constexpr Status kHostBadRecord = -9;    // a record that does not have the form the host expects

std::uint32_t Fnv(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

const Bytes* FileBytes(const char* name) {
  auto found = MemoryHost::current->files_.find(name);
  return found == MemoryHost::current->files_.end() ? nullptr : &found->second;
}

template <int Table>
Status MIROTEL_STDCALL ReadFileService(mirotel::TArgs_CGVwReadFile00* args, const void* options,
                                       std::int32_t* host_status) {
  MemoryHost& host = *MemoryHost::current;
  ++host.counts_[Table];
  MemoryHost::Call call;
  call.kind = 0;
  call.offset = args->Offset;
  call.size = args->Size;
  call.valid = options == nullptr && host_status != nullptr && mirotel::IsHostString(args->FileName);
  call.file = args->FileName ? args->FileName : "(nil)";
  host.calls_.push_back(call);
  if (!call.valid) return kHostBadRecord;
  const Bytes* file = FileBytes(args->FileName);
  if (!file || std::uint64_t{args->Offset} + args->Size > file->size()) return kHostFailure;
  if (args->Size) std::memcpy(args->Buffer, file->data() + args->Offset, args->Size);
  return 0;
}

template <int Table>
Status MIROTEL_STDCALL ConvertPaletteService(mirotel::TPaletteArgs* args, mirotel::TPaletteOpts* options,
                                             std::int32_t* host_status) {
  MemoryHost& host = *MemoryHost::current;
  ++host.counts_[Table];
  MemoryHost::Call call;
  call.kind = 1;
  call.valid = options != nullptr && host_status != nullptr && args->SourceIsBuffer <= 1 &&
               (options->ColourCount == 16 || options->ColourCount == 128 || options->ColourCount == 256);
  if (options) {
    call.count = options->ColourCount;
    call.intel = options->IntelOrder != 0;
  }
  call.from_node = args->SourceIsBuffer == 0;
  call.dest = args->Dest;
  host.calls_.push_back(call);
  if (!call.valid) return kHostBadRecord;
  const std::uint8_t* words = static_cast<const std::uint8_t*>(args->Source);
  if (call.from_node) {
    const auto* node = static_cast<const TCatalogNode*>(args->Source);
    const Bytes* file = node->PaletteFile ? FileBytes(node->PaletteFile) : nullptr;
    if (!file || std::uint64_t{node->PaletteOffset} + 2 * call.count > file->size()) return kHostFailure;
    words = file->data() + node->PaletteOffset;
  }
  host.calls_.back().words = Fnv(words, 2 * call.count);
  MemoryHost::ConvertWords(static_cast<std::uint8_t*>(args->Dest), words, call.count, call.intel);
  return 0;
}

template <int Table>
Status MIROTEL_STDCALL MakeBitmapHeaderService(mirotel::THeaderArgs* args, const void* options,
                                               std::int32_t* host_status) {
  MemoryHost& host = *MemoryHost::current;
  ++host.counts_[Table];
  MemoryHost::Call call;
  call.kind = 2;
  call.valid = options == nullptr && host_status != nullptr && args->Node != nullptr;
  call.dest = args->Block;
  host.calls_.push_back(call);
  if (!call.valid) return kHostBadRecord;
  MemoryHost::WriteHeader(static_cast<std::uint8_t*>(args->Block), *args->Node);
  return 0;
}

Status MIROTEL_STDCALL Trap(void*, void*, std::int32_t*) {
  ++MemoryHost::current->unexpected_;
  return -99;
}

template <int Table>
const mirotel::THostServices kTable = {
    Trap, Trap, Trap, Trap, ReadFileService<Table>, Trap, ConvertPaletteService<Table>, Trap, Trap, Trap,
    MakeBitmapHeaderService<Table>,
};

// Rows of the Windows bitmap format for the formats the readers fill: 4-bit rows of Width / 2
// bytes for widths that are multiples of 8, 8-bit rows of the padded width, 24-bit rows of
// 3 * Width bytes for widths that are multiples of 4 (the fixtures keep to these widths).
std::uint32_t Stride(unsigned format, std::uint32_t width) {
  const std::uint32_t padded = (width + 3) & ~3u;
  switch (format) {
    case 0: return ((width * 4 + 31) / 32) * 4;
    case 3: return (width * 3 + 3) & ~3u;
    default: return padded;
  }
}
std::uint32_t PixelOffset(unsigned format) { return format == 0 ? 104 : format == 3 ? 40 : 1064; }

}  // namespace

MemoryHost::MemoryHost() { current = this; }
MemoryHost::~MemoryHost() {
  if (current == this) current = nullptr;
}

const mirotel::THostServices* MemoryHost::Table(int index) const { return index ? &kTable<1> : &kTable<0>; }

void MemoryHost::Reset() {
  calls_.clear();
  unexpected_ = 0;
}

std::vector<std::string> MemoryHost::Calls(const std::uint8_t* block) const {
  std::vector<std::string> lines;
  const auto where = [block](const void* p) -> std::string {
    if (!block || !p) return "?";
    return "+" + std::to_string(static_cast<const std::uint8_t*>(p) - block);
  };
  char text[256];
  for (const Call& call : calls_) {
    switch (call.kind) {
      case 0:
        std::snprintf(text, sizeof text, "read %s@0x%X+0x%X", call.file.c_str(), unsigned(call.offset),
                      unsigned(call.size));
        break;
      case 1:
        std::snprintf(text, sizeof text, "palette %s count=%u intel=%d dest=%s words=%08X",
                      call.from_node ? "node" : "buffer", unsigned(call.count), call.intel ? 1 : 0,
                      where(call.dest).c_str(), unsigned(call.words));
        break;
      default:
        std::snprintf(text, sizeof text, "header block=%s", where(call.dest).c_str());
        break;
    }
    lines.push_back(text + std::string(call.valid ? "" : " (malformed record)"));
  }
  return lines;
}

void MemoryHost::WriteHeader(std::uint8_t* block, const TCatalogNode& node) {
  static const std::uint16_t kBits[8] = {4, 8, 8, 24, 0, 0, 0, 0};
  static const std::uint32_t kColours[8] = {16, 128, 256, 0, 0, 0, 0, 0};
  const unsigned format = node.Bits().PixelFormat();
  std::memset(block, 0, 40);
  Put32(block + 0, 40);
  Put32(block + 4, node.Width);
  Put32(block + 8, node.Height);
  Put16(block + 12, 1);
  Put16(block + 14, kBits[format]);
  Put32(block + 16, 0);  // BI_RGB
  Put32(block + 20, Stride(format, node.Width) * node.Height);
  Put32(block + 32, kColours[format]);
}

void MemoryHost::ConvertWords(std::uint8_t* dest, const std::uint8_t* words, std::uint32_t count, bool intel) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t b0 = words[2 * i], b1 = words[2 * i + 1];
    const std::uint32_t word = intel ? (b0 | b1 << 8) : (b0 << 8 | b1);
    dest[4 * i + 0] = static_cast<std::uint8_t>(((word >> 10) & 31) * 255 / 31);
    dest[4 * i + 1] = static_cast<std::uint8_t>(((word >> 5) & 31) * 255 / 31);
    dest[4 * i + 2] = static_cast<std::uint8_t>((word & 31) * 255 / 31);
    dest[4 * i + 3] = 0;
  }
}

// ---------------------------------------------------------------------------------------
// The LZSS packer.

std::uint32_t Packed::PrefixFor(std::uint32_t decoded) const {
  for (const auto& [stream_bytes, decoded_bytes] : ends)
    if (decoded_bytes >= decoded) return stream_bytes;
  return static_cast<std::uint32_t>(stream.size());
}

Packed PackLzss(const Bytes& data) {
  Packed packed;
  packed.stream = mirotel::codec::LzssPack(data);
  // Walk the items: a flag byte for every eight, a literal one byte, a reference two bytes
  // whose low nibble of the second gives the length - 3.
  const Bytes& s = packed.stream;
  std::uint32_t at = 0, decoded = 0;
  while (at < s.size()) {
    const unsigned flags = s[at++];
    for (int item = 0; item < 8 && at < s.size(); ++item) {
      if (flags >> item & 1) {
        at += 1;
        decoded += 1;
      } else {
        decoded += (s[at + 1] & 0x0F) + 3u;
        at += 2;
      }
      packed.ends.emplace_back(at, decoded);
    }
  }
  return packed;
}

// ---------------------------------------------------------------------------------------
// The fixtures.

namespace {

class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  Bytes Fill(std::size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(Next() >> 24);
    return bytes;
  }

 private:
  std::uint32_t state_;
};

// Rows of runs of random lengths, some rows repeating the one above: pictures with the
// repeats that make LZSS references and run-length runs.
std::vector<Bytes> BlockyRows(Random& random, std::uint32_t row_bytes, std::uint32_t rows, std::uint32_t values) {
  std::vector<Bytes> picture;
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (y && random.Below(4) == 0) {
      picture.push_back(picture.back());
      continue;
    }
    Bytes row;
    while (row.size() < row_bytes) {
      const auto value = static_cast<std::uint8_t>(random.Below(values));
      for (std::uint32_t n = 1 + random.Below(9); n && row.size() < row_bytes; --n) row.push_back(value);
    }
    picture.push_back(row);
  }
  return picture;
}

Bytes Join(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}
Bytes Join(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// The block a reader should return: the host's header, `colours` entries converted from
// `palette` (none when null), and the rows bottom-up, 8-bit and 4-bit rows as bytes, 24-bit
// rows as blue, green, red bytes.
Bytes Expected(const TCatalogNode& node, const std::uint8_t* palette, std::uint32_t colours,
               const std::vector<Bytes>& rows) {
  const unsigned format = node.Bits().PixelFormat();
  const std::uint32_t stride = Stride(format, node.Width);
  Bytes block(PixelOffset(format) + std::size_t{stride} * node.Height, 0);
  MemoryHost::WriteHeader(block.data(), node);
  if (palette) MemoryHost::ConvertWords(block.data() + 40, palette, colours, node.Bits().IntelOrder());
  for (std::uint32_t y = 0; y < node.Height; ++y)
    std::copy(rows[y].begin(), rows[y].end(), block.begin() + PixelOffset(format) + (node.Height - 1 - y) * stride);
  return block;
}

// 15-bit colour words (two bytes each, little-endian when intel) to rows of blue, green, red.
std::vector<Bytes> ExpandWords(const std::vector<Bytes>& rows, bool intel) {
  std::vector<Bytes> out;
  for (const Bytes& row : rows) {
    Bytes expanded(row.size() / 2 * 3);
    for (std::size_t x = 0; x < row.size() / 2; ++x) {
      std::uint8_t entry[4];
      MemoryHost::ConvertWords(entry, &row[2 * x], 1, intel);
      std::copy(entry, entry + 3, expanded.begin() + 3 * x);
    }
    out.push_back(expanded);
  }
  return out;
}

// The word run-length code of one picture of an even width: runs of three or more pairs,
// literals of up to 128 pairs, and an end of row that fills the trailing zeros. Along the
// way it uses the forms a decoder must pass over or cut back: an unknown command, a run of
// zero copies and a run longer than the rest of its row.
Bytes RunLengthCode(const std::vector<Bytes>& rows) {
  Bytes code;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const Bytes& row = rows[y];
    std::size_t end = row.size();
    while (end >= 2 && row[end - 1] == 0 && row[end - 2] == 0) end -= 2;
    if (y == 1) code.insert(code.end(), {0x12, 0x34});
    if (y == 2) code.insert(code.end(), {0x00, 0x00, 0x55, 0x66});
    std::size_t x = 0;
    while (x < end) {
      std::size_t repeat = 1;
      while (x + 2 * repeat < end && repeat < 255 && row[x + 2 * repeat] == row[x] &&
             row[x + 2 * repeat + 1] == row[x + 1])
        ++repeat;
      if (repeat >= 3) {
        const bool last = x + 2 * repeat >= end && end == row.size();
        code.insert(code.end(), {0x00, static_cast<std::uint8_t>(last ? std::min<std::size_t>(repeat + 7, 255) : repeat),
                                 row[x], row[x + 1]});
        x += 2 * repeat;
        continue;
      }
      std::size_t pairs = 0;
      while (x + 2 * pairs < end && pairs < 128) {
        const std::size_t at = x + 2 * pairs;
        if (at + 4 < end && row[at] == row[at + 2] && row[at] == row[at + 4] && row[at + 1] == row[at + 3] &&
            row[at + 1] == row[at + 5])
          break;
        ++pairs;
      }
      code.push_back(0xFF);
      code.push_back(static_cast<std::uint8_t>(256 - pairs));
      code.insert(code.end(), row.begin() + static_cast<std::ptrdiff_t>(x),
                  row.begin() + static_cast<std::ptrdiff_t>(x + 2 * pairs));
      x += 2 * pairs;
    }
    code.insert(code.end(), {0x80, 0x5A, 0xEE, 0xEE});
  }
  return code;
}

// Appends to a game file, returning the offset the bytes start at.
std::uint32_t Append(Bytes& file, const Bytes& bytes) {
  const auto offset = static_cast<std::uint32_t>(file.size());
  file.insert(file.end(), bytes.begin(), bytes.end());
  return offset;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", unsigned(value));
  return text;
}
std::string Read(const char* file, std::uint32_t offset, std::uint32_t size) {
  return std::string("read ") + file + "@" + Hex(offset) + "+" + Hex(size);
}
// `where` is the colour table's place in the block: "+40", or "?" for a failed call, whose
// block is gone when the calls are shown.
std::string Palette(bool node, std::uint32_t count, bool intel, const std::uint8_t* words, const char* where = "+40") {
  char text[112];
  std::snprintf(text, sizeof text, "palette %s count=%u intel=%d dest=%s words=%08X", node ? "node" : "buffer",
                unsigned(count), intel ? 1 : 0, where, unsigned(words ? Fnv(words, 2 * count) : 0));
  return text;
}
const std::string kHeader = "header block=+0";
const std::string kHeaderOfFailedCall = "header block=?";

// Flags of an entry: reader slot, PluginDecoded, pixel format and the named bits.
constexpr std::uint32_t kDecoded = 1u << 4, kIntel = 1u << 8, kPalettePacked = 1u << 12, kMapPacked = 1u << 13,
                        kRunLength = 1u << 14, kSkip = 1u << 15;
constexpr std::uint32_t Flags(unsigned slot, unsigned format, std::uint32_t bits) {
  return slot | kDecoded | format << 5 | bits;
}
constexpr std::uint32_t CellMode(unsigned mode) { return mode << 9; }

}  // namespace

Fixtures::Fixtures(MemoryHost& host) {
  Random random(0x6D69726Fu);
  Bytes palette_file, direct_file, packed_file, tiles_file, shared_file, pitch_file;
  const auto node = [this](TCatalogNode n) { return &nodes_.emplace_back(n); };

  // Two palettes of 256 big-endian colour words, and a few known colour words.
  Bytes palette_a = random.Fill(512), palette_b = random.Fill(512);
  Append(palette_file, random.Fill(0x10));
  const std::uint32_t palette_a_at = Append(palette_file, palette_a);
  const std::uint32_t palette_b_at = Append(palette_file, palette_b);

  // One record shared by the LZSS and the run-length entry: the run-length one reads none of it.
  const TDirectParams* shared_direct = &direct_.emplace_back(TDirectParams{0x300, 0x11, 0x35});

  // Direct, LZSS-packed 8-bit picture with an odd width, taken from behind 0x35 decoded bytes
  // of its stream, with more data behind it; the host converts the palette from the file.
  {
    const std::vector<Bytes> rows = BlockyRows(random, 37, 23, 256);
    const Bytes prefix = random.Fill(0x35), tail = random.Fill(0x40), pixels = Join(rows);
    const Packed packed = PackLzss(Join({&prefix, &pixels, &tail}));
    Append(direct_file, random.Fill(0x20));
    const std::uint32_t at = Append(direct_file, packed.stream);
    const auto size = static_cast<std::uint32_t>(packed.stream.size());
    const TCatalogNode* n = node({Flags(0, 2, kSkip), 37, 23, 0, 0, nullptr, "common.pal", palette_a_at, "direct.bin",
                                  at, size, shared_direct, "direct lzss"});
    pictures_.push_back({"direct-lzss", n, 0, Expected(*n, palette_a.data(), 256, rows),
                         {kHeader, Palette(true, 256, false, palette_a.data()), Read("direct.bin", at, size)}});
  }
  // Direct, run-length coded 8-bit picture; rows end in zeros that the end of row fills.
  {
    std::vector<Bytes> rows = BlockyRows(random, 40, 12, 256);
    for (std::size_t y = 0; y < rows.size(); y += 3) std::fill(rows[y].begin() + 30, rows[y].end(), 0);
    const Bytes code = RunLengthCode(rows);
    const std::uint32_t at = Append(direct_file, code);
    const auto size = static_cast<std::uint32_t>(code.size());
    const TCatalogNode* n = node({Flags(0, 2, kRunLength), 40, 12, 0, 0, nullptr, "common.pal", palette_b_at,
                                  "direct.bin", at, size, shared_direct, "direct run-length"});
    pictures_.push_back({"direct-run-length", n, 0, Expected(*n, palette_b.data(), 256, rows),
                         {kHeader, Palette(true, 256, false, palette_b.data()), Read("direct.bin", at, size)}});
  }
  // Direct 4-bit picture: 16 colours from the file, two pixels a byte copied as stored.
  {
    const std::vector<Bytes> rows = BlockyRows(random, 12, 6, 256);
    const Packed packed = PackLzss(Join(rows));
    const std::uint32_t at = Append(direct_file, packed.stream);
    const auto size = static_cast<std::uint32_t>(packed.stream.size());
    const TDirectParams* params = &direct_.emplace_back(TDirectParams{0, 0, 0});
    const TCatalogNode* n = node({Flags(0, 0, 0), 24, 6, 0, 0, nullptr, "common.pal", palette_a_at, "direct.bin", at,
                                  size, params, "direct 4-bit"});
    pictures_.push_back({"direct-4bit", n, 0, Expected(*n, palette_a.data(), 16, rows),
                         {kHeader, Palette(true, 16, false, palette_a.data()), Read("direct.bin", at, size)}});
  }
  // Direct 128-colour picture with an LZSS-packed palette behind 0x0C decoded bytes: the
  // reader unpacks it and asks for 256 colours.
  {
    const Bytes prefix = random.Fill(0x0C);
    const Packed palette = PackLzss(Join({&prefix, &palette_b}));
    Append(packed_file, random.Fill(4));
    const std::uint32_t palette_at = Append(packed_file, palette.stream);
    const auto palette_size = static_cast<std::uint32_t>(palette.stream.size());
    const std::vector<Bytes> rows = BlockyRows(random, 20, 10, 128);
    const Packed pixels = PackLzss(Join(rows));
    const std::uint32_t at = Append(packed_file, pixels.stream);
    const auto size = static_cast<std::uint32_t>(pixels.stream.size());
    const TDirectParams* params = &direct_.emplace_back(TDirectParams{palette_size, 0x0C, 0});
    const TCatalogNode* n = node({Flags(0, 1, kPalettePacked), 20, 10, 0, 0, nullptr, "packed.bin", palette_at,
                                  "packed.bin", at, size, params, "direct 128 colours"});
    pictures_.push_back({"direct-128-packed-palette", n, 0, Expected(*n, palette_b.data(), 256, rows),
                         {kHeader, Read("packed.bin", palette_at, palette_size),
                          Palette(false, 256, false, palette_b.data()), Read("packed.bin", at, size)}});
  }
  // Direct 15-bit picture, little-endian words (IntelOrder), no palette call; the words include
  // the extremes of each channel and bit 15.
  {
    std::vector<Bytes> rows = BlockyRows(random, 24, 5, 256);
    const std::uint16_t known[] = {0x7FFF, 0xFFFF, 0x8000, 0x001F, 0x7C00, 0x4210, 0x03E0, 0x1F00};
    for (std::size_t i = 0; i < std::size(known); ++i) {
      rows[0][2 * i] = static_cast<std::uint8_t>(known[i]);
      rows[0][2 * i + 1] = static_cast<std::uint8_t>(known[i] >> 8);
    }
    const Bytes prefix = random.Fill(6), words = Join(rows);
    const Packed packed = PackLzss(Join({&prefix, &words}));
    const std::uint32_t at = Append(packed_file, packed.stream);
    const auto size = static_cast<std::uint32_t>(packed.stream.size());
    const TDirectParams* params = &direct_.emplace_back(TDirectParams{0, 0, 6});
    const TCatalogNode* n = node({Flags(0, 3, kIntel | kSkip), 12, 5, 0, 0, nullptr, nullptr, 0, "packed.bin", at,
                                  size, params, "direct 15-bit"});
    pictures_.push_back({"direct-15bit", n, 0, Expected(*n, nullptr, 0, ExpandWords(rows, true)),
                         {kHeader, Read("packed.bin", at, size)}});
  }
  // Tiled, 8x8 cells: unpacked 512-byte palette (converted little-endian: IntelOrder, which the
  // map ignores), an unpacked map with spare bytes, LZSS-packed cells behind a skip.
  {
    const std::uint16_t width = 32, height = 24, across = width / 8, down = height / 8;
    std::vector<Bytes> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(random.Fill(64));
    Bytes map;
    std::vector<unsigned> chosen;
    for (unsigned i = 0; i < across * down; ++i) {
      const unsigned n = random.Below(5);
      chosen.push_back(n);
      const unsigned word = n << 1 | random.Below(2);
      map.push_back(static_cast<std::uint8_t>(word >> 8));
      map.push_back(static_cast<std::uint8_t>(word));
    }
    const Bytes spare = random.Fill(6);
    map = Join({&map, &spare});
    std::vector<Bytes> rows(height, Bytes(width));
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) rows[y][x] = cells[chosen[(y / 8) * across + x / 8]][(y % 8) * 8 + x % 8];
    const Bytes prefix = random.Fill(0x40), data = Join(cells);
    const Packed packed = PackLzss(Join({&prefix, &data}));
    Append(tiles_file, random.Fill(0x40));
    const std::uint32_t palette_at = Append(tiles_file, palette_a);
    const std::uint32_t map_at = Append(tiles_file, map);
    const std::uint32_t at = Append(tiles_file, packed.stream);
    const auto size = static_cast<std::uint32_t>(packed.stream.size());
    const TTiledParams* params = &tiled_.emplace_back(TTiledParams{"tiles.bin", map_at, static_cast<std::uint32_t>(map.size()),
                                                                    0x777, 512, 0x999, 0x40});
    const TCatalogNode* n = node({Flags(1, 2, CellMode(1) | kIntel | kSkip), width, height, 0, 0, nullptr, "tiles.bin",
                                  palette_at, "tiles.bin", at, size, params, "tiled 8x8"});
    pictures_.push_back({"tiled-8x8", n, 0, Expected(*n, palette_a.data(), 256, rows),
                         {Read("tiles.bin", palette_at, 512), Palette(false, 256, true, palette_a.data()),
                          Read("tiles.bin", map_at, static_cast<std::uint32_t>(map.size())), kHeader,
                          Read("tiles.bin", at, size)}});
  }
  // Tiled, 16x16 cells out of one shared packed stream: cells behind ImageSkip, the map behind
  // MapSkip, the cell read ending where the cells end; a packed palette behind 0x14 bytes.
  // Map words carry bit 0 and bits 10-15, which do not count.
  {
    const std::uint16_t width = 32, height = 48, across = width / 16, down = height / 16;
    std::vector<Bytes> cells;  // 16x16 cells: four 8x8 quarters of 64 bytes each
    for (int i = 0; i < 4; ++i) cells.push_back(random.Fill(256));
    Bytes map;
    std::vector<unsigned> chosen;
    for (unsigned i = 0; i < across * down; ++i) {
      const unsigned u = random.Below(4);
      chosen.push_back(u);
      const unsigned high = random.Below(64);
      const unsigned low = random.Below(2);
      const unsigned word = high << 10 | u << 1 | low;
      map.push_back(static_cast<std::uint8_t>(word >> 8));
      map.push_back(static_cast<std::uint8_t>(word));
    }
    std::vector<Bytes> rows(height, Bytes(width));
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        const unsigned quarter = ((y % 16) / 8) * 2 + (x % 16) / 8;
        rows[y][x] = cells[chosen[(y / 16) * across + x / 16]][quarter * 64 + (y % 8) * 8 + x % 8];
      }
    const Bytes prefix = random.Fill(0x40), data = Join(cells), tail = random.Fill(8);
    const Packed stream = PackLzss(Join({&prefix, &data, &map, &tail}));
    const Bytes palette_prefix = random.Fill(0x14);
    const Packed palette = PackLzss(Join({&palette_prefix, &palette_b}));
    Append(shared_file, random.Fill(0x30));
    const std::uint32_t palette_at = Append(shared_file, palette.stream);
    const std::uint32_t at = Append(shared_file, stream.stream);
    const auto stream_size = static_cast<std::uint32_t>(stream.stream.size());
    const std::uint32_t cells_size = stream.PrefixFor(0x40 + 1024);
    const auto palette_size = static_cast<std::uint32_t>(palette.stream.size());
    const TTiledParams* params = &tiled_.emplace_back(
        TTiledParams{"shared.bin", at, stream_size, 0x40 + 1024, palette_size, 0x14, 0x40});
    const TCatalogNode* n = node({Flags(1, 2, CellMode(3) | kPalettePacked | kMapPacked | kSkip), width, height, 0, 0,
                                  nullptr, "shared.bin", palette_at, "shared.bin", at, cells_size, params,
                                  "tiled 16x16"});
    pictures_.push_back({"tiled-16x16-shared-stream", n, 0, Expected(*n, palette_b.data(), 256, rows),
                         {Read("shared.bin", palette_at, palette_size), Palette(false, 256, false, palette_b.data()),
                          Read("shared.bin", at, stream_size), kHeader, Read("shared.bin", at, cells_size)}});
  }
  // Pitched: palette and pixels from one packed stream at one offset (palette behind 0x14
  // decoded bytes, rows behind 0x220), source rows of 48 bytes of which the first 37 count.
  {
    const std::uint16_t width = 37, height = 9, pitch = 48;
    const std::vector<Bytes> rows = BlockyRows(random, width, height, 256);
    Bytes data = random.Fill(0x14);
    data.insert(data.end(), palette_a.begin(), palette_a.end());
    const Bytes gap = random.Fill(0x220 - data.size());
    data.insert(data.end(), gap.begin(), gap.end());
    for (const Bytes& row : rows) {
      data.insert(data.end(), row.begin(), row.end());
      const Bytes rest = random.Fill(pitch - width);
      data.insert(data.end(), rest.begin(), rest.end());
    }
    const Bytes tail = random.Fill(16);
    data.insert(data.end(), tail.begin(), tail.end());
    const Packed packed = PackLzss(data);
    Append(pitch_file, random.Fill(0x30));
    const std::uint32_t at = Append(pitch_file, packed.stream);
    const auto size = static_cast<std::uint32_t>(packed.stream.size());
    const std::uint32_t palette_size = packed.PrefixFor(0x14 + 512);
    const TDirectParams* params = &direct_.emplace_back(TDirectParams{palette_size, 0x14, 0x220});
    const TCatalogNode* n = node({Flags(2, 2, kIntel | kPalettePacked | kSkip), width, height, pitch, 0, nullptr,
                                  "pitch.bin", at, "pitch.bin", at, size, params, "pitched"});
    pictures_.push_back({"pitched-shared-stream", n, 0, Expected(*n, palette_a.data(), 256, rows),
                         {Read("pitch.bin", at, palette_size), Palette(false, 256, true, palette_a.data()), kHeader,
                          Read("pitch.bin", at, size)}});
  }
  // Pitched with an unpacked palette: the read buffer goes to the host as it was read; the
  // pitch equals the width.
  {
    const std::uint16_t width = 16, height = 4;
    const std::vector<Bytes> rows = BlockyRows(random, width, height, 256);
    const Packed packed = PackLzss(Join(rows));
    const std::uint32_t palette_at = Append(pitch_file, palette_b);
    const std::uint32_t at = Append(pitch_file, packed.stream);
    const auto size = static_cast<std::uint32_t>(packed.stream.size());
    const TDirectParams* params = &direct_.emplace_back(TDirectParams{512, 0x5555, 0});
    const TCatalogNode* n = node({Flags(2, 2, 0), width, height, width, 0, nullptr, "pitch.bin", palette_at,
                                  "pitch.bin", at, size, params, "pitched, plain palette"});
    pictures_.push_back({"pitched-plain-palette", n, 0, Expected(*n, palette_b.data(), 256, rows),
                         {Read("pitch.bin", palette_at, 512), Palette(false, 256, false, palette_b.data()), kHeader,
                          Read("pitch.bin", at, size)}});
  }

  // Failing calls: the status each reader gives and how far it gets with the host.
  const TCatalogNode& direct = *pictures_[0].node;
  const TCatalogNode& tiled = *pictures_[5].node;
  const TCatalogNode& pitched = *pictures_[7].node;
  const auto variant = [&](const TCatalogNode& base, auto change) {
    TCatalogNode copy = base;
    change(copy);
    return node(copy);
  };
  for (unsigned format = 4; format < 8; ++format) {
    const auto no_format = [format](TCatalogNode& n) { n.Flags = (n.Flags & ~0xE0u) | format << 5; };
    const std::string suffix = "-format-" + std::to_string(format);
    failures_.push_back({"direct" + suffix, variant(direct, no_format), -1, {}, {}});
    failures_.push_back({"tiled" + suffix, variant(tiled, no_format), -1, {}, {}});
    failures_.push_back({"pitched" + suffix, variant(pitched, no_format), -1, {}, {}});
  }
  // A packed palette that cannot be read gives -2 whatever the host said.
  failures_.push_back({"direct-packed-palette-unreadable",
                       variant(*pictures_[3].node, [](TCatalogNode& n) { n.PaletteFile = "absent.bin"; }), -2, {},
                       {kHeaderOfFailedCall, Read("absent.bin", pictures_[3].node->PaletteOffset,
                                      pictures_[3].node->Params.Direct->PaletteSize)}});
  failures_.push_back({"direct-node-palette-unconvertible",
                       variant(direct, [](TCatalogNode& n) { n.PaletteFile = "absent.bin"; }), kHostFailure, {},
                       {kHeaderOfFailedCall, Palette(true, 256, false, nullptr, "?")}});
  failures_.push_back({"direct-image-unreadable", variant(direct, [](TCatalogNode& n) { n.ImageFile = "absent.bin"; }),
                       kHostFailure, {},
                       {kHeaderOfFailedCall, Palette(true, 256, false, palette_a.data(), "?"),
                        Read("absent.bin", direct.ImageOffset, direct.ImageSize)}});
  failures_.push_back({"direct-zero-image-size", variant(direct, [](TCatalogNode& n) { n.ImageSize = 0; }), -3, {},
                       {kHeaderOfFailedCall, Palette(true, 256, false, palette_a.data(), "?")}});
  // A map that cannot be read gives -3 whatever the host said.
  {
    TTiledParams& unreadable = tiled_.emplace_back(*tiled.Params.Tiled);
    unreadable.MapFile = "absent.bin";
    const TTiledParams* params = &unreadable;
    failures_.push_back({"tiled-map-unreadable", variant(tiled, [params](TCatalogNode& n) { n.Params = params; }), -3,
                         {},
                         {Read("tiles.bin", tiled.PaletteOffset, 512), Palette(false, 256, true, palette_a.data(), "?"),
                          Read("absent.bin", params->MapOffset, params->MapSize)}});
    TTiledParams& no_palette = tiled_.emplace_back(*tiled.Params.Tiled);
    no_palette.PaletteSize = 0;
    const TTiledParams* empty = &no_palette;
    failures_.push_back(
        {"tiled-zero-palette-size", variant(tiled, [empty](TCatalogNode& n) { n.Params = empty; }), -3, {}, {}});
  }
  failures_.push_back({"tiled-cells-unreadable", variant(tiled, [](TCatalogNode& n) { n.ImageFile = "absent.bin"; }),
                       kHostFailure, {},
                       {Read("tiles.bin", tiled.PaletteOffset, 512), Palette(false, 256, true, palette_a.data(), "?"),
                        Read("tiles.bin", tiled.Params.Tiled->MapOffset, tiled.Params.Tiled->MapSize), kHeaderOfFailedCall,
                        Read("absent.bin", tiled.ImageOffset, tiled.ImageSize)}});
  // The pitched reader passes the host's own status on for its palette read.
  failures_.push_back({"pitched-palette-unreadable",
                       variant(pitched, [](TCatalogNode& n) { n.PaletteFile = "absent.bin"; }), kHostFailure, {},
                       {Read("absent.bin", pitched.PaletteOffset, pitched.Params.Direct->PaletteSize)}});

  host.AddFile("common.pal", palette_file);
  host.AddFile("direct.bin", direct_file);
  host.AddFile("packed.bin", packed_file);
  host.AddFile("tiles.bin", tiles_file);
  host.AddFile("shared.bin", shared_file);
  host.AddFile("pitch.bin", pitch_file);
}

}  // namespace probe
