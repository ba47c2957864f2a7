// SPDX-License-Identifier: GPL-3.0-or-later
// The CHD file's structure: the version 5 header, the hunk map (compressed: Huffman-coded hunk
// kinds with run lengths, then each hunk's length, CRC or reference as bit fields; or, in a CHD
// without compression, one 32-bit entry a hunk), the metadata chain with its track list, and a
// small cache of decompressed hunks. Every number read from the file is checked before it is
// used; sizes are held in 64 bits.
#include "source/chd.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/buffer_pool.h"
#include "source/chd_codecs.h"
#include "text/shown.h"

namespace mirotel::host {

namespace {

using chd::kFrameBytes;
using chd::kSectorDataBytes;

// Opens a CD image held as a CHD, from disk or from memory, and serves its frames. Load checks the
// header, then builds Map, then Tracks, each step resting on the one before. A read turns a frame
// number into a hunk and a place within it, gets the hunk from HunkData, which calls Decode when
// the cache has none, and copies out the bytes asked for. ChdDataTrack sits on top and numbers the
// sectors of the first data track from zero. Map and Tracks stay fixed after loading, so readers
// use them without a lock; the cache and the file stream each have their own mutex.
constexpr std::uint32_t kHeaderBytes = 124;
// A CD holds at most about 100 minutes (450,000 frames); anything past twice that is no CD.
constexpr std::uint64_t kMostFrames = 900000;
// Hunks of more than 256 frames (chdman makes 8) are refused: no hunk is decompressed into more.
constexpr std::uint32_t kMostFramesAHunk = 256;
// Decompressed hunks kept: 2 MB of them (107 of chdman's 8 frames), at least 2. Extracting
// every picture of the sample decodes 750 hunks of the 738 it reads with this; twice the cache
// saves 4 of them.
constexpr std::size_t kCacheBytes = 2 << 20;
// Bounds the walk along the metadata chain in LoadTracks, even where no offset repeats.
constexpr std::size_t kMostMetadataEntries = 4096;

// Takes fields of any width up to 8 bytes, such as the map's 6-byte offset or the metadata's
// 3-byte length. The bytes 01 02 give 258.
std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Where the file's bytes come from: a file read at offsets, or bytes in memory.
class Bytes {
 public:
  // Impl owns its source through a pointer to this base, so deleting it needs a virtual
  // destructor.
  virtual ~Bytes() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly out.size() bytes at `offset`, which the caller has checked lie in the file.
  virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// All readers share the stream's single position, so the mutex covers the seek and the read as one
// step. The mutex and stream are mutable because Read is const.
class FileBytes final : public Bytes {
 public:
  FileBytes(std::ifstream stream, std::uint64_t size) : stream_(std::move(stream)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (out.empty()) return true;
    std::lock_guard lock(mutex_);
    // An earlier failed read leaves its error bits set, and with them the seek and the read would
    // fail too.
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A read that ends exactly at the end of the file still passes, as the stream sets its end bit
    // only when asked for more than is there.
    return stream_.good() && static_cast<std::size_t>(stream_.gcount()) == out.size();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::ifstream stream_;
  std::uint64_t size_;
};

// Checks the range itself, so an offset outside the bytes gives false, as a failed read of a file
// does.
class MemoryBytes final : public Bytes {
 public:
  explicit MemoryBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    if (out.empty()) return true;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Whether [offset, offset + length) lies within a file of `size` bytes.
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Written as a subtraction because offset + length could wrap: an offset of 2^64 - 1 with a
  // length of 2 would sum to 1 and seem to fit.
  return offset <= size && length <= size - offset;
}

// Bits read from the most significant down; past the end they read as zeros, and Overrun says so.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Goes bit by bit, so a field may start and end anywhere in a byte; 0 bits give 0 and move
  // nothing. From the byte A5 (1010 0101), Read(3) gives 5 and a following Read(5) gives 5 again.
  std::uint64_t Read(int bits) {
    std::uint64_t value = 0;
    for (int i = 0; i < bits; ++i) {
      const std::uint64_t byte = position_ >> 3;
      const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - (position_ & 7))) & 1 : 0;
      value = (value << 1) | static_cast<std::uint64_t>(bit);
      ++position_;
    }
    return value;
  }
  // The position keeps counting past the end, so one test after a series of reads covers them all.
  // Stopping exactly at the end is no overrun.
  bool Overrun() const { return position_ > std::uint64_t(bytes_.size()) * 8; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// The Huffman code of the map's hunk kinds: 16 symbols, codes of at most 8 bits, canonical with
// the longest codes numbered first. Its code lengths come as 4-bit numbers where 1 escapes a
// run (1 1: a length of 1; 1 L N: N + 3 times L).
class KindCode {
 public:
  // Reads the 16 code lengths, numbers the codes and fills the lookup table that Decode uses. It
  // returns false for a run past the last symbol, a length over 8, data that ends early, or
  // lengths that cannot form a code.
  bool Import(BitReader& bits) {
    std::array<int, 16> lengths{};
    std::size_t symbol = 0;
    while (symbol < lengths.size()) {
      int length = static_cast<int>(bits.Read(4));
      if (length != 1) {
        lengths[symbol++] = length;
        continue;
      }
      length = static_cast<int>(bits.Read(4));
      if (length == 1) {
        lengths[symbol++] = 1;
        continue;
      }
      // The numbers 1, 5, 2 give the next five symbols a length of 5. A run of length 0 marks
      // symbols that have no code.
      const std::size_t repeat = bits.Read(4) + 3;
      if (repeat > lengths.size() - symbol) return false;
      for (std::size_t i = 0; i < repeat; ++i) lengths[symbol++] = length;
    }
    if (bits.Overrun()) return false;
    // Canonical codes: for each length from the longest, the first code follows on from the
    // codes of the next longer length, halved.
    std::array<std::uint32_t, 9> count{};
    for (int length : lengths) {
      // A 4-bit length can be as high as 15, so this test also keeps the index within count.
      // Unused symbols gather in count[0], which the numbering leaves out.
      if (length > 8) return false;
      ++count[length];
    }
    std::array<std::uint32_t, 9> next{};
    std::uint32_t start = 0;
    // For the lengths 1, 2, 2 the two-bit codes are 00 and 01, and the one-bit codes start at (0 +
    // 2) / 2 = 1.
    for (int length = 8; length > 0; --length) {
      const std::uint32_t sum = start + count[length];
      // Codes of one length pair up under a prefix one bit shorter, so their sum has to be even
      // before it is halved. Length 1 is exempt, which admits a code with a single symbol.
      if (length != 1 && (sum & 1) != 0) return false;
      next[length] = start;
      start = sum >> 1;
    }
    table_.fill(0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      const int length = lengths[s];
      if (length == 0) continue;
      const std::uint32_t code = next[length]++;
      const int shift = 8 - length;
      // A symbol takes every 8-bit value that begins with its code: code 01 of length 2 fills
      // entries 64 to 127.
      const std::uint32_t first = code << shift, last = ((code + 1) << shift) - 1;
      // Lengths that ask for more codes than 8 bits can hold end up past entry 255, as a third
      // code of length 1 would (256 to 383).
      if (last >= table_.size()) return false;
      // The low four bits hold the length and the rest the symbol. An entry left at 0 has length
      // 0, which Decode takes as no code.
      for (std::uint32_t i = first; i <= last; ++i) table_[i] = static_cast<std::uint16_t>((s << 4) | length);
    }
    return true;
  }
  // The next symbol, or -1 where the bits are no code.
  int Decode(BitReader& bits) {
    // Peek by reading all eight and handing back what the code does not use.
    BitReader peek = bits;
    // Near the end the peek reads zeros, so a short last code still decodes. The caller's reader
    // moves only by the code's own length, and its Overrun counts just those bits.
    const std::uint16_t entry = table_[peek.Read(8)];
    const int length = entry & 15;
    if (length == 0) return -1;
    bits.Read(length);
    return entry >> 4;
  }

 private:
  std::array<std::uint16_t, 256> table_{};
};

// The kinds of hunk in a compressed map.
enum Kind : std::uint8_t {
  kCodec0 = 0,  // through 3: compressed with the header's codec 0-3
  kUncompressed = 4,
  kSelf = 5,
  kParent = 6,
  // The kinds from here on occur only in the packed map. LoadMap expands the runs, turns kSelfSame
  // and kSelfNext into kSelf, and refuses the parent kinds.
  kRunSmall = 7,
  kRunLarge = 8,
  kSelfSame = 9,
  kSelfNext = 10,
  kParentSelf = 11,
  kParentSame = 12,
  kParentNext = 13,
};

// One entry of Map. Once loading has succeeded, its place has been checked, so Decode can use
// Offset and Length without testing them again.
struct Hunk {
  std::uint8_t Kind = kUncompressed;  // kCodec0 + n, kUncompressed, kSelf, or kZeros
  std::uint32_t Length = 0;
  std::uint64_t Offset = 0;  // in the file; for kSelf the hunk it repeats
  // Belongs to the decompressed bytes, not the packed ones. A kSelf entry has 0 here, as Decode
  // compares with the CRC of the hunk it repeats.
  std::uint16_t Crc = 0;
  bool CheckCrc = false;
};
// Lies outside the 0 to 15 that KindCode can yield, so no kind read from a map can be taken for
// it.
constexpr std::uint8_t kZeros = 0xFE;  // a hunk an uncompressed CHD never wrote: zeros

// DataBytes is how much of the frame's sector data a track of this type fills; ReadFrame copies no
// more than that.
struct TrackType {
  std::string_view Name;
  std::uint32_t DataBytes;
};
constexpr TrackType kTrackTypes[] = {
    {"MODE1", 2048},       {"MODE1/2048", 2048},     {"MODE1_RAW", 2352},      {"MODE1/2352", 2352},
    {"MODE2", 2336},       {"MODE2/2336", 2336},     {"MODE2_FORM1", 2048},    {"MODE2/2048", 2048},
    {"MODE2_FORM2", 2324}, {"MODE2/2324", 2324},     {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352},
    {"MODE2/2352", 2352},  {"CDI/2352", 2352},       {"AUDIO", 2352},
};

// Takes the whole text or nothing: "12" gives 12, while an empty text, "12a", "-3" or a number
// beyond 32 bits gives nullopt.
std::optional<std::uint32_t> Number(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

class ChdImage::Impl {
 public:
  std::unique_ptr<Bytes> File;
  std::string Name;  // as shown
  // Indexed by a hunk's Kind from 0 to 3. A 0 marks an empty slot, and a 0 in the first one a CHD
  // without compression.
  std::array<std::uint32_t, 4> Codecs{};
  std::uint32_t HunkBytes = 0;
  std::uint32_t FramesAHunk = 0;
  std::uint64_t LogicalBytes = 0;
  std::vector<Hunk> Map;
  std::vector<ChdTrack> Tracks;
  // Decompressed hunks by number, each with its place in the order of use (the last used
  // first), under CacheMutex.
  using HunkBytesPtr = std::shared_ptr<const std::vector<std::uint8_t>>;
  mutable std::mutex CacheMutex;
  mutable platform::BufferPool PackedBuffers;  // the compressed bytes of the hunks being decoded
  // Each entry holds the iterator of its node in CacheOrder. Splicing a list keeps iterators
  // valid, so a hit moves its hunk to the front without a search and without changing the entry.
  mutable std::unordered_map<std::uint32_t, std::pair<HunkBytesPtr, std::list<std::uint32_t>::iterator>> Cache;
  mutable std::list<std::uint32_t> CacheOrder;

  std::string Describe() const { return Name + " (CHD v5)"; }

  bool Load(std::string& error);
  bool LoadMap(std::uint64_t map_offset, std::string& error);
  bool LoadUncompressedMap(std::uint64_t map_offset, std::string& error);
  bool LoadTracks(std::uint64_t meta_offset, std::string& error);
  std::shared_ptr<const std::vector<std::uint8_t>> HunkData(std::uint32_t hunk, std::string& cause) const;
  bool Decode(std::uint32_t hunk, std::vector<std::uint8_t>& out, std::string& cause) const;
  // Returns null for frames that belong to no track, such as the padding behind one. Subtracting
  // FirstFrame after the first test avoids a sum that could wrap.
  const ChdTrack* TrackOf(std::uint32_t frame) const {
    for (const ChdTrack& t : Tracks)
      if (frame >= t.FirstFrame && frame - t.FirstFrame < t.Frames) return &t;
    return nullptr;
  }
};

// Reads 16 bytes first, enough for the signature, length and version, and the whole header only
// after those fit. A CHD of another version is thus reported as such before its fields are read at
// version 5's places.
bool ChdImage::Impl::Load(std::string& error) {
  const std::uint64_t size = File->Size();
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (size < 16 || !File->Read(0, std::span(header).first(16)) || std::memcmp(header.data(), "MComprHD", 8) != 0) {
    error = Name + ": not a CHD file";
    return false;
  }
  const std::uint64_t version = BigEndian(std::span(header).subspan(12, 4));
  if (version != 5) {
    error = Name + " (CHD v" + std::to_string(version) + "): only version 5 is read; chdman copy converts it";
    return false;
  }
  const std::uint64_t header_bytes = BigEndian(std::span(header).subspan(8, 4));
  if (header_bytes != kHeaderBytes) {
    error = Describe() + ": damaged header (" + std::to_string(header_bytes) + " bytes long, not 124)";
    return false;
  }
  if (size < kHeaderBytes || !File->Read(0, header)) {
    error = Describe() + ": the header is cut short (the file is " + std::to_string(size) + " bytes long)";
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) Codecs[i] = static_cast<std::uint32_t>(BigEndian(std::span(header).subspan(16 + 4 * i, 4)));
  LogicalBytes = BigEndian(std::span(header).subspan(32, 8));
  const std::uint64_t map_offset = BigEndian(std::span(header).subspan(40, 8));
  const std::uint64_t meta_offset = BigEndian(std::span(header).subspan(48, 8));
  HunkBytes = static_cast<std::uint32_t>(BigEndian(std::span(header).subspan(56, 4)));
  const std::uint64_t unit_bytes = BigEndian(std::span(header).subspan(60, 4));
  // Twenty zero bytes mean that there is no parent. Since anything else is refused here, LoadMap
  // can treat every parent kind in the map as damage.
  const auto parent = std::span(header).subspan(104, 20);
  if (std::any_of(parent.begin(), parent.end(), [](std::uint8_t b) { return b != 0; })) {
    error = Describe() + ": a CHD that needs a parent CHD, which is not read; chdman copy makes it whole";
    return false;
  }
  if (unit_bytes != kFrameBytes) {
    error = Describe() + ": not a CD image (units of " + std::to_string(unit_bytes) + " bytes, not 2448)";
    return false;
  }
  // With whole frames in each hunk, no frame is split over two of them and the readers find one by
  // division alone. The upper limit keeps a decompressed hunk to 256 x 2448 = 626,688 bytes.
  if (HunkBytes == 0 || HunkBytes % kFrameBytes != 0 || HunkBytes / kFrameBytes > kMostFramesAHunk) {
    error = Describe() + ": damaged header (hunks of " + std::to_string(HunkBytes) + " bytes)";
    return false;
  }
  FramesAHunk = HunkBytes / kFrameBytes;
  // Bounds the number of hunks as well, and with it what the map loaders allocate from the
  // header's word alone.
  if (LogicalBytes == 0 || LogicalBytes / kFrameBytes > kMostFrames) {
    error = Describe() + ": damaged header (" + std::to_string(LogicalBytes) + " bytes of CD, not 1 to " +
            std::to_string(kMostFrames) + " frames)";
    return false;
  }
  // A codec that no CD needs is refused here; one this build lacks (Zstandard on Windows) only
  // where a hunk the pictures read uses it, as chdman names codecs in the header that no hunk
  // may use.
  for (std::uint32_t codec : Codecs) {
    if (codec != 0 && !chd::CodecRead(codec) && codec != chd::kCodecZstd && codec != chd::kCodecCdZstd) {
      error = Describe() + ": hunks compressed with " + chd::CodecName(codec) + ", which is not read";
      return false;
    }
  }
  // The first codec decides which form the map has. The map has to be complete before LoadTracks
  // runs, which derives the frames the CHD holds from the map's size.
  if (Codecs[0] == 0 ? !LoadUncompressedMap(map_offset, error) : !LoadMap(map_offset, error)) return false;
  return LoadTracks(meta_offset, error);
}

// Reads a plain table with one entry a hunk. An entry gives the hunk's place counted in hunks
// rather than bytes, and the hunks' CheckCrc stays false because the table holds no CRCs.
bool ChdImage::Impl::LoadUncompressedMap(std::uint64_t map_offset, std::string& error) {
  // Rounds up so that a partly filled last hunk counts: 20,000 bytes in hunks of 19,584 need 2.
  const std::uint64_t hunks = (LogicalBytes + HunkBytes - 1) / HunkBytes;
  const std::uint64_t size = File->Size();
  if (!Within(map_offset, hunks * 4, size)) {
    error = Describe() + ": the map lies past the end of the file";
    return false;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(hunks * 4));
  if (!File->Read(map_offset, raw)) {
    error = Describe() + ": cannot read the map";
    return false;
  }
  Map.resize(static_cast<std::size_t>(hunks));
  for (std::size_t i = 0; i < Map.size(); ++i) {
    const std::uint64_t entry = BigEndian(std::span(raw).subspan(i * 4, 4));
    Hunk& h = Map[i];
    // Place 0 is where the file's header lies, so the value is free to mean that the hunk has no
    // data.
    if (entry == 0) {
      h.Kind = kZeros;
      continue;
    }
    h.Kind = kUncompressed;
    // With hunks of 19,584 bytes, entry 3 lies at byte 58,752. The entry is held in 64 bits, so
    // the product does not wrap.
    h.Offset = entry * HunkBytes;
    h.Length = HunkBytes;
    if (!Within(h.Offset, HunkBytes, size)) {
      error = Describe() + ": hunk " + std::to_string(i) + " lies past the end of the file";
      return false;
    }
  }
  return true;
}

// Works in three passes: the kinds of all hunks, then the fields of all hunks, which follow the
// kinds in the same bit stream, and, once the CRC holds, the checks on each entry. The order of
// the first two is that of the stream and cannot be changed.
bool ChdImage::Impl::LoadMap(std::uint64_t map_offset, std::string& error) {
  const std::uint64_t size = File->Size();
  const std::uint64_t hunks = (LogicalBytes + HunkBytes - 1) / HunkBytes;
  std::array<std::uint8_t, 16> head{};
  if (!Within(map_offset, head.size(), size) || map_offset < kHeaderBytes || !File->Read(map_offset, head)) {
    error = Describe() + ": the map lies past the end of the file";
    return false;
  }
  // The head holds the packed map's length in 4 bytes, the place of the first hunk's data in 6,
  // the CRC of the unpacked map in 2, and then the widths of three bit fields in a byte each.
  const std::uint64_t map_bytes = BigEndian(std::span(head).subspan(0, 4));
  std::uint64_t offset = BigEndian(std::span(head).subspan(4, 6));
  const std::uint16_t map_crc = static_cast<std::uint16_t>(BigEndian(std::span(head).subspan(10, 2)));
  const int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  if (!Within(map_offset + 16, map_bytes, size)) {
    error = Describe() + ": the map (" + std::to_string(map_bytes) + " bytes) runs past the end of the file";
    return false;
  }
  // A length has 3 bytes in the entries rebuilt below and a place has 6, so wider fields would be
  // cut off there. A hunk number fits in 32 bits.
  if (length_bits > 24 || self_bits > 32 || parent_bits > 48) {
    error = Describe() + ": damaged map (fields of " + std::to_string(length_bits) + ", " + std::to_string(self_bits) +
            " and " + std::to_string(parent_bits) + " bits)";
    return false;
  }
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(map_bytes));
  if (!File->Read(map_offset + 16, packed)) {
    error = Describe() + ": cannot read the map";
    return false;
  }
  const std::string damaged = Describe() + ": the map does not decompress";
  BitReader bits(packed);
  KindCode code;
  if (!code.Import(bits)) {
    error = damaged + " (its code table is damaged)";
    return false;
  }
  // A run of hunks of one kind takes three codes of at least a bit each and stands for at most
  // 274 hunks: a map too short for its hunks is damaged before anything is made of it.
  if (hunks / 274 > map_bytes * 8 / 3 + 1) {
    error = damaged + " (" + std::to_string(map_bytes) + " bytes cannot hold " + std::to_string(hunks) + " hunks)";
    return false;
  }
  Map.resize(static_cast<std::size_t>(hunks));
  std::vector<std::uint8_t> kinds(Map.size());
  {
    // A run that comes before any plain kind repeats codec 0.
    std::uint8_t last = 0;
    std::uint64_t repeat = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A run that would go on past the last hunk simply ends with the loop.
      if (repeat > 0) {
        kinds[i] = last;
        --repeat;
        continue;
      }
      const int value = code.Decode(bits);
      if (value < 0 || bits.Overrun()) {
        error = damaged + " (no code at hunk " + std::to_string(i) + ")";
        return false;
      }
      if (value == kRunSmall) {
        const int n = code.Decode(bits);
        if (n < 0) return error = damaged, false;
        // The hunk at i belongs to the run too, so n = 0 covers three hunks: this one and two
        // more.
        repeat = 2 + static_cast<std::uint64_t>(n);
        kinds[i] = last;
      } else if (value == kRunLarge) {
        // The two are declared one after the other, so the high digit is certain to be read before
        // the low one.
        const int high = code.Decode(bits), low = code.Decode(bits);
        if (high < 0 || low < 0) return error = damaged, false;
        // High 1 and low 4 give 2 + 16 + 16 + 4 = 38 further hunks. The longest run has 2 + 16 +
        // 240 + 15 = 273, which with this hunk makes the 274 used in the test above.
        repeat = 2 + 16 + (static_cast<std::uint64_t>(high) << 4) + static_cast<std::uint64_t>(low);
        kinds[i] = last;
      } else {
        // Only a plain kind becomes `last`; the run codes themselves never do, so none of them
        // reaches the switch below.
        kinds[i] = last = static_cast<std::uint8_t>(value);
      }
    }
  }
  // The map as 12-byte entries, whose CRC the map's head holds.
  std::vector<std::uint8_t> entries(Map.size() * 12);
  // The hunk number that kSelfSame and kSelfNext count from. It starts at 0, and only kSelf and
  // kSelfNext change it.
  std::uint64_t last_self = 0;
  for (std::size_t i = 0; i < Map.size(); ++i) {
    Hunk& h = Map[i];
    std::uint8_t kind = kinds[i];
    // Hunks with data of their own lie back to back, so the place is the running offset before
    // this hunk's length is added. The map stores no place for them, and one wrong length would
    // shift all that follow.
    std::uint64_t where = offset;
    std::uint64_t length = 0;
    std::uint16_t crc = 0;
    switch (kind) {
      case 0: case 1: case 2: case 3:
        length = bits.Read(length_bits);
        crc = static_cast<std::uint16_t>(bits.Read(16));
        offset += length;
        break;
      case kUncompressed:
        length = HunkBytes;
        crc = static_cast<std::uint16_t>(bits.Read(16));
        offset += length;
        break;
      case kSelf:
        where = last_self = bits.Read(self_bits);
        break;
      case kSelfNext:
        // After a reference to hunk 5, kSelfNext gives 6, and a kSelfSame behind it gives 6 again.
        ++last_self;
        [[fallthrough]];
      case kSelfSame:
        kind = kSelf;
        where = last_self;
        break;
      case kParent:
        bits.Read(parent_bits);
        [[fallthrough]];
      case kParentSelf: case kParentSame: case kParentNext:
        error = damaged + " (hunk " + std::to_string(i) + " refers to a parent CHD, which the header names none of)";
        return false;
      default:
        error = damaged + " (hunk " + std::to_string(i) + " is of no known kind)";
        return false;
    }
    // An entry is the kind (1 byte), length (3), place (6) and CRC (2), big-endian. The head's CRC
    // is taken over entries in this form, so kSelfSame and kSelfNext must have become kSelf with a
    // hunk number by now.
    std::uint8_t* e = &entries[i * 12];
    e[0] = kind;
    for (int b = 0; b < 3; ++b) e[1 + b] = static_cast<std::uint8_t>(length >> (8 * (2 - b)));
    for (int b = 0; b < 6; ++b) e[4 + b] = static_cast<std::uint8_t>(where >> (8 * (5 - b)));
    e[10] = static_cast<std::uint8_t>(crc >> 8);
    e[11] = static_cast<std::uint8_t>(crc);
    h.Kind = kind;
    h.Length = static_cast<std::uint32_t>(length);
    h.Offset = where;
    h.Crc = crc;
    h.CheckCrc = true;
  }
  // One test covers every field read above: past the end the reader yields zeros, which would
  // otherwise pass for real lengths and CRCs.
  if (bits.Overrun()) {
    error = damaged + " (it ends early)";
    return false;
  }
  if (chd::Crc16(entries) != map_crc) {
    error = damaged + " (its CRC does not match)";
    return false;
  }
  // Each hunk within the file; each repeated hunk an earlier one, resolved to the hunk that
  // holds the data.
  for (std::size_t i = 0; i < Map.size(); ++i) {
    Hunk& h = Map[i];
    if (h.Kind == kSelf) {
      // Allowing only earlier hunks rules out circles and ensures that the target has already been
      // through this loop.
      if (h.Offset >= i) {
        error = Describe() + ": hunk " + std::to_string(i) + " repeats hunk " + std::to_string(h.Offset) +
                ", which is not an earlier one";
        return false;
      }
      const Hunk& target = Map[static_cast<std::size_t>(h.Offset)];
      // One step is enough, as the target was resolved in its own round: if hunk 3 repeats 1 and
      // hunk 7 repeats 3, hunk 7 is set to 1. Decode and HunkData rely on this and follow a
      // reference only once.
      if (target.Kind == kSelf) h.Offset = target.Offset;
      continue;
    }
    if (h.Kind < 4 && Codecs[h.Kind] == 0) {
      error = Describe() + ": hunk " + std::to_string(i) + " names codec " + std::to_string(h.Kind) +
              ", which the header leaves empty";
      return false;
    }
    // chdman keeps a hunk compressed only where that makes it smaller.
    if (h.Kind < 4 && h.Length > HunkBytes) {
      error = damaged + " (hunk " + std::to_string(i) + " of " + std::to_string(h.Length) +
              " compressed bytes, more than it holds)";
      return false;
    }
    if (!Within(h.Offset, h.Length, size) || h.Offset < kHeaderBytes) {
      error = Describe() + ": hunk " + std::to_string(i) + " lies past the end of the file";
      return false;
    }
  }
  return true;
}

// Follows the chain of entries, each of which gives the file offset of the next, with 0 at the
// end. Track entries are text with fields such as TRACK:1 or FRAMES:300 in any order; entries with
// other tags are stepped over.
bool ChdImage::Impl::LoadTracks(std::uint64_t meta_offset, std::string& error) {
  const std::uint64_t size = File->Size();
  std::set<std::uint64_t> seen;
  std::uint64_t at = meta_offset;
  std::uint64_t next_frame = 0;
  const std::uint64_t frames_in_chd = std::uint64_t(Map.size()) * FramesAHunk;
  bool gd_rom = false;
  while (at != 0) {
    // An offset seen before means that the chain would never end. Counting the entries also stops
    // a long chain that repeats nothing.
    if (!seen.insert(at).second || seen.size() > kMostMetadataEntries) {
      error = Describe() + ": damaged metadata (its chain of entries loops)";
      return false;
    }
    std::array<std::uint8_t, 16> head{};
    if (!Within(at, head.size(), size) || at < kHeaderBytes || !File->Read(at, head)) {
      error = Describe() + ": damaged metadata (an entry lies past the end of the file)";
      return false;
    }
    const std::uint32_t tag = static_cast<std::uint32_t>(BigEndian(std::span(head).subspan(0, 4)));
    // Byte 4 is not part of the length, which takes only bytes 5 to 7.
    const std::uint64_t length = BigEndian(std::span(head).subspan(5, 3));
    const std::uint64_t next = BigEndian(std::span(head).subspan(8, 8));
    const bool track2 = tag == chd::Tag('C', 'H', 'T', '2'), track1 = tag == chd::Tag('C', 'H', 'T', 'R');
    // Only noted for the message at the end, which names a GD-ROM where no CD track was found.
    if (tag == chd::Tag('C', 'H', 'G', 'T') || tag == chd::Tag('C', 'H', 'G', 'D')) gd_rom = true;
    if (track1 || track2) {
      // The length is limited before the text is allocated from it.
      if (!Within(at + 16, length, size) || length > 1024) {
        error = Describe() + ": damaged metadata (a track entry runs past the end of the file)";
        return false;
      }
      std::string text(static_cast<std::size_t>(length), '\0');
      if (!File->Read(at + 16, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
        error = Describe() + ": cannot read the metadata";
        return false;
      }
      while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
      ChdTrack track;
      std::optional<std::uint32_t> number, frames, pregap;
      std::string pregap_type;
      bool typed = false;
      std::string_view rest = text;
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        // Without a further space, substr takes all that is left, so the last field needs no case
        // of its own.
        const std::string_view field = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        const std::size_t colon = field.find(':');
        // Two spaces in a row make an empty field, which is passed over here with any other that
        // has no colon.
        if (colon == std::string_view::npos) continue;
        const std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
        if (key == "TRACK") number = Number(value);
        else if (key == "FRAMES") frames = Number(value);
        else if (key == "PREGAP") pregap = Number(value);
        else if (key == "PGTYPE") pregap_type = value;
        else if (key == "TYPE") {
          for (const TrackType& t : kTrackTypes)
            if (t.Name == value) {
              track.Type = value;
              track.DataBytes = t.DataBytes;
              typed = true;
            }
          // Kept only for the message below; `typed` stays false, and that refuses the track.
          if (!typed) track.Type = value;
        }
      }
      const std::string which = "track entry \"" + text::Shown(text) + "\"";
      // CHT2 entries must state a pregap, while a CHTR entry without one gets 0.
      if (!number || !frames || (track2 && !pregap)) {
        error = Describe() + ": damaged metadata (" + which + ")";
        return false;
      }
      if (!typed) {
        error = Describe() + ": track " + std::to_string(*number) + " is of type " + text::Shown(track.Type) +
                ", which is not read";
        return false;
      }
      // Tracks have to come in order from 1, because each one's first frame follows from the
      // lengths of those before it.
      if (*number != Tracks.size() + 1) {
        error = Describe() + ": damaged metadata (track " + std::to_string(*number) + " where track " +
                std::to_string(Tracks.size() + 1) + " belongs)";
        return false;
      }
      track.Number = static_cast<int>(*number);
      track.Frames = *frames;
      track.Pregap = pregap.value_or(0);
      // A pregap type that begins with V means that the pregap's frames are in the CHD and counted
      // in FRAMES. Otherwise the CHD holds none of them, and nothing has to be skipped at the
      // track's start.
      track.PregapInChd = !pregap_type.empty() && pregap_type.front() == 'V' ? track.Pregap : 0;
      track.FirstFrame = static_cast<std::uint32_t>(next_frame);
      // The padding behind the previous track can carry next_frame past the end, so that is tested
      // before the subtraction, which would wrap.
      if (track.PregapInChd > track.Frames || next_frame > frames_in_chd ||
          std::uint64_t(track.Frames) > frames_in_chd - next_frame) {
        error = Describe() + ": damaged metadata (track " + std::to_string(*number) + " of " +
                std::to_string(track.Frames) + " frames from frame " + std::to_string(next_frame) + " runs past the " +
                std::to_string(frames_in_chd) + " frames the CHD holds)";
        return false;
      }
      // Each track starts at a multiple of four frames: one of 301 frames moves the next on by
      // 304, and the three frames between belong to no track.
      next_frame += (std::uint64_t(track.Frames) + 3) / 4 * 4;
      Tracks.push_back(std::move(track));
    }
    at = next;
  }
  if (Tracks.empty()) {
    error = Describe() + (gd_rom ? ": a GD-ROM image, not a CD" : ": no CD tracks in its metadata");
    return false;
  }
  return true;
}

// Fills `out` with exactly HunkBytes bytes, or returns false with a cause, when the content of
// `out` is not to be used. It takes no cache lock, so threads can decompress hunks at the same
// time.
bool ChdImage::Impl::Decode(std::uint32_t index, std::vector<std::uint8_t>& out, std::string& cause) const {
  const Hunk* h = &Map[index];
  std::uint32_t source = index;
  if (h->Kind == kSelf) {
    // Messages then name the hunk that holds the data, not the one that repeats it.
    source = static_cast<std::uint32_t>(h->Offset);
    h = &Map[source];
  }
  out.resize(HunkBytes);
  if (h->Kind == kZeros) {
    // Resizing clears only the bytes it adds, so a vector that already had content needs the fill.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return true;
  }
  const std::string which = "hunk " + std::to_string(source);
  if (h->Kind == kUncompressed) {
    if (!File->Read(h->Offset, out)) {
      cause = "cannot read " + which;
      return false;
    }
  } else {
    // The compressed bytes, in a buffer kept from one hunk to the next (a hunk's are at most
    // HunkBytes).
    platform::BufferPool::Lease lease = PackedBuffers.Take();
    std::vector<std::uint8_t>& packed = *lease;
    packed.resize(h->Length);
    if (!File->Read(h->Offset, packed)) {
      cause = "cannot read " + which;
      return false;
    }
    // The other kinds are dealt with above, so Kind is 0 to 3 here, and LoadMap has refused hunks
    // whose codec slot is empty.
    const std::uint32_t codec = Codecs[h->Kind];
    // Load lets Zstandard pass even where the build lacks it, so the codec is tested again for the
    // hunk that really uses it.
    if (!chd::CodecRead(codec)) {
      cause = which + " is compressed with " + chd::CodecName(codec) + ", which this build does not read";
      return false;
    }
    std::string why;
    if (!chd::DecodeHunk(codec, packed, out, why)) {
      cause = which + " does not decompress (" + chd::CodecName(codec) + ": " + why + ")";
      return false;
    }
  }
  // Compares the finished bytes, so hunks stored uncompressed in a compressed map are checked too.
  if (h->CheckCrc && chd::Crc16(out) != h->Crc) {
    cause = which + " does not decompress (its CRC does not match)";
    return false;
  }
  return true;
}

// Looks in the cache, decodes without holding the lock, then locks again to store the result. Two
// threads may decode the same hunk at once, but hits on other hunks need not wait for it. The
// shared pointer keeps the bytes alive for a caller even after the cache has dropped them.
std::shared_ptr<const std::vector<std::uint8_t>> ChdImage::Impl::HunkData(std::uint32_t hunk, std::string& cause) const {
  // A repeated hunk is cached as the hunk it repeats.
  if (Map[hunk].Kind == kSelf) hunk = static_cast<std::uint32_t>(Map[hunk].Offset);
  {
    std::lock_guard lock(CacheMutex);
    if (const auto it = Cache.find(hunk); it != Cache.end()) {
      CacheOrder.splice(CacheOrder.begin(), CacheOrder, it->second.second);
      return it->second.first;
    }
  }
  auto data = std::make_shared<std::vector<std::uint8_t>>();
  if (!Decode(hunk, *data, cause)) return nullptr;
  std::lock_guard lock(CacheMutex);
  // Finds another thread's entry or adds an empty one in a single step. The empty one is filled
  // before the lock is released, so no reader sees it without data.
  const auto [it, added] = Cache.try_emplace(hunk);
  if (!added) {
    // Another thread decoded it meanwhile: the one kept serves.
    CacheOrder.splice(CacheOrder.begin(), CacheOrder, it->second.second);
    return it->second.first;
  }
  CacheOrder.push_front(hunk);
  it->second = {data, CacheOrder.begin()};
  // A call adds at most one hunk, so dropping one is enough to get back to the limit. For the
  // largest hunks, of 626,688 bytes, the limit is 3.
  if (Cache.size() > std::max<std::size_t>(2, kCacheBytes / HunkBytes)) {
    // The map's entry goes first because its key is read from the list node that the next line
    // destroys.
    Cache.erase(CacheOrder.back());
    CacheOrder.pop_back();
  }
  return data;
}

ChdImage::ChdImage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the unique_ptr's Impl needs the complete type.
ChdImage::~ChdImage() = default;

std::unique_ptr<ChdImage> ChdImage::Open(const std::filesystem::path& path, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->Name = text::ShownPath(path.filename());
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file is accepted, while a directory or device
  // is refused before anything is opened.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    error = impl->Name + ": no such file";
    return nullptr;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = impl->Name + ": not a regular file";
    return nullptr;
  }
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = impl->Name + ": cannot read its size: " + ec.message();
    return nullptr;
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    error = impl->Name + ": cannot open it";
    return nullptr;
  }
  impl->File = std::make_unique<FileBytes>(std::move(stream), size);
  if (!impl->Load(error)) return nullptr;
  return std::unique_ptr<ChdImage>(new ChdImage(std::move(impl)));
}

// Only a view of `bytes` is kept, so the caller's buffer must stay alive and unchanged for as long
// as the image is read.
std::unique_ptr<ChdImage> ChdImage::OpenBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                              std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->Name = text::Shown(name);
  impl->File = std::make_unique<MemoryBytes>(bytes);
  if (!impl->Load(error)) return nullptr;
  return std::unique_ptr<ChdImage>(new ChdImage(std::move(impl)));
}

const std::vector<ChdTrack>& ChdImage::Tracks() const { return impl_->Tracks; }
// Counts whole hunks, so the frames that fill up the last hunk are included even where the
// header's byte count ends earlier.
std::uint64_t ChdImage::FrameCount() const { return std::uint64_t(impl_->Map.size()) * impl_->FramesAHunk; }
std::string ChdImage::Describe() const { return impl_->Describe(); }

// Delivers the 2352 bytes of sector data and leaves out the 96 bytes that follow them in each
// 2448-byte frame. A frame that belongs to no track is copied as it is held.
bool ChdImage::ReadRawFrame(std::uint32_t frame, std::span<std::uint8_t, 2352> out, std::string& cause) const {
  if (frame >= FrameCount()) {
    cause = "frame " + std::to_string(frame) + " is past the end of the CHD";
    return false;
  }
  const auto data = impl_->HunkData(frame / impl_->FramesAHunk, cause);
  if (!data) return false;
  // With 8 frames a hunk, frame 20 is frame 4 of hunk 2 and starts at byte 9,792 of it.
  const std::uint8_t* at = data->data() + std::size_t(frame % impl_->FramesAHunk) * kFrameBytes;
  const ChdTrack* track = impl_->TrackOf(frame);
  if (track != nullptr && track->Type == "AUDIO") {
    // Audio is held with its samples big-endian; a .bin (and chdman's extraction) has them
    // little-endian.
    for (std::size_t i = 0; i + 1 < kSectorDataBytes; i += 2) {
      out[i] = at[i + 1];
      out[i + 1] = at[i];
    }
  } else {
    std::memcpy(out.data(), at, kSectorDataBytes);
  }
  return true;
}

// Copies the same `part` bytes out of each of several consecutive frames, back to back, and asks
// for each hunk once instead of once a frame. Bytes come as they are held, without the swap that
// ReadRawFrame makes for audio. After a failure, `out` may already be partly filled.
bool ChdImage::ReadFrameParts(std::uint32_t frame, std::size_t offset, std::size_t part, std::span<std::uint8_t> out,
                              std::string& cause) const {
  // A part of 0 has to be caught first, as the remainder at the end would divide by it.
  if (part == 0 || offset > kSectorDataBytes || part > kSectorDataBytes - offset || out.size() % part != 0) {
    cause = "a read of " + std::to_string(out.size()) + " bytes, not whole parts of frames";
    return false;
  }
  const std::uint64_t frames = out.size() / part;
  // An empty read exactly at the end is allowed, so `frame` may equal FrameCount().
  if (frame > FrameCount() || frames > FrameCount() - frame) {
    // Names the last frame of the read: three frames from frame 10 are reported as frame 12.
    cause = "frame " + std::to_string(std::uint64_t{frame} + frames - (frames > 0 ? 1 : 0)) +
            " is past the end of the CHD";
    return false;
  }
  const std::uint32_t per_hunk = impl_->FramesAHunk;
  std::uint64_t done = 0;
  while (done < frames) {
    const std::uint64_t at = frame + done;
    const auto data = impl_->HunkData(static_cast<std::uint32_t>(at / per_hunk), cause);
    if (!data) return false;
    const std::uint64_t within = at % per_hunk;
    // With 8 frames a hunk, 12 frames from frame 5 are copied as 3, then 8, then 1.
    const std::uint64_t here = std::min<std::uint64_t>(per_hunk - within, frames - done);
    for (std::uint64_t i = 0; i < here; ++i) {
      std::memcpy(out.data() + (done + i) * part, data->data() + (within + i) * kFrameBytes + offset, part);
    }
    done += here;
  }
  return true;
}

// Copies at most the track's DataBytes, or all 2352 bytes for a frame outside the tracks. Where
// `out` is longer, its rest is left as it was.
bool ChdImage::ReadFrame(std::uint32_t frame, std::span<std::uint8_t> out, std::string& cause) const {
  std::array<std::uint8_t, kSectorDataBytes> raw{};
  if (!ReadRawFrame(frame, raw, cause)) return false;
  const ChdTrack* track = impl_->TrackOf(frame);
  const std::size_t bytes = std::min<std::size_t>(out.size(), track != nullptr ? track->DataBytes : kSectorDataBytes);
  std::memcpy(out.data(), raw.data(), bytes);
  return true;
}

namespace {

// Owns the image and counts sectors from the first frame behind a pregap held in the CHD. Read
// checks against the track's own length, so it does not run on into the padding or the next track.
class ChdDataTrack final : public SectorSource {
 public:
  // The subtraction for count_ cannot wrap, as LoadTracks refuses a track whose pregap in the CHD
  // is longer than the track.
  ChdDataTrack(std::unique_ptr<ChdImage> image, const ChdTrack& track, std::size_t offset)
      : image_(std::move(image)),
        first_(track.FirstFrame + track.PregapInChd),
        count_(track.Frames - track.PregapInChd),
        offset_(offset) {}
  std::uint32_t SectorCount() const override { return count_; }
  bool Read(std::uint32_t first, std::span<std::uint8_t> destination, std::string& cause) const override {
    const std::size_t sectors = destination.size() / kSectorBytes;
    if (destination.size() % kSectorBytes != 0) {
      cause = "a read of " + std::to_string(destination.size()) + " bytes, not whole sectors";
      return false;
    }
    if (first > count_ || sectors > count_ - first) {
      // Names the first sector that is out of range: with 100 sectors, a read of 4 from sector 98
      // names 100, and one from 120 names 120.
      cause = "sector " + std::to_string(std::max<std::uint64_t>(first, count_)) + " is past the end of the track";
      return false;
    }
    return image_->ReadFrameParts(first_ + first, offset_, kSectorBytes, destination, cause);
  }
  std::string Describe() const override { return image_->Describe(); }

 private:
  std::unique_ptr<ChdImage> image_;
  std::uint32_t first_;
  std::uint32_t count_;
  std::size_t offset_;
};

// Where a sector's 2048 bytes of user data start in the sector data of a track of `type`.
std::optional<std::size_t> UserData(std::string_view type) {
  if (type == "MODE1" || type == "MODE1/2048" || type == "MODE2_FORM1" || type == "MODE2/2048") return 0;
  // A raw Mode 1 sector begins with 12 sync bytes and a 4-byte header.
  if (type == "MODE1_RAW" || type == "MODE1/2352") return 16;
  // Raw Mode 2 sectors have an 8-byte subheader behind those 16 bytes.
  if (type == "MODE2_RAW" || type == "MODE2/2352" || type == "CDI/2352") return 24;
  // Sectors of 2336 bytes come without sync and header, so only the subheader stands before the
  // data.
  if (type == "MODE2" || type == "MODE2/2336" || type == "MODE2_FORM_MIX") return 8;
  // The 2324-byte types end here as well: LoadTracks accepts them, but they have no 2048-byte user
  // data to offer.
  return std::nullopt;
}

// Takes the first track that is not audio and refuses the image if that one does not fit, without
// trying later tracks. A null image passes through, with `error` already set by the call that
// failed to open it.
std::unique_ptr<SectorSource> DataTrack(std::unique_ptr<ChdImage> image, std::string& error) {
  if (!image) return nullptr;
  for (const ChdTrack& track : image->Tracks()) {
    if (track.Type == "AUDIO") continue;
    const std::optional<std::size_t> offset = UserData(track.Type);
    if (!offset) {
      error = image->Describe() + ": its data track " + std::to_string(track.Number) + " is of type " + track.Type +
              ", which holds no 2048-byte sectors";
      return nullptr;
    }
    // `track` refers into the image, which stays where it is when its unique_ptr is moved, so the
    // reference still holds in the constructor.
    return std::make_unique<ChdDataTrack>(std::move(image), track, *offset);
  }
  error = image->Describe() + ": no data track, only audio";
  return nullptr;
}

}  // namespace

std::unique_ptr<SectorSource> OpenChdDataTrack(const std::filesystem::path& chd, std::string& error) {
  return DataTrack(ChdImage::Open(chd, error), error);
}

// The returned source goes on reading from `bytes`, so the buffer has to outlive it.
std::unique_ptr<SectorSource> OpenChdDataTrackBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                                    std::string& error) {
  return DataTrack(ChdImage::OpenBytes(bytes, name, error), error);
}

}  // namespace mirotel::host
