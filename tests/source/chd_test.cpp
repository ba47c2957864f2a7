// SPDX-License-Identifier: GPL-3.0-or-later
// The CHD reader on CHDs that Debian's chdman makes at test time: from the sample game's .iso
// and from rips with audio tracks (one file and a file a track), with each codec chdman offers
// for CDs. Every frame must equal the source's sector and chdman's own extraction of it; the
// data track's sectors must equal the .iso. Damaged CHDs give one line naming the damage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "source/chd.h"
#include "source/chd_codecs.h"
#include "tests/source/images.h"
#include "tests/source/run.h"

namespace mirotel::test {
namespace {
namespace fs = std::filesystem;
using host::ChdImage;

bool HaveChdman() { return fs::exists(MIROTEL_CHDMAN); }

// Runs chdman with `arguments`; throws with its output on failure.
void Chdman(const std::string& arguments, const fs::path& scratch) {
  const fs::path log = scratch / "chdman.txt";
  const std::string command = std::string("'") + MIROTEL_CHDMAN + "' " + arguments + " >'" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    const auto out = ReadBytes(log);
    throw std::runtime_error("chdman " + arguments + " failed: " + std::string(out.begin(), out.end()));
  }
}

// The images every test reads, made once: the sample game as .iso and raw .bin, two rips of it
// with audio, and CHDs of each with each codec.
struct Images {
  TempFolder folder{"chd"};
  fs::path iso, bin, rip_one, rip_tracks;
  // CHD path -> the .bin of chdman's own extraction of it.
  std::map<std::string, fs::path> chds;
};
Images* images = nullptr;

const char* const kCodecs[] = {"", "cdlz", "cdzl", "cdfl", "none"};

class Chd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!CanMakeImages() || !HaveChdman()) return;
    images = new Images;
    const fs::path at = images->folder.Path();
    const fs::path game = at / "game";
    const auto sample = RunMirotel("sample --out " + Quoted(game), at);
    ASSERT_EQ(sample.status, 0) << sample.err;
    images->iso = at / "game.iso";
    images->bin = at / "game.bin";
    MakeIso(game, images->iso);
    MakeRawImage(images->iso, images->bin);
    images->rip_one = MakeRip(images->bin, at / "one", "Game", "Game", true);
    images->rip_tracks = MakeRip(images->bin, at / "tracks", "Game", "Game", false);
    const std::pair<const char*, fs::path> sources[] = {
        {"iso", images->iso}, {"one", images->rip_one}, {"tracks", images->rip_tracks}};
    for (const auto& [name, source] : sources) {
      for (const char* codec : kCodecs) {
        const std::string stem = std::string(name) + "-" + (*codec ? codec : "default");
        const fs::path chd = at / (stem + ".chd");
        Chdman("createcd -i " + Quoted(source) + " -o " + Quoted(chd) + (*codec ? std::string(" -c ") + codec : ""), at);
        const fs::path extracted = at / (stem + "-out.bin");
        Chdman("extractcd -i " + Quoted(chd) + " -o " + Quoted(at / (stem + "-out.cue")) + " -ob " + Quoted(extracted), at);
        images->chds[chd.string()] = extracted;
      }
    }
    // Hunks of one frame, and of 32 (past 64 KB, where the CD codecs' lengths take 3 bytes).
    for (const int frames : {1, 32}) {
      const std::string stem = "rip-hunks-of-" + std::to_string(frames);
      const fs::path chd = at / (stem + ".chd");
      Chdman("createcd -i " + Quoted(images->rip_one) + " -o " + Quoted(chd) + " -hs " + std::to_string(2448 * frames), at);
      const fs::path extracted = at / (stem + "-out.bin");
      Chdman("extractcd -i " + Quoted(chd) + " -o " + Quoted(at / (stem + "-out.cue")) + " -ob " + Quoted(extracted), at);
      images->chds[chd.string()] = extracted;
    }
  }
  static void TearDownTestSuite() {
    delete images;
    images = nullptr;
  }
  void SetUp() override {
    if (images == nullptr) GTEST_SKIP() << "xorriso or chdman is not installed";
  }
};

// A track's frames as a .bin of it holds them: the data track's 2048 or 2352 bytes, audio's 2352.
std::vector<std::uint8_t> TrackBytes(const ChdImage& image, const host::ChdTrack& track) {
  std::vector<std::uint8_t> bytes(std::size_t(track.Frames) * track.DataBytes);
  std::string cause;
  for (std::uint32_t f = 0; f < track.Frames; ++f) {
    if (!image.ReadFrame(track.FirstFrame + f, std::span(bytes).subspan(std::size_t(f) * track.DataBytes, track.DataBytes),
                         cause))
      throw std::runtime_error("frame " + std::to_string(track.FirstFrame + f) + ": " + cause);
  }
  return bytes;
}

// Every frame of every CHD, track by track, equals chdman's extraction of it; the tracks are
// those of the source.
TEST_F(Chd, EveryFrameEqualsChdmansExtraction) {
  for (const auto& [chd, extracted] : images->chds) {
    SCOPED_TRACE(chd);
    std::string error;
    const auto image = ChdImage::Open(chd, error);
    ASSERT_TRUE(image) << error;
    const bool iso = fs::path(chd).filename().string().rfind("iso-", 0) == 0;
    ASSERT_EQ(image->Tracks().size(), iso ? 1u : 3u);
    std::vector<std::uint8_t> all;
    for (const auto& track : image->Tracks()) {
      EXPECT_EQ(track.Type, iso ? "MODE1" : track.Number == 1 ? "MODE1_RAW" : "AUDIO");
      EXPECT_EQ(track.FirstFrame % 4, 0u);
      const auto bytes = TrackBytes(*image, track);
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(all == ReadBytes(extracted)) << "the frames differ from chdman's extraction";
  }
}

// The frames equal the sources themselves: the .iso's sectors, the raw .bin's, and the rips'
// audio, their pregaps (INDEX 00 to 01) held in the CHD.
TEST_F(Chd, EveryFrameEqualsTheSource) {
  const auto iso = ReadBytes(images->iso);
  const auto bin = ReadBytes(images->bin);
  const auto one = ReadBytes(images->rip_one.parent_path() / "Game.bin");
  for (const char* codec : kCodecs) {
    const std::string stem = *codec ? codec : "default";
    SCOPED_TRACE(stem);
    std::string error;
    const auto from_iso = ChdImage::Open(images->folder.Path() / ("iso-" + stem + ".chd"), error);
    ASSERT_TRUE(from_iso) << error;
    EXPECT_TRUE(TrackBytes(*from_iso, from_iso->Tracks()[0]) == iso);
    const auto from_rip = ChdImage::Open(images->folder.Path() / ("one-" + stem + ".chd"), error);
    ASSERT_TRUE(from_rip) << error;
    const auto& tracks = from_rip->Tracks();
    EXPECT_TRUE(TrackBytes(*from_rip, tracks[0]) == bin);
    EXPECT_EQ(tracks[1].Pregap, 150u);
    EXPECT_EQ(tracks[1].PregapInChd, 150u);
    std::vector<std::uint8_t> all;
    for (const auto& track : tracks) {
      const auto bytes = TrackBytes(*from_rip, track);
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(all == one);
  }
}

// The data track as the ISO 9660 reader sees it: the .iso's 2048-byte sectors, from the .iso's
// CHD as they stand and from the rips' raw Mode 1 sectors; reads across hunks and at the end.
TEST_F(Chd, DataTrackSectorsEqualTheIso) {
  const auto iso = ReadBytes(images->iso);
  const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / host::kSectorBytes);
  for (const auto& [chd, extracted] : images->chds) {
    SCOPED_TRACE(chd);
    std::string error, cause;
    const auto source = host::OpenChdDataTrack(chd, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->SectorCount(), sectors);
    EXPECT_EQ(source->Describe(), fs::path(chd).filename().string() + " (CHD v5)");
    std::vector<std::uint8_t> all(iso.size());
    ASSERT_TRUE(source->Read(0, all, cause)) << cause;
    EXPECT_TRUE(all == iso);
    std::vector<std::uint8_t> some(7 * host::kSectorBytes);
    ASSERT_TRUE(source->Read(sectors - 7, some, cause)) << cause;
    EXPECT_TRUE(std::equal(some.begin(), some.end(), iso.end() - some.size()));
    EXPECT_FALSE(source->Read(sectors - 6, some, cause));
    EXPECT_EQ(cause, "sector " + std::to_string(sectors) + " is past the end of the track");
  }
}

// Reads from several threads at once, over more hunks than the cache holds.
TEST_F(Chd, ReadsFromSeveralThreads) {
  const auto iso = ReadBytes(images->iso);
  std::string error;
  const auto source = host::OpenChdDataTrack(images->folder.Path() / "one-default.chd", error);
  ASSERT_TRUE(source) << error;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> sector(host::kSectorBytes);
      std::string cause;
      for (std::uint32_t i = 0; i < source->SectorCount(); ++i) {
        const std::uint32_t s = (i * 7919u + static_cast<std::uint32_t>(t) * 104729u) % source->SectorCount();
        if (!source->Read(s, sector, cause) || !std::equal(sector.begin(), sector.end(), iso.begin() + s * 2048)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A CHD that needs a parent (chdman's -op) is refused in one line.
TEST_F(Chd, ParentChdIsRefused) {
  const fs::path at = images->folder.Path();
  const fs::path child = at / "child.chd";
  if (!fs::exists(child)) Chdman("createcd -i " + Quoted(images->rip_one) + " -o " + Quoted(child) + " -op " +
                                 Quoted(at / "iso-default.chd"), at);
  std::string error;
  EXPECT_FALSE(ChdImage::Open(child, error));
  EXPECT_EQ(error, "child.chd (CHD v5): a CHD that needs a parent CHD, which is not read; chdman copy makes it whole");
}

// What is no CHD file at all: missing, a folder, a FIFO, an .iso.
TEST_F(Chd, NoChdFile) {
  const fs::path at = images->folder.Path();
  fs::create_directories(at / "folder.chd");
  ASSERT_EQ(mkfifo((at / "fifo.chd").c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {at / "missing.chd", "missing.chd: no such file"},
      {at / "folder.chd", "folder.chd: not a regular file"},
      {at / "fifo.chd", "fifo.chd: not a regular file"},
      {images->iso, "game.iso: not a CHD file"},
  };
  for (const auto& [path, expected] : cases) {
    std::string error;
    EXPECT_FALSE(host::OpenChdDataTrack(path, error));
    EXPECT_EQ(error, expected);
  }
}

struct Damage {
  const char* name;
  // Changes the bytes of a good CHD.
  std::function<void(std::vector<std::uint8_t>&)> change;
  // What Open says, or "" where it opens and reading its frames fails with `read`.
  const char* open;
  const char* read;
};

std::uint64_t Be(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
void SetBe(std::vector<std::uint8_t>& b, std::size_t at, int n, std::uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

// Damage of each structure, each refused with its own line and never a crash.
TEST_F(Chd, DamagedChdsAreRefusedInOneLine) {
  const auto good = ReadBytes(images->folder.Path() / "iso-cdlz.chd");
  const std::size_t map = static_cast<std::size_t>(Be(good, 40, 8));
  const std::size_t meta = static_cast<std::size_t>(Be(good, 48, 8));
  const Damage cases[] = {
      {"cut in the header", [](auto& b) { b.resize(100); }, "the header is cut short (the file is 100 bytes long)", ""},
      {"no signature", [](auto& b) { b[0] = 'X'; }, "game.chd: not a CHD file", ""},
      {"version 4", [](auto& b) { b[15] = 4; }, "game.chd (CHD v4): only version 5 is read; chdman copy converts it", ""},
      {"header length", [](auto& b) { b[11] = 100; }, "damaged header (100 bytes long, not 124)", ""},
      {"not a CD", [](auto& b) { SetBe(b, 60, 4, 512); }, "not a CD image (units of 512 bytes, not 2448)", ""},
      {"hunk size", [](auto& b) { SetBe(b, 56, 4, 2448 * 8 + 1); }, "damaged header (hunks of 19585 bytes)", ""},
      {"huge logical size", [](auto& b) { SetBe(b, 32, 8, std::uint64_t(1) << 40); }, "frames)", ""},
      {"unknown codec", [](auto& b) { SetBe(b, 16, 4, host::chd::Tag('a', 'v', 'h', 'u')); },
       "hunks compressed with avhu, which is not read", ""},
      {"map past the end", [](auto& b) { SetBe(b, 40, 8, b.size() - 4); }, "the map lies past the end of the file", ""},
      {"map longer than the file", [map](auto& b) { SetBe(b, map, 4, 0xFFFFFF); }, "runs past the end of the file", ""},
      {"map bits", [map](auto& b) { b[map + 12] = 40; }, "damaged map (fields of 40,", ""},
      {"map CRC", [map](auto& b) { b[map + 10] ^= 0x55; }, "the map does not decompress (its CRC does not match)", ""},
      {"map bytes", [map](auto& b) { b[map + 16 + 20] ^= 0xFF; }, "the map does not decompress", ""},
      {"metadata loops", [meta](auto& b) { SetBe(b, meta + 8, 8, meta); }, "damaged metadata (its chain of entries loops)", ""},
      {"metadata past the end", [](auto& b) { SetBe(b, 48, 8, b.size() - 8); }, "an entry lies past the end of the file", ""},
      {"no tracks", [](auto& b) { SetBe(b, 48, 8, 0); }, "no CD tracks in its metadata", ""},
      {"frames past the hunks", [meta](auto& b) {
         const std::string text = "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:9999999 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
         std::memcpy(&b[meta + 16], text.data(), text.size());
         SetBe(b, meta + 5, 3, text.size());
       }, "frames the CHD holds)", ""},
      {"unknown track type", [meta](auto& b) { std::memcpy(&b[meta + 16 + 13], "MODEX", 5); },
       "track 1 is of type MODEX, which is not read", ""},
      {"cut short", [](auto& b) { b.erase(b.end() - 2000, b.end()); }, "past the end of the file", ""},
      {"a hunk's bytes", [](auto& b) { for (std::size_t i = 2000; i < 2100; ++i) b[i] ^= 0x5A; }, "", "does not decompress"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.change(bytes);
    std::string error, cause;
    const auto image = ChdImage::OpenBytes(bytes, "game.chd", error);
    if (*c.open != '\0') {
      EXPECT_FALSE(image);
      EXPECT_NE(error.find(c.open), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
      EXPECT_EQ(error.rfind("game.chd", 0), 0u) << error;
      continue;
    }
    ASSERT_TRUE(image) << error;
    bool failed = false;
    std::vector<std::uint8_t> frame(2048);
    for (std::uint32_t f = 0; f < image->FrameCount() && !failed; ++f) {
      if (!image->ReadFrame(f, frame, cause)) failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_NE(cause.find(c.read), std::string::npos) << cause;
    EXPECT_EQ(cause.rfind("hunk ", 0), 0u) << cause;
  }
}

// Random damage anywhere in a small CHD: opening and reading every frame refuses or succeeds,
// never crashes (the sanitizer build and the fuzz target look closer).
TEST_F(Chd, RandomDamageNeverCrashes) {
  const auto good = ReadBytes(images->folder.Path() / "iso-default.chd");
  std::mt19937 random(24);
  for (int round = 0; round < 200; ++round) {
    auto bytes = good;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    std::string error, cause;
    const auto image = ChdImage::OpenBytes(bytes, "game.chd", error);
    if (!image) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    std::vector<std::uint8_t> frame(2352);
    const std::uint64_t step = std::max<std::uint64_t>(1, image->FrameCount() / 50);
    for (std::uint64_t f = 0; f < image->FrameCount(); f += step) image->ReadFrame(static_cast<std::uint32_t>(f), frame, cause);
  }
}

// Our own LZMA decoder against liblzma's: raw LZMA (lc 3, lp 0, pb 2) made by liblzma's encoder
// at several levels from the sample's files, noise and runs, decoded by both.
TEST_F(Chd, OwnLzmaDecoderAgreesWithLiblzma) {
  std::vector<std::vector<std::uint8_t>> inputs;
  const auto iso = ReadBytes(images->iso);
  for (std::size_t at = 0; at + 19584 <= iso.size(); at += 19584 * 37) inputs.emplace_back(iso.begin() + at, iso.begin() + at + 19584);
  inputs.push_back(NoiseBytes(19584, 5));
  inputs.push_back(std::vector<std::uint8_t>(19584, 0));
  std::vector<std::uint8_t> mixed = NoiseBytes(3000, 6);
  for (int i = 0; i < 40; ++i) mixed.insert(mixed.end(), mixed.begin() + i * 17, mixed.begin() + i * 17 + 200 + i);
  inputs.push_back(mixed);
  inputs.push_back({42});
  for (std::uint32_t preset : {0u, 6u, 9u | LZMA_PRESET_EXTREME}) {
    for (const auto& input : inputs) {
      lzma_options_lzma options;
      ASSERT_FALSE(lzma_lzma_preset(&options, preset));
      options.lc = 3;
      options.lp = 0;
      options.pb = 2;
      options.dict_size = host::chd::LzmaDictionary(static_cast<std::uint32_t>(input.size()));
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      std::vector<std::uint8_t> packed(input.size() * 2 + 1024);
      std::size_t packed_size = 0;
      ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, input.data(), input.size(), packed.data(), &packed_size, packed.size()),
                LZMA_OK);
      packed.resize(packed_size);
      std::vector<std::uint8_t> own(input.size()), library(input.size());
      EXPECT_TRUE(host::chd::LzmaDecodeOwn(packed, own, options.dict_size));
      EXPECT_TRUE(host::chd::LzmaDecodeLibrary(packed, library, options.dict_size));
      EXPECT_TRUE(own == input);
      EXPECT_TRUE(library == input);
      // Cut short or damaged, our decoder refuses or makes other bytes, never reads or writes
      // outside its buffers.
      auto cut = packed;
      cut.resize(cut.size() / 2);
      host::chd::LzmaDecodeOwn(cut, own, options.dict_size);
      for (std::size_t i = 5; i < packed.size(); i += 97) {
        auto bad = packed;
        bad[i] ^= 0x40;
        host::chd::LzmaDecodeOwn(bad, own, options.dict_size);
      }
    }
  }
}

// Bits written from the most significant down, as a CHD's map holds them.
class BitWriter {
 public:
  void Put(std::uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t used_ = 0;
};

// chdman 0.251 writes no Zstandard, so a CHD of our own making: `sectors` (2048 bytes each) as
// one MODE1 track of hunks of 8 frames, each hunk cdzs (no parity taken out: the sectors are
// not raw), with the header, map and metadata laid out as chdman lays them out. The map gives
// the first hunk `first_extra` more compressed bytes than it has. What it holds fixed, which
// chdman's CHDs above vary: one codec in the header, every hunk compressed (none repeated or
// stored), no parity taken out, map fields of 16 bits.
// With `per_hunk` frames a hunk in place of 8, and `second_track` an empty audio track after the
// first.
std::vector<std::uint8_t> MakeZstdChd(const std::vector<std::uint8_t>& sectors, std::size_t first_extra = 0,
                                      std::size_t per_hunk = 8, bool second_track = false) {
  const std::size_t frames = sectors.size() / 2048, hunks = (frames + per_hunk - 1) / per_hunk,
                    hunk_bytes = per_hunk * 2448;
  std::vector<std::uint8_t> file(124, 0);
  std::memcpy(file.data(), "MComprHD", 8);
  SetBe(file, 8, 4, 124);
  SetBe(file, 12, 4, 5);
  SetBe(file, 16, 4, host::chd::kCodecCdZstd);
  SetBe(file, 32, 8, hunks * hunk_bytes);
  SetBe(file, 56, 4, hunk_bytes);
  SetBe(file, 60, 4, 2448);
  std::vector<std::uint8_t> entries;
  std::vector<std::pair<std::size_t, std::uint16_t>> lengths;
  std::size_t cursor = file.size();
  for (std::size_t h = 0; h < hunks; ++h) {
    std::vector<std::uint8_t> hunk(hunk_bytes, 0), data, subcode(per_hunk * 96, 0);
    for (std::size_t f = 0; f < per_hunk && h * per_hunk + f < frames; ++f)
      std::memcpy(&hunk[f * 2448], &sectors[(h * per_hunk + f) * 2048], 2048);
    for (std::size_t f = 0; f < per_hunk; ++f)
      data.insert(data.end(), hunk.begin() + f * 2448, hunk.begin() + f * 2448 + 2352);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(data.size())), packed_subcode(ZSTD_compressBound(subcode.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 5));
    packed_subcode.resize(ZSTD_compress(packed_subcode.data(), packed_subcode.size(), subcode.data(), subcode.size(), 3));
    std::vector<std::uint8_t> block = {0, static_cast<std::uint8_t>(packed.size() >> 8), static_cast<std::uint8_t>(packed.size())};
    block.insert(block.end(), packed.begin(), packed.end());
    block.insert(block.end(), packed_subcode.begin(), packed_subcode.end());
    const std::uint16_t crc = host::chd::Crc16(hunk);
    // Where the map puts the hunk: after the hunks before it, by their lengths in the map.
    const std::size_t offset = cursor;
    file.insert(file.end(), block.begin(), block.end());
    const std::size_t length = block.size() + (h == 0 ? first_extra : 0);
    cursor += length;
    lengths.emplace_back(length, crc);
    std::uint8_t e[12] = {0};
    e[1] = static_cast<std::uint8_t>(length >> 16), e[2] = static_cast<std::uint8_t>(length >> 8);
    e[3] = static_cast<std::uint8_t>(length);
    for (int b = 0; b < 6; ++b) e[4 + b] = static_cast<std::uint8_t>(offset >> (8 * (5 - b)));
    e[10] = static_cast<std::uint8_t>(crc >> 8), e[11] = static_cast<std::uint8_t>(crc);
    entries.insert(entries.end(), e, e + 12);
  }
  const std::string track = "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
                            " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
  const std::size_t meta = file.size();
  file.resize(meta + 16);
  SetBe(file, meta, 4, host::chd::Tag('C', 'H', 'T', '2'));
  file[meta + 4] = 1;
  SetBe(file, meta + 5, 3, track.size() + 1);
  file.insert(file.end(), track.begin(), track.end());
  file.push_back(0);
  SetBe(file, 48, 8, meta);
  if (second_track) {
    const std::string audio = "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    const std::size_t next = file.size();
    SetBe(file, meta + 8, 8, next);
    file.resize(next + 16);
    SetBe(file, next, 4, host::chd::Tag('C', 'H', 'T', '2'));
    SetBe(file, next + 5, 3, audio.size());
    file.insert(file.end(), audio.begin(), audio.end());
  }
  // The map: a code table where only kind 0 has a code (of one bit: "1 1" escapes a length of
  // 1), that code once a hunk, then each hunk's length and CRC.
  BitWriter bits;
  bits.Put(1, 4);
  bits.Put(1, 4);
  for (int i = 1; i < 16; ++i) bits.Put(0, 4);
  for (std::size_t h = 0; h < hunks; ++h) bits.Put(0, 1);
  for (const auto& [length, crc] : lengths) {
    bits.Put(length, 16);
    bits.Put(crc, 16);
  }
  const std::size_t map = file.size();
  file.resize(map + 16);
  SetBe(file, map, 4, bits.bytes.size());
  SetBe(file, map + 4, 6, 124);
  SetBe(file, map + 10, 2, host::chd::Crc16(entries));
  file[map + 12] = 16;
  file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
  SetBe(file, 40, 8, map);
  return file;
}

// Zstandard hunks (cdzs), read where the build has libzstd and refused in one line where not.
TEST_F(Chd, ZstandardHunks) {
  const auto iso = ReadBytes(images->iso);
  const auto chd = MakeZstdChd(iso);
  std::string error, cause;
  const auto source = host::OpenChdDataTrackBytes(chd, "zstd.chd", error);
  ASSERT_TRUE(source) << error;
  std::vector<std::uint8_t> all(iso.size());
  const bool read = source->Read(0, all, cause);
  if (MIROTEL_CHD_ZSTD) {
    ASSERT_TRUE(read) << cause;
    EXPECT_TRUE(all == iso);
    auto damaged = chd;
    damaged[124 + 3 + 1] ^= 0x21;  // the sector data's frame magic
    const auto bad = host::OpenChdDataTrackBytes(damaged, "zstd.chd", error);
    ASSERT_TRUE(bad) << error;
    EXPECT_FALSE(bad->Read(0, std::span(all).first(2048), cause));
    EXPECT_EQ(cause.rfind("hunk 0 does not decompress (cdzs: ", 0), 0u) << cause;
  } else {
    EXPECT_FALSE(read);
    EXPECT_EQ(cause, "hunk 0 is compressed with cdzs, which this build does not read");
  }
  // Hunks of 3 frames, so that the CHD's 6279 frames are no multiple of 4: the first track's
  // 6277 frames, padded to 6280, end past them, and a track after it is refused.
  const std::vector<std::uint8_t> part(iso.begin(), iso.begin() + 6277 * 2048);
  EXPECT_TRUE(host::OpenChdDataTrackBytes(MakeZstdChd(part, 0, 3), "zstd.chd", error)) << error;
  EXPECT_FALSE(host::OpenChdDataTrackBytes(MakeZstdChd(part, 0, 3, true), "zstd.chd", error));
  EXPECT_EQ(error, "zstd.chd (CHD v5): damaged metadata (track 2 of 0 frames from frame 6280 runs past the 6279 "
                   "frames the CHD holds)");
  // A map that makes a hunk longer than it decompresses to.
  EXPECT_FALSE(host::OpenChdDataTrackBytes(MakeZstdChd(iso, 8 * 2448), "zstd.chd", error));
  EXPECT_NE(error.find("zstd.chd (CHD v5): the map does not decompress (hunk 0 of "), std::string::npos) << error;
  EXPECT_NE(error.find(" compressed bytes, more than it holds)"), std::string::npos) << error;
}

// FLAC frames as libFLAC's encoder writes them, of 16-bit stereo at each compression level in
// blocks of 2352 samples (chdman's), with the stream's header taken off: the bytes of the
// frames and the samples big-endian, as the cdfl codec holds them.
struct FlacSample {
  std::vector<std::uint8_t> frames, samples;
};
FlacSample EncodeFlac(const std::vector<std::int32_t>& interleaved, unsigned level) {
  FlacSample result;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, 44100);
  FLAC__stream_encoder_set_compression_level(encoder, level);
  FLAC__stream_encoder_set_blocksize(encoder, 2352);
  std::vector<std::uint8_t> stream;
  const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], std::size_t bytes, std::uint32_t, std::uint32_t,
                        void* data) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(data);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, &stream),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), static_cast<std::uint32_t>(interleaved.size() / 2)));
  FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  // "fLaC", then metadata blocks up to the one marked last.
  std::size_t at = 4;
  while (at + 4 <= stream.size()) {
    const bool last = (stream[at] & 0x80) != 0;
    at += 4 + ((std::size_t(stream[at + 1]) << 16) | (std::size_t(stream[at + 2]) << 8) | stream[at + 3]);
    if (last) break;
  }
  result.frames.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
  for (std::int32_t sample : interleaved) {
    result.samples.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    result.samples.push_back(static_cast<std::uint8_t>(sample));
  }
  return result;
}

// Our own FLAC decoder against libFLAC's, on frames libFLAC's encoder made at every level from
// noise, a tone, silence, the same on both channels and a mix, followed by other bytes (as the
// subcode follows in a hunk): both decode the samples and find where the frames end.
TEST(ChdFlac, OwnFlacDecoderAgreesWithLibflac) {
  const std::size_t samples = 8 * 588;  // chdman's hunk of 8 frames
  std::mt19937 random(7);
  std::map<std::string, std::vector<std::int32_t>> sources;
  for (const char* name : {"noise", "tone", "silence", "same", "mix", "loud"}) {
    std::vector<std::int32_t> s(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
      const std::string n = name;
      std::int32_t l = 0, r = 0;
      if (n == "noise") l = static_cast<std::int16_t>(random()), r = static_cast<std::int16_t>(random());
      if (n == "tone") l = static_cast<std::int32_t>(12000 * std::sin(i * 0.031)), r = static_cast<std::int32_t>(9000 * std::sin(i * 0.017));
      if (n == "same") l = r = static_cast<std::int32_t>(20000 * std::sin(i * 0.002)) + static_cast<std::int32_t>(random() % 64);
      if (n == "mix") l = i < samples / 2 ? 0 : static_cast<std::int16_t>(random() & 0xFF00), r = (i / 100) % 2 ? 32767 : -32768;
      if (n == "loud") l = (i % 2) ? 32767 : -32768, r = -l - 1;
      s[2 * i] = l;
      s[2 * i + 1] = r;
    }
    sources[name] = s;
  }
  for (const auto& [name, source] : sources) {
    for (unsigned level = 0; level <= 8; ++level) {
      SCOPED_TRACE(name + " at level " + std::to_string(level));
      FlacSample flac = EncodeFlac(source, level);
      const std::size_t frames = flac.frames.size();
      flac.frames.insert(flac.frames.end(), {0x63, 0x60, 0x18, 0x05, 0xA3, 0x60});
      std::vector<std::uint8_t> own(flac.samples.size()), library(flac.samples.size());
      std::size_t own_used = 0, library_used = 0;
      ASSERT_TRUE(host::chd::FlacDecodeOwn(flac.frames, own, own_used));
      ASSERT_TRUE(host::chd::FlacDecodeLibrary(flac.frames, library, library_used));
      EXPECT_TRUE(own == flac.samples);
      EXPECT_TRUE(library == flac.samples);
      EXPECT_EQ(own_used, frames);
      EXPECT_EQ(library_used, frames);
      // Damaged, ours refuses or makes other samples, never reads or writes outside its buffers.
      for (std::size_t i = 0; i < frames; i += 53) {
        auto bad = flac.frames;
        bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        host::chd::FlacDecodeOwn(bad, own, own_used);
      }
      host::chd::FlacDecodeOwn(std::span(flac.frames).first(frames / 2), own, own_used);
    }
  }
}

}  // namespace
}  // namespace mirotel::test
