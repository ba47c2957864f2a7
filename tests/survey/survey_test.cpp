// SPDX-License-Identifier: GPL-3.0-or-later
// The survey on games whose true positions the test knows: the sample game, games rebuilt from
// it with other layouts (headers, gaps of noise, streams without padding), games with one
// picture's data zeroed, and games of noise. A value the survey calls measured must be the
// true one, and pictures decoded with the measured values must be the generator's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "codec/run_length.h"
#include "source/game_source.h"
#include "host/positions.h"
#include "sample/layout.h"
#include "sample/sample.h"
#include "survey/checks.h"
#include "survey/survey.h"
#include "survey/trace.h"
#include "tests/survey/memory_source.h"

namespace mirotel::survey {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

using testing_survey::MemorySource;

const sample::Sample& DefaultSample() {
  static const sample::Sample s = [] {
    sample::Sample out;
    std::string error;
    if (!sample::BuildSample(out, error)) ADD_FAILURE() << error;
    return out;
  }();
  return s;
}

// The true value of every stand-in field, by entry index.
using Truth = std::map<int, std::map<std::string, std::uint32_t>>;

std::uint32_t NodeField(const TCatalogNode& n, const std::string& field) {
  if (field == "ImageOffset") return n.ImageOffset;
  if (field == "ImageSize") return n.ImageSize;
  if (field == "PaletteOffset") return n.PaletteOffset;
  if (field == "MapOffset") return n.Params.Tiled->MapOffset;
  if (field == "ImageSkip") return n.Bits().ReaderSlot() == 1 ? n.Params.Tiled->ImageSkip : n.Params.Direct->ImageSkip;
  ADD_FAILURE() << "unknown field " << field;
  return 0;
}

// The sample game's truth: the catalogue's own values.
Truth CatalogueTruth() {
  Truth t;
  for (const StandIn& s : StandIns()) {
    for (std::size_t k = 0; k < kStandInFieldCount; ++k) {
      if (!(s.Mask & (1u << k))) continue;
      const std::string name(kStandInFieldNames[k]);
      t[s.Index][name] = NodeField(*s.Entry, name);
    }
  }
  return t;
}

bool IsOpening(const EntryResult& e) { return e.Path.size() > 1 && e.Path[1] == "オープニング"; }

std::string Name(const EntryResult& e) {
  std::string n = std::to_string(e.Index);
  for (std::size_t i = 1; i < e.Path.size(); ++i) n += "/" + e.Path[i];
  return n;
}

std::map<std::string, std::uint32_t> FieldsOf(const EntryResult& e) {
  std::map<std::string, std::uint32_t> out;
  for (const Field& f : e.Fields) out[std::string(StandInFieldName(f.Name))] = f.Value;
  return out;
}

// The picture an entry decodes to with the surveyed values, by the codec alone (the readers'
// steps for the three kinds the survey measures that are not tiled).
std::optional<Bytes> DecodeWith(const Files& files, const EntryResult& e) {
  const TCatalogNode& n = *e.Node;
  if (n.Bits().ReaderSlot() == 1) {
    // 8x8 cells unpacked from the stream, laid out by the unpacked map's big-endian words.
    auto cells_file = files.find(n.ImageFile);
    auto map_file = files.find(n.Params.Tiled->MapFile);
    if (cells_file == files.end() || map_file == files.end()) return std::nullopt;
    const std::uint32_t offset = e.Value(kStandInImageOffset), size = e.Value(kStandInImageSize), map_at = e.Value(kStandInMapOffset);
    const std::size_t across = n.Width / 8, down = n.Height / 8;
    if (std::uint64_t{offset} + size > cells_file->second.size() ||
        map_at + 2 * across * down > map_file->second.size())
      return std::nullopt;
    Bytes cells(std::size_t{n.Width} * n.Height);
    codec::LzssExpand(cells, std::span<const std::uint8_t>(cells_file->second.data() + offset, size), 0);
    Bytes out(cells.size());
    for (std::size_t i = 0; i < down; ++i) {
      for (std::size_t j = 0; j < across; ++j) {
        const std::uint8_t* w = map_file->second.data() + map_at + 2 * (i * across + j);
        const std::size_t cell = (std::size_t{w[0]} << 8 | w[1]) >> 1;
        if (64 * (cell + 1) > cells.size()) return std::nullopt;
        for (std::size_t k = 0; k < 8; ++k)
          std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(64 * cell + 8 * k), 8,
                      out.begin() + static_cast<std::ptrdiff_t>((8 * i + k) * n.Width + 8 * j));
      }
    }
    return out;
  }
  auto it = files.find(n.ImageFile);
  if (it == files.end()) return std::nullopt;
  const Bytes& file = it->second;
  const std::uint32_t offset = e.Value(kStandInImageOffset), size = e.Value(kStandInImageSize);
  if (std::uint64_t{offset} + size > file.size()) return std::nullopt;
  const std::span<const std::uint8_t> stored(file.data() + offset, size);
  const std::size_t area = std::size_t{n.Width} * n.Height;
  Bytes out(area);
  if (n.Bits().RunLength()) {
    Bytes rows(area + 4096);
    codec::RunLengthExpand(rows, stored, n.Width);
    std::copy_n(rows.begin(), area, out.begin());
  } else if (n.Bits().ReaderSlot() == 2) {
    Bytes rows(std::size_t{n.Pitch} * n.Height);
    codec::LzssExpand(rows, stored, static_cast<std::int32_t>(n.Params.Direct->ImageSkip));
    for (std::size_t y = 0; y < n.Height; ++y)
      std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y * n.Pitch), n.Width, out.begin() + static_cast<std::ptrdiff_t>(y * n.Width));
  } else {
    codec::LzssExpand(out, stored, static_cast<std::int32_t>(e.Value(kStandInImageSkip)));
  }
  return out;
}

struct Outcome {
  SurveyResult Result;
  std::map<int, const EntryResult*> ByIndex;
};

Outcome SurveyOf(const Files& files, unsigned jobs = 2) {
  MemorySource source(files);
  Outcome o;
  o.Result = Survey(source, SurveyOptions{jobs});
  for (const EntryResult& e : o.Result.Entries) o.ByIndex[e.Index] = &e;
  return o;
}

// Every measured value is the true one (run-length sizes may differ where the split decodes
// the same picture, which the pixel comparison checks; so may the stored size of cells that
// a map names only in part), and pictures decoded with the measured values are the
// generator's. The entries in `unresolved` must be unresolved; others may be only where `may`
// allows, and then the true values must be among their candidates.
void Expect(const Outcome& o, const Truth& truth, const Files& files, const std::vector<sample::Reference>& references,
            const std::set<int>& unresolved, bool (*may)(const EntryResult&) = nullptr) {
  for (const EntryResult& e : o.Result.Entries) {
    SCOPED_TRACE(Name(e) + ": " + e.Evidence);
    const auto& want = truth.at(e.Index);
    if (unresolved.count(e.Index)) {
      EXPECT_EQ(e.State, Status::Unresolved);
      continue;
    }
    if (e.State == Status::Unresolved) {
      EXPECT_TRUE(may && may(e)) << "unresolved";
      const bool among = std::any_of(e.Candidates.begin(), e.Candidates.end(), [&](const Candidate& c) {
        return std::all_of(c.Fields.begin(), c.Fields.end(), [&](const Field& f) { return want.at(std::string(StandInFieldName(f.Name))) == f.Value; }) &&
               c.Fields.size() == want.size();
      });
      if (!e.Candidates.empty()) { EXPECT_TRUE(among) << "the true values are not among the candidates"; }
      continue;
    }
    const auto got = FieldsOf(e);
    for (const auto& [field, value] : want) {
      if (e.Node->Bits().RunLength()) continue;  // the pictures below decide
      if (IsOpening(e) && field == "ImageSize") continue;
      EXPECT_EQ(got.at(field), value) << field;
    }
    const std::optional<Bytes> pixels = DecodeWith(files, e);
    ASSERT_TRUE(pixels);
    const sample::Reference& ref = references.at(static_cast<std::size_t>(e.Index - 1));
    ASSERT_EQ(ref.Index, e.Index);
    EXPECT_TRUE(*pixels == ref.Pixels) << "the picture differs from the generator's";
  }
}

void ExpectExact(const Outcome& o, const Truth& truth, const Files& files, const std::set<int>& unresolved) {
  Expect(o, truth, files, DefaultSample().References, unresolved);
}

const EntryResult* Find(const Outcome& o, std::string_view folder, std::string_view caption) {
  for (const EntryResult& e : o.Result.Entries) {
    if (e.Path.back() == caption && e.Path.size() > 2 && (e.Path[e.Path.size() - 2] == folder)) return &e;
  }
  ADD_FAILURE() << "no surveyed entry " << folder << "/" << caption;
  return nullptr;
}

Bytes Noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

TEST(Survey, MeasuresTheSampleGameExactly) {
  const Files& files = DefaultSample().Files;
  const Outcome o = SurveyOf(files);
  EXPECT_EQ(o.Result.Entries.size(), StandIns().size());
  ExpectExact(o, CatalogueTruth(), files, {});
}

TEST(Survey, OneThreadAndManyAgree) {
  const Files& files = DefaultSample().Files;
  const Outcome one = SurveyOf(files, 1), many = SurveyOf(files, 8);
  ASSERT_EQ(one.Result.Entries.size(), many.Result.Entries.size());
  for (std::size_t i = 0; i < one.Result.Entries.size(); ++i) {
    EXPECT_EQ(FieldsOf(one.Result.Entries[i]), FieldsOf(many.Result.Entries[i]));
    EXPECT_EQ(one.Result.Entries[i].Evidence, many.Result.Entries[i].Evidence);
  }
}

// An entry's data packed anew, with nothing behind it: the decoded bytes that its reader
// needs (those in front of its skip included) from the stream the generator wrote.
Bytes TightStream(const Files& files, const TCatalogNode& n) {
  const Bytes& file = files.at(n.ImageFile);
  std::uint64_t need = std::uint64_t{n.Width} * n.Height + n.Params.Direct->ImageSkip;
  if (n.Bits().ReaderSlot() == 2) need = n.Params.Direct->ImageSkip + std::uint64_t{n.Pitch} * n.Height;
  Bytes data(need);
  codec::LzssExpand(data, std::span<const std::uint8_t>(file.data() + n.ImageOffset, n.ImageSize), 0);
  return codec::LzssPack(data);
}

void Put(Bytes& file, std::size_t at, const Bytes& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint32_t Up4(std::uint64_t v) { return static_cast<std::uint32_t>((v + 3) / 4 * 4); }

// Data-mode files laid out anew: a header of noise in front, noise between the streams, the
// streams without padding, bytes behind the last.
TEST(Survey, FindsDataModeStreamsBehindHeadersAndNoise) {
  Files files = DefaultSample().Files;
  Truth truth = CatalogueTruth();
  const Outcome base = SurveyOf(files);
  std::map<std::string, std::vector<const EntryResult*>> by_file;
  for (const EntryResult& e : base.Result.Entries) {
    if (e.Path[1] == "データモード" && std::string(e.Node->ImageFile) != "dtexbin") by_file[e.Node->ImageFile].push_back(&e);
  }
  ASSERT_EQ(by_file.size(), 5u);
  unsigned seed = 1;
  for (const auto& [name, entries] : by_file) {
    Bytes file = Noise(0x40 + seed * 0x13, seed);
    for (const EntryResult* e : entries) {
      const Bytes stream = TightStream(files, *e->Node);
      const std::uint32_t at = static_cast<std::uint32_t>(file.size());
      truth[e->Index] = {{"ImageOffset", at}, {"PaletteOffset", at}, {"ImageSize", static_cast<std::uint32_t>(stream.size())}};
      Put(file, at, stream);
      Put(file, file.size(), Noise(0x100 + 7 * seed, seed + 100));
      ++seed;
    }
    files[name] = std::move(file);
  }
  ExpectExact(SurveyOf(files), truth, files, {});
}

// A data-mode entry's decoded data, whole pitch rows, read at its place in `files`.
Bytes DataModeData(const Files& files, const TCatalogNode& n) {
  Bytes data(n.Params.Direct->ImageSkip + std::size_t{n.Pitch} * n.Height);
  const Bytes& file = files.at(n.ImageFile);
  codec::LzssExpand(data, std::span<const std::uint8_t>(file.data() + n.ImageOffset, n.ImageSize), 0);
  return data;
}

// The data-mode entries whose places are stated, by file, in catalogue order.
std::map<std::string, std::vector<const TCatalogNode*>> StatedDataModeStreams() {
  std::map<std::string, std::vector<const TCatalogNode*>> stated;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    const TCatalogNode& n = *step.Node;
    if (step.Index && n.ImageFile && std::string(n.ImageFile).rfind("dt", 0) == 0 && !FindStandIn(step.Index))
      stated[n.ImageFile].push_back(&n);
  });
  return stated;
}

// Data-mode streams that end where their last row's width is out, the bytes of that row behind
// its width (which no reader reads) never packed; the stated streams too, each brought to its
// stated size by zeros behind its data, or the stated streams as they are, with the whole last
// row. Either way every stream ends at one of the two lengths its data may have, behind which
// noise lies, and is measured by that end.
struct ShortLastRowCase {
  const char* Name;
  bool StatedShort;  // the stated streams too end at the last row's width
  bool ZeroGaps;     // zeros between and behind the streams, else noise
};
class DataModeShortLastRow : public testing::TestWithParam<ShortLastRowCase> {};

TEST_P(DataModeShortLastRow, EveryStreamEndsAtItsData) {
  const bool stated_short = GetParam().StatedShort;
  Files files = DefaultSample().Files;
  Truth truth = CatalogueTruth();
  const Outcome base = SurveyOf(files);
  // An entry's data up to the end of its last row's width, packed tight.
  const auto short_stream = [&](const TCatalogNode& n) {
    const std::size_t need = n.Params.Direct->ImageSkip + std::size_t{n.Pitch} * (n.Height - 1u) + n.Width;
    Bytes data = DataModeData(files, n);
    data.resize(need);
    return codec::LzssPack(data);
  };
  std::map<std::string, std::vector<const EntryResult*>> by_file;
  for (const EntryResult& e : base.Result.Entries) {
    if (e.Path[1] == "データモード") by_file[e.Node->ImageFile].push_back(&e);
  }
  std::map<std::string, std::vector<const TCatalogNode*>> stated = StatedDataModeStreams();
  ASSERT_EQ(stated["dtexbin"].size(), 3u);
  Files changed = files;
  unsigned seed = 3;
  for (const auto& [name, entries] : by_file) {
    // The stated streams at their places, each its short stream and zeros up to its stated size.
    Bytes file = name == "dtexbin" ? files.at(name) : Noise(0x30 + seed * 0x11, seed);
    std::uint64_t at = file.size();
    for (const TCatalogNode* n : stated[name]) {
      if (!stated_short) {
        if (n == stated[name][1]) at = std::uint64_t{n->ImageOffset} + n->ImageSize;
        continue;
      }
      const Bytes stream = short_stream(*n);
      ASSERT_LE(stream.size(), n->ImageSize);
      Bytes padded = stream;
      padded.resize(n->ImageSize, 0);
      Put(file, n->ImageOffset, padded);
      if (n == stated[name][1]) at = std::uint64_t{n->ImageOffset} + n->ImageSize;  // the stand-ins lie behind the second
    }
    if (name == "dtexbin") {
      // What lay between the second stated stream and the last, noise now.
      const std::uint64_t last = stated[name][2]->ImageOffset;
      Put(file, at, Noise(last - at, 99));
    }
    // The bytes between: noise, or zeros, which as references of three bytes each never bring
    // a short stream's data out to the whole last row (whose rest is not a multiple of three).
    const bool zeros = GetParam().ZeroGaps;
    for (const EntryResult* e : entries) {
      const Bytes stream = short_stream(*e->Node);
      if (zeros) Put(file, at, Bytes(0x40 + 3 * seed, 0));
      at += 0x40 + 3 * seed;
      truth[e->Index] = {{"ImageOffset", static_cast<std::uint32_t>(at)}, {"PaletteOffset", static_cast<std::uint32_t>(at)},
                         {"ImageSize", static_cast<std::uint32_t>(stream.size())}};
      Put(file, at, stream);
      at += stream.size();
      ++seed;
    }
    if (name == "dtexbin") {
      ASSERT_LT(at + 0x40, stated[name][2]->ImageOffset);
      if (zeros) Put(file, at, Bytes(0x40, 0));
    } else {
      Put(file, file.size(), zeros ? Bytes(0x100, 0) : Noise(0x100, seed));
    }
    changed[name] = std::move(file);
  }
  ExpectExact(SurveyOf(changed), truth, changed, {});
}

const ShortLastRowCase kShortLastRowCases[] = {
    {"StatedStreamsShortToo", true, false},
    {"StatedStreamsWithTheWholeLastRow", false, true},
};
INSTANTIATE_TEST_SUITE_P(Survey, DataModeShortLastRow, testing::ValuesIn(kShortLastRowCases),
                         [](const testing::TestParamInfo<ShortLastRowCase>& i) { return std::string(i.param.Name); });

// The data-mode entries with stand-ins, by file, in catalogue order.
struct StandInEntry {
  int Index;
  const TCatalogNode* Node;
};
std::map<std::string, std::vector<StandInEntry>> DataModeStandIns() {
  std::map<std::string, std::vector<StandInEntry>> out;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    const TCatalogNode& n = *step.Node;
    if (step.Index && n.ImageFile && std::string(n.ImageFile).rfind("dt", 0) == 0 && FindStandIn(step.Index))
      out[n.ImageFile].push_back({step.Index, &n});
  });
  return out;
}

// `data` packed by a packer that has its streams read the cleared window: its first 20 bytes
// made zeros (a data-mode head, which may hold any bytes), six references of three bytes to
// window places far from any the stream writes first, two literal zeros, then the rest packed
// as LzssPack packs it, each reference moved by the 20 bytes in front.
Bytes ReadingTheClearedWindow(Bytes data) {
  constexpr std::size_t kHead = 20;
  std::fill_n(data.begin(), kHead, 0);
  Bytes stream = {0xC0};  // six references, two literals
  for (unsigned k = 0; k < 6; ++k) {
    const unsigned at = 0x100 + 0x200 * k;
    stream.insert(stream.end(), {static_cast<std::uint8_t>(at & 0xFF), static_cast<std::uint8_t>((at >> 8) << 4)});
  }
  stream.insert(stream.end(), {0, 0});
  const Bytes rest = codec::LzssPack(std::span<const std::uint8_t>(data).subspan(kHead));
  std::size_t in = 0;
  unsigned flags = 0;
  while (in < rest.size()) {
    if ((flags & 0xFF00u) == 0) {
      flags = rest[in] | 0xFF00u;
      stream.push_back(rest[in++]);
      continue;
    }
    if (flags & 1u) {
      stream.push_back(rest[in++]);
    } else if (in + 2 <= rest.size()) {
      const unsigned at = (rest[in] | (rest[in + 1] >> 4) << 8) + kHead;
      stream.push_back(static_cast<std::uint8_t>(at & 0xFF));
      stream.push_back(static_cast<std::uint8_t>(((at >> 8) & 0x0F) << 4 | (rest[in + 1] & 0x0F)));
      in += 2;
    } else {
      stream.push_back(rest[in++]);
    }
    flags >>= 1;
  }
  return stream;
}

// Data-mode streams, the stated ones too, that read the cleared window as their packer has them
// do: the stated streams show it, and a search takes as many such reads. Every stream is
// found behind noise and measured.
TEST(Survey, DataModeStreamsThatReadTheClearedWindow) {
  Files files = DefaultSample().Files;
  Truth truth = CatalogueTruth();
  const std::map<std::string, std::vector<StandInEntry>> by_file = DataModeStandIns();
  std::map<std::string, std::vector<const TCatalogNode*>> stated = StatedDataModeStreams();
  ASSERT_EQ(stated["dtexbin"].size(), 3u);
  Files changed = files;
  unsigned seed = 5;
  for (const auto& [name, entries] : by_file) {
    Bytes file = name == "dtexbin" ? files.at(name) : Noise(0x50 + seed * 0x17, seed);
    std::uint64_t at = file.size();
    for (const TCatalogNode* n : stated[name]) {
      Bytes stream = ReadingTheClearedWindow(DataModeData(files, *n));
      ASSERT_LE(stream.size(), n->ImageSize);
      stream.resize(n->ImageSize, 0);
      Put(file, n->ImageOffset, stream);
      if (n == stated[name][1]) at = std::uint64_t{n->ImageOffset} + n->ImageSize;
    }
    if (name == "dtexbin") Put(file, at, Noise(stated[name][2]->ImageOffset - at, 98));
    for (const StandInEntry& e : entries) {
      const Bytes stream = ReadingTheClearedWindow(DataModeData(files, *e.Node));
      {
        LzssTrace trace;
        trace.Run(stream, ~std::size_t{0});
        ASSERT_EQ(trace.UnwrittenReads(), 6u);
        ASSERT_EQ(trace.Decoded().size(), DataModeData(files, *e.Node).size());
      }
      at += 0x30 + 5 * seed;
      truth[e.Index] = {{"ImageOffset", static_cast<std::uint32_t>(at)}, {"PaletteOffset", static_cast<std::uint32_t>(at)},
                         {"ImageSize", static_cast<std::uint32_t>(stream.size())}};
      Put(file, at, stream);
      at += stream.size();
      ++seed;
    }
    if (name == "dtexbin") ASSERT_LT(at, stated[name][2]->ImageOffset);
    else Put(file, file.size(), Noise(0x80, seed));
    changed[name] = std::move(file);
  }
  ExpectExact(SurveyOf(changed), truth, changed, {});
}

// Data-mode pictures of fine grain, whose neighbouring pixels agree far less than a drawn
// picture's: noise, or noise in pairs of two pixels. Each file's streams lie behind a head of
// noise with gaps of noise, one of them with such a picture, the last row whole or cut at its
// width, whatever the stated streams show. The rules alone (the palette read, the data's
// length ending at an item) find the stream, and it is measured, the others too.
struct FineGrainCase {
  const char* Name;
  const char* File;
  std::size_t Which;   // the entry of the file whose picture is made of grain
  unsigned Grain;      // pixels of one value side by side
  bool ShortLastRow;   // its stream ends where the last row's width is out
};
class DataModeFineGrain : public testing::TestWithParam<FineGrainCase> {};

TEST_P(DataModeFineGrain, IsMeasuredByTheRules) {
  const FineGrainCase& c = GetParam();
  Files files = DefaultSample().Files;
  Truth truth = CatalogueTruth();
  const std::vector<StandInEntry> entries = DataModeStandIns().at(c.File);
  ASSERT_GT(entries.size(), c.Which);
  std::mt19937 random(7);
  Bytes file = Noise(0x95, 11);
  Bytes grain_rows;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const TCatalogNode& n = *entries[k].Node;
    const std::size_t rows_at = n.Params.Direct->ImageSkip;
    Bytes data(rows_at + std::size_t{n.Pitch} * n.Height);
    const Bytes& old = files.at(n.ImageFile);
    codec::LzssExpand(data, std::span<const std::uint8_t>(old.data() + n.ImageOffset, n.ImageSize), 0);
    Bytes stream = TightStream(files, n);
    if (k == c.Which) {
      for (std::size_t y = 0; y < n.Height; ++y) {
        for (std::size_t x = 0; x < n.Pitch; ++x) {
          std::uint8_t* const b = &data[rows_at + y * n.Pitch + x];
          *b = x >= n.Width ? 0 : x % c.Grain ? b[-1] : static_cast<std::uint8_t>(random());
        }
      }
      if (c.ShortLastRow) data.resize(rows_at + std::size_t{n.Pitch} * (n.Height - 1u) + n.Width);
      stream = codec::LzssPack(data);
      const PictureCheck rows = CheckPicture(std::span<const std::uint8_t>(data).subspan(rows_at), n.Width, n.Height, n.Pitch);
      ASSERT_FALSE(rows.Passed) << "the grain looks like a picture: " << rows.Text();
      grain_rows = data;
    }
    const std::uint32_t at = static_cast<std::uint32_t>(file.size());
    truth[entries[k].Index] = {{"ImageOffset", at}, {"PaletteOffset", at}, {"ImageSize", static_cast<std::uint32_t>(stream.size())}};
    Put(file, at, stream);
    Put(file, file.size(), Noise(0x61 + 0x10 * k, static_cast<unsigned>(20 + k)));
  }
  files[c.File] = std::move(file);
  const Outcome o = SurveyOf(files);
  for (const StandInEntry& e : entries) {
    const EntryResult& got = *o.ByIndex.at(e.Index);
    SCOPED_TRACE(Name(got) + ": " + got.Evidence);
    ASSERT_EQ(got.State, Status::Measured);
    for (const auto& [field, value] : truth.at(e.Index)) EXPECT_EQ(FieldsOf(got).at(field), value) << field;
  }
  // The grain's rows as measured are the ones made.
  const EntryResult& grain = *o.ByIndex.at(entries[c.Which].Index);
  const TCatalogNode& n = *grain.Node;
  const Bytes& f = files.at(c.File);
  Bytes rows(grain_rows.size() + 8192);
  codec::LzssExpand(rows, std::span<const std::uint8_t>(f.data() + grain.Value(kStandInImageOffset), grain.Value(kStandInImageSize)), 0);
  for (std::size_t y = 0; y < n.Height; ++y) {
    const std::size_t row = n.Params.Direct->ImageSkip + y * n.Pitch;
    EXPECT_TRUE(std::equal(grain_rows.begin() + static_cast<std::ptrdiff_t>(row), grain_rows.begin() + static_cast<std::ptrdiff_t>(row + n.Width),
                           rows.begin() + static_cast<std::ptrdiff_t>(row)))
        << "row " << y;
  }
}

const FineGrainCase kFineGrainCases[] = {
    {"NoiseSecondOfTwo", "dtpabin", 1, 1, false},
    {"NoiseSecondOfTwoCutAtTheWidth", "dtfzbin", 1, 1, true},
    {"PairsInTheMiddleOfThree", "dtmkbin", 1, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Survey, DataModeFineGrain, testing::ValuesIn(kFineGrainCases),
                         [](const testing::TestParamInfo<FineGrainCase>& i) { return std::string(i.param.Name); });

// Loading screens whose stream is not padded: the palette lies right behind it by the rule,
// and the file goes on behind the palette.
TEST(Survey, LoadingScreenWithoutPaddingAndBytesBehindThePalette) {
  Files files = DefaultSample().Files;
  Truth truth = CatalogueTruth();
  const Outcome base = SurveyOf(files);
  int changed = 0;
  for (const EntryResult& e : base.Result.Entries) {
    if (e.Path[1] != "ロード画面" || changed >= 3) continue;
    const TCatalogNode& n = *e.Node;
    const Bytes& old = files.at(n.ImageFile);
    const Bytes stream = TightStream(files, n);
    Bytes file(old.begin(), old.begin() + 0x14);
    Put(file, 0x14, stream);
    Put(file, file.size(), Noise(Up4(file.size()) - file.size() + 4, 7 + changed));
    const std::uint32_t palette = static_cast<std::uint32_t>(file.size());
    EXPECT_EQ(palette, 0x14 + Up4(stream.size()) + 4);
    Put(file, palette, Bytes(old.begin() + n.PaletteOffset, old.begin() + n.PaletteOffset + 512));
    Put(file, file.size(), changed == 0 ? Bytes(300, 0) : Noise(300, 9 + changed));
    truth[e.Index] = {{"ImageSize", static_cast<std::uint32_t>(stream.size())}, {"PaletteOffset", palette}};
    files[n.ImageFile] = std::move(file);
    ++changed;
  }
  ExpectExact(SurveyOf(files), truth, files, {});
}

// Text records packed as a stream of their own, then noise, `n` bytes in all.
Bytes PackedRecords(std::size_t n, unsigned seed) {
  std::string text;
  for (unsigned i = 0; text.size() < 600; ++i) text += "MSG " + std::to_string(seed * 7 + i * 13) + "\n";
  Bytes b = codec::LzssPack(Bytes(text.begin(), text.end()));
  const Bytes rest = Noise(n > b.size() ? n - b.size() : 0, seed);
  b.insert(b.end(), rest.begin(), rest.end());
  b.resize(n);
  return b;
}

Bytes Zeros(std::size_t n, unsigned) { return Bytes(n, 0); }
Bytes Ones(std::size_t n, unsigned) { return Bytes(n, 0xFF); }
// A few bytes of noise, then 0xFF up to the end: more than the rounding lies between the last
// stream's end and the filler, so the end in front of the filler may be the noise's, and the
// last picture (and the one in front, whose end its stream's place chose) may stay open.
Bytes NoiseThenOnes(std::size_t n, unsigned seed) {
  Bytes b = Noise(std::min<std::size_t>(n, 11), seed);
  b.resize(n, 0xFF);
  return b;
}
bool LastTwoCostumes(const EntryResult& e) {
  return e.Path.size() > 3 && e.Path[2] == "ｱﾚﾝｼﾞﾓｰﾄﾞ" && (e.Path[3] == "某鬼娘" || e.Path[3] == "ﾒｲﾄﾞ服");
}

// A chain of "モモコボンバー" pictures without padding: each stream ends where the rule puts
// the next one, with noise in the gaps. Behind the last, noise, zeros (which decode on as
// the picture's background), 0xFF up to the palette (which decode as literals of one value, no
// padding of the stream's, as they run into the palette), a few bytes of noise before those,
// or a packed stream of other data (which decodes on as copies of the picture's bytes): it ends
// where its rows do and what lies behind is no stream's going on.
// Each case is a test of its own (they run side by side).
struct ChainCase {
  const char* Name;
  Bytes (*Behind)(std::size_t, unsigned);
  bool (*May)(const EntryResult&) = nullptr;  // entries that may stay unresolved, the true values offered if any
};
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.Name; }

class ChainWithoutPadding : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainWithoutPadding, EachStreamEndsWhereTheRulePutsTheNext) {
  const ChainCase& c = GetParam();
  Files files = DefaultSample().Files;
  Truth truth = CatalogueTruth();
  const Outcome base = SurveyOf(files);
  std::vector<const EntryResult*> chain;
  for (const EntryResult& e : base.Result.Entries) {
    if (e.Path.size() > 2 && e.Path[1] == "モモコボンバー" && e.Path[2] == "ｱﾚﾝｼﾞﾓｰﾄﾞ") chain.push_back(&e);
  }
  ASSERT_EQ(chain.size(), 12u);
  const Bytes& old = files.at("momob2.chr");
  Bytes file(old.begin(), old.begin() + 0x58);
  std::uint32_t at = 0x58;
  unsigned seed = 40;
  for (const EntryResult* e : chain) {
    const Bytes stream = TightStream(files, *e->Node);
    Put(file, at, stream);
    auto& t = truth[e->Index];
    if (t.count("ImageOffset")) t["ImageOffset"] = at;
    t["ImageSize"] = static_cast<std::uint32_t>(stream.size());
    at = at + Up4(stream.size()) + 4;
    Put(file, file.size(), Noise(at - file.size(), seed++));
  }
  const std::uint32_t palette = chain.front()->Node->PaletteOffset;
  ASSERT_LT(at, palette);
  const std::size_t behind = palette - file.size();
  Put(file, file.size(), c.Behind(behind, seed));
  Put(file, palette, Bytes(old.begin() + palette, old.end()));
  files["momob2.chr"] = std::move(file);
  const Outcome o = SurveyOf(files);
  Expect(o, truth, files, DefaultSample().References, {}, c.May);
}
INSTANTIATE_TEST_SUITE_P(Survey, ChainWithoutPadding,
                         testing::Values(ChainCase{"NoiseBehindTheLast", Noise}, ChainCase{"ZerosBehindTheLast", Zeros},
                                         ChainCase{"OnesUpToThePalette", Ones}, ChainCase{"NoiseThenOnes", NoiseThenOnes, LastTwoCostumes},
                                         ChainCase{"APackedStreamBehindTheLast", PackedRecords}),
                         [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.Name); });

Truth LayoutTruth(const sample::LayoutSample& layout) {
  Truth truth;
  for (const host::PositionRecord& r : layout.Truth.Entries) {
    for (const host::PositionField& f : r.Fields) truth[r.Index][std::string(StandInFieldName(f.Name))] = f.Value;
  }
  return truth;
}

sample::LayoutSample BuildLayout(std::uint64_t seed, sample::LayoutVariety variety) {
  sample::LayoutSample layout;
  std::string error;
  EXPECT_TRUE(sample::BuildLayoutSample(seed, layout, error, variety)) << error;
  return layout;
}

// Loading screens whose pictures are grainy, as photographs and dithered pictures are: fewer
// than half of their pixels equal the one above or to the left. Their streams end at their
// data, as the stated ones do (in this layout), so the rule measures them: a picture need only
// agree about as often as this game's stated ones do, not as often as drawn pictures do.
TEST(Survey, GrainyLoadingScreensAreMeasuredByTheRule) {
  const sample::LayoutSample layout = BuildLayout(5, sample::LayoutVariety::Everything);
  Files files = layout.Game.Files;
  Truth truth = LayoutTruth(layout);
  const Outcome base = SurveyOf(files);
  std::set<int> grainy;
  for (const EntryResult& e : base.Result.Entries) {
    if (e.Path[1] != "ロード画面" || grainy.size() >= 2 || e.Path[3] == "stage1") continue;
    const TCatalogNode& n = *e.Node;
    const Bytes& old = files.at(n.ImageFile);
    const std::size_t skip = n.Params.Direct->ImageSkip, area = std::size_t{n.Width} * n.Height;
    Bytes data(skip + area);
    // This layout's places, not the catalogue's stand-ins (which may lie past its file).
    const auto& placed = truth.at(e.Index);
    auto value = [&](const char* name, std::uint32_t stand_in) {
      const auto it = placed.find(name);
      return it == placed.end() ? stand_in : it->second;
    };
    const std::uint32_t image_size = value("ImageSize", n.ImageSize), palette_at = value("PaletteOffset", n.PaletteOffset);
    ASSERT_LE(std::uint64_t{n.ImageOffset} + image_size, old.size());
    ASSERT_LE(std::uint64_t{palette_at} + 512, old.size());
    codec::LzssExpand(data, std::span<const std::uint8_t>(old.data() + n.ImageOffset, image_size), 0);
    std::mt19937 random(77 + static_cast<unsigned>(grainy.size()));
    for (std::size_t p = skip; p < data.size(); ++p) {
      if (random() % 100 < 45) data[p] = static_cast<std::uint8_t>(data[p] + 1 + random() % 7);
    }
    const Bytes stream = codec::LzssPack(data);
    Bytes file(old.begin(), old.begin() + 0x14);
    Put(file, 0x14, stream);
    Put(file, file.size(), Bytes(Up4(file.size()) - file.size() + 4, 0));
    const std::uint32_t palette = static_cast<std::uint32_t>(file.size());
    Put(file, palette, Bytes(old.begin() + palette_at, old.begin() + palette_at + 512));
    truth[e.Index] = {{"ImageSize", static_cast<std::uint32_t>(stream.size())}, {"PaletteOffset", palette}};
    files[n.ImageFile] = std::move(file);
    grainy.insert(e.Index);
  }
  ASSERT_EQ(grainy.size(), 2u);
  const Outcome o = SurveyOf(files);
  for (const EntryResult& e : o.Result.Entries) {
    if (!grainy.count(e.Index)) continue;
    SCOPED_TRACE(Name(e) + ": " + e.Evidence);
    EXPECT_EQ(e.State, Status::Measured);
    EXPECT_EQ(FieldsOf(e), truth.at(e.Index));
    EXPECT_NE(e.Evidence.find("as the stated streams end at their data"), std::string::npos);
  }
}

// Layouts of the generator, each a test of its own (they run side by side): every piece
// elsewhere than in the sample game, streams exactly as long as their code, gaps of zeros,
// noise and other data. A layout that varies only where the pieces lie is measured exactly;
// one that varies everything the catalogue leaves open (palettes, fillers, skips at any even
// step, decoys) is measured with no entry wrong, and unresolved only among the entries given.
// The many-layout run is script/survey-score.
std::set<int> OpeningIndices() {
  std::set<int> all;
  for (int i = 1; i <= 26; ++i) all.insert(i);
  return all;
}

struct LayoutCase {
  const char* Name;
  std::uint64_t Seed;
  sample::LayoutVariety Variety;
  std::set<int> MayStayUnresolved;  // what today's survey leaves open there
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.Name; }

class SurveyLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(SurveyLayout, MeasuresNoEntryWrongly) {
  const LayoutCase& c = GetParam();
  const sample::LayoutSample layout = BuildLayout(c.Seed, c.Variety);
  const Files& files = layout.Game.Files;
  Outcome o = SurveyOf(files);
  for (EntryResult& e : o.Result.Entries) {
    if (e.State != Status::Unresolved) continue;
    EXPECT_TRUE(c.MayStayUnresolved.count(e.Index)) << Name(e) << ": " << e.Evidence;
    // Where everything varies, today's candidates need not hold the true values.
    if (c.Variety == sample::LayoutVariety::Everything) e.Candidates.clear();
  }
  Expect(o, LayoutTruth(layout), files, layout.Game.References, {}, [](const EntryResult&) { return true; });
}

const LayoutCase kLayoutCases[] = {
    // Packed data in front of a data-mode stream decodes to a head, colours and rows and runs
    // on into the stream.
    {"PackedDataRunningIntoADataModeStream", 44, sample::LayoutVariety::PlacesOnly, {}},
    // A map lies behind a stretch of filler words and a stream of other data lines up with the
    // filler and the map's first rows; and a smaller picture's map, read from a larger one's
    // words, lines up that one's cells too: the opening's pictures there may stay unresolved.
    {"FillerInFrontOfAMapMisleads", 15, sample::LayoutVariety::PlacesOnly, OpeningIndices()},
    // There too the last costume, whose stream's end only the filler behind it would tell
    // (the bytes decoded from the filler go on as its rows), may stay unresolved.
    {"ASmallerMapInALargerOnesWordsMisleads", 31, sample::LayoutVariety::PlacesOnly,
     [] {
       std::set<int> s = OpeningIndices();
       s.insert(66);
       return s;
     }()},
    // Everything varied; unresolved there today: the opening's pictures that only their
    // palettes tell apart where the colours or the seams do not tell which cells and map are
    // whose (the two of 840x224 on layouts 59 and 73) or whose cells no map lines up (16 on
    // layout 59), loading screens,
    // and costumes whose stream ends the rows cannot tell apart (53 and 64 on layout 59).
    // Every data-mode stream is measured.
    {"Varied59", 59, sample::LayoutVariety::Everything,
     {5, 7, 8, 9, 11, 13, 15, 16, 17, 18, 19, 24, 25, 26, 29, 32, 38, 40, 41, 43, 44, 48, 53, 54, 64, 66}},
    {"Varied73", 73, sample::LayoutVariety::Everything,
     {5, 7, 9, 10, 11, 13, 15, 17, 19, 24, 25, 26, 28, 30, 31, 33, 35, 37, 38, 40, 41, 46, 47, 49, 54, 65, 66}},
};
INSTANTIATE_TEST_SUITE_P(Layouts, SurveyLayout, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

// A layout whose stated load screen and data-mode streams end at their data, as every stream
// of theirs does, and whose palettes are no ramps of colour: the rule measures every load
// screen (its stream ends at its data, its palette lies behind) and every data-mode stream at
// its stated place, whatever their colours; the other entries may stay unresolved, none is
// measured wrongly.
TEST(Survey, StreamsEndWhereTheStatedOnesShowWhateverThePalettes) {
  const sample::LayoutSample layout = BuildLayout(5, sample::LayoutVariety::Everything);
  const Truth truth = LayoutTruth(layout);
  const Outcome o = SurveyOf(layout.Game.Files);
  std::size_t load_screens = 0, data_streams = 0;
  for (const EntryResult& e : o.Result.Entries) {
    const bool load_screen = e.Path[1] == "ロード画面";
    if (!load_screen && e.Path[1] != "データモード") continue;
    SCOPED_TRACE(Name(e) + ": " + e.Evidence);
    // Every load screen and every data-mode stream is measured, whatever its colours.
    EXPECT_EQ(e.State, Status::Measured);
    for (const auto& [field, value] : FieldsOf(e)) EXPECT_EQ(value, truth.at(e.Index).at(field)) << field;
    EXPECT_NE(e.Evidence.find(load_screen ? "as the stated streams end at their data" : "it ends at its data"), std::string::npos);
    (load_screen ? load_screens : data_streams) += 1;
  }
  EXPECT_EQ(load_screens, 22u);
  // Among them the stream behind which 0xFF bytes decode as literals of one value, which a
  // measure that took them for padding made too long.
  const EntryResult* padded = Find(o, "データモード", "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->State, Status::Measured);
  EXPECT_EQ(data_streams, 14u);
}

// A layout whose costume skips are not all multiples of 8: where two ends of a costume's
// stream leave its rows whole, their rows' phase does not tell them apart (4 bytes apart, the
// picture's first and last columns flat) and one of them gives a skip that is a multiple of 8,
// that does not choose it (the true one is the other): the costume stays unresolved with both
// offered.
TEST(Survey, ChainEndsTheRowsCannotTellApartStayOpen) {
  const sample::LayoutSample layout = BuildLayout(33, sample::LayoutVariety::Everything);
  const Truth truth = LayoutTruth(layout);
  const Outcome o = SurveyOf(layout.Game.Files);
  const EntryResult* e = Find(o, "ｱﾚﾝｼﾞﾓｰﾄﾞ", "私服");
  ASSERT_TRUE(e);
  SCOPED_TRACE(e->Evidence);
  EXPECT_EQ(e->State, Status::Unresolved);
  const auto& want = truth.at(e->Index);
  EXPECT_NE(want.at("ImageSkip") % 8, 0u);
  EXPECT_TRUE(std::any_of(e->Candidates.begin(), e->Candidates.end(), [&](const Candidate& c) {
    return std::all_of(c.Fields.begin(), c.Fields.end(), [&](const Field& f) { return want.at(std::string(StandInFieldName(f.Name))) == f.Value; });
  }));
  EXPECT_TRUE(std::any_of(e->Candidates.begin(), e->Candidates.end(), [&](const Candidate& c) {
    return std::any_of(c.Fields.begin(), c.Fields.end(), [](const Field& f) { return f.Name == kStandInImageSkip && f.Value % 8 == 0; });
  }));
  EXPECT_GE(e->Candidates.size(), 2u);
}

// The stated first costume of one chain zeroed: no stated picture then shows its rows told
// from themselves shifted along the rows, so where two ends of a costume's stream in the other
// chain leave its rows whole (the rows' phase would tell them in this layout), the phase is
// not weighed: the costume stays unresolved with both offered, and the evidence says why.
TEST(Survey, ChainEndsByTheRowsPhaseOnlyWhereTheStatedPictureShowsIt) {
  sample::LayoutSample layout = BuildLayout(9, sample::LayoutVariety::Everything);
  Bytes& file = layout.Game.Files.at("momob1.chr");
  std::fill(file.begin() + 0x28, file.begin() + 0x28 + 0x39FA, 0);
  const Truth truth = LayoutTruth(layout);
  const Outcome o = SurveyOf(layout.Game.Files);
  const EntryResult* e = Find(o, "ｱﾚﾝｼﾞﾓｰﾄﾞ", "看護服");
  ASSERT_TRUE(e);
  SCOPED_TRACE(e->Evidence);
  EXPECT_EQ(e->State, Status::Unresolved);
  EXPECT_NE(e->Evidence.find("their rows' phase is not weighed: no stated picture's rows are told from themselves shifted"),
            std::string::npos);
  const auto& want = truth.at(e->Index);
  EXPECT_TRUE(std::any_of(e->Candidates.begin(), e->Candidates.end(), [&](const Candidate& c) {
    return std::all_of(c.Fields.begin(), c.Fields.end(), [&](const Field& f) { return want.at(std::string(StandInFieldName(f.Name))) == f.Value; });
  }));
  EXPECT_GE(e->Candidates.size(), 2u);
}

// Layouts where what the catalogue leaves open once misled a measurer of the folders below
// (each a test of its own): the entries named are measured with the true values, and no entry
// of those folders is measured with a wrong one.
struct FolderCase {
  const char* Name;
  std::uint64_t Seed;
  std::vector<std::pair<const char*, const char*>> Measured;  // folder (the entry's own), caption
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.Name; }

class SurveyFolders : public testing::TestWithParam<FolderCase> {};

TEST_P(SurveyFolders, MeasuresTheNamedEntriesAndNoneWrongly) {
  const FolderCase& c = GetParam();
  const sample::LayoutSample layout = BuildLayout(c.Seed, sample::LayoutVariety::Everything);
  const Truth truth = LayoutTruth(layout);
  const Outcome o = SurveyOf(layout.Game.Files);
  for (const EntryResult& e : o.Result.Entries) {
    if (IsOpening(e) || e.State != Status::Measured) continue;
    SCOPED_TRACE(Name(e) + ": " + e.Evidence);
    for (const auto& [field, value] : FieldsOf(e)) EXPECT_EQ(value, truth.at(e.Index).at(field)) << field;
  }
  for (const auto& [folder, caption] : c.Measured) {
    const EntryResult* e = Find(o, folder, caption);
    ASSERT_TRUE(e);
    SCOPED_TRACE(Name(*e) + ": " + e->Evidence);
    EXPECT_EQ(e->State, Status::Measured);
  }
}

const FolderCase kFolderCases[] = {
    // Data-mode streams whose colours are no ramps: found by the palette read and the rows.
    {"DataModeWhateverTheColours", 1,
     {{"データモード", "ｴｸｾﾘｵﾝ・ﾌｧｲﾀｰEX資料"}, {"データモード", "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ"}, {"データモード", "ﾌﾟﾗｽｱﾙﾌｧ・広告用ﾁﾗｼ"}}},
    // A stated data-mode stream whose code is one literal short of its stated size, padded:
    // this game's streams still end at their data.
    {"DataModeStatedStreamPadded", 10,
     {{"データモード", "ｴｸｾﾗｲｻﾞｰ・広告用ﾁﾗｼ"}, {"データモード", "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ"}}},
    // Packed data in a gap decodes to flat rows that agree better than the picture's, and a
    // stream of other data from a file's header decodes to few values: neither is taken.
    {"DataModeFlatRivalInAGap", 29, {{"データモード", "ﾌﾟﾗｽｱﾙﾌｧ・広告用ﾁﾗｼ"}}},
    {"DataModeRivalAtTheFilesStart", 4, {{"データモード", "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ"}}},
    {"DataModeOnceWrong31", 31, {}},
    {"DataModeOnceWrong185", 185, {}},
    // The last costume of a chain: zeros in front of its picture, bytes of no palette at the
    // stated palette's place.
    {"LastCostumeBehindZeros", 1,
     {{"ｱｰｹｰﾄﾞﾓｰﾄﾞ", "ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ"}, {"ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾒｲﾄﾞ服"}}},
    // Bytes inside a costume's stream decode like the next one's start a little in front of
    // its end: the end they would choose is not taken.
    {"NextStreamInsideTheCostume183", 183, {}},
    {"NextStreamInsideTheCostume214", 214, {}},
    // The same in front of the last costume, whose stream read from there shows many ends.
    {"NextStreamInsideInFrontOfTheLast235", 235, {}},
    // The last costume, where only bytes behind an end that decode like a stream's start would
    // choose it: the end is offered, not taken.
    {"LastCostumeOnlyBytesBehindWouldChoose268", 268, {}},
    // The costume in front of a last one whose end is not told (its picture's top and the bytes
    // in front of it are one flat colour): its end was chosen by where the last stream was found,
    // and no other place its ends could put the next one begins a stream of the last picture.
    {"InFrontOfALastOneNotTold16", 16, {{"ｱｰｹｰﾄﾞﾓｰﾄﾞ", "ﾊﾞﾆｰｶﾞｰﾙ"}}},
    {"InFrontOfALastOneNotTold15", 15, {{"ｱﾚﾝｼﾞﾓｰﾄﾞ", "某鬼娘"}}},
    // The last costume, behind whose data bytes of one value run on up to the palette: they are
    // the file's, no padding of the stream's, and its rows choose its end.
    {"LastCostumeBehindOnesUpToThePalette8", 8, {{"ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾒｲﾄﾞ服"}}},
    {"LastCostumeBehindOnesUpToThePalette11", 11, {{"ｱｰｹｰﾄﾞﾓｰﾄﾞ", "ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ"}}},
    // The last costume, one end framed by its rows and closed by filler behind, its other
    // framed ends in front with the bytes between going on as its last row: the filler's flat
    // rows decoded behind tell nothing against it.
    {"LastCostumeFramedInFrontOfFiller2", 2, {{"ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾒｲﾄﾞ服"}}},
    {"LastCostumeFramedInFrontOfFiller9", 9, {{"ｱｰｹｰﾄﾞﾓｰﾄﾞ", "ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ"}}},
    // Two ends of a costume's stream that leave its rows whole, an item apart within one
    // rounding: the picture at the other end is this one shifted along its rows, and its
    // horizontal edges step by one row where it wraps them.
    {"ChainEndsToldByTheRowsPhase9", 9, {{"ｱﾚﾝｼﾞﾓｰﾄﾞ", "看護服"}, {"ｱﾚﾝｼﾞﾓｰﾄﾞ", "某鬼娘"}}},
    {"ChainEndsToldByTheRowsPhase2", 2, {{"ｱﾚﾝｼﾞﾓｰﾄﾞ", "看護服"}}},
    {"ChainEndsToldByTheRowsPhase19", 19, {{"ｱｰｹｰﾄﾞﾓｰﾄﾞ", "体操服"}, {"ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾊﾟｼﾞｬﾏ"}, {"ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾋﾞｷﾆ"}}},
    // The file's last run-length picture, with commands writing nothing behind it.
    {"LastRunLengthPictureOfAFile", 3, {{"みさと", "ﾊﾟﾀｰﾝ4-2"}, {"みさと", "ﾊﾟﾀｰﾝ5-3"}}},
};
INSTANTIATE_TEST_SUITE_P(Layouts, SurveyFolders, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.Name); });

// The stated first costume of a chain zeroed: the chain's rule, tried on it, does not find its
// stated end and skip, so nothing of that chain is measured, and the evidence says why; the
// other chain is measured as before.
TEST(Survey, ChainWhoseStatedPictureFailsMeasuresNothing) {
  sample::LayoutSample layout = BuildLayout(1, sample::LayoutVariety::Everything);
  // "私服" of "ｱｰｹｰﾄﾞﾓｰﾄﾞ": 0x39FA stored bytes from 0x28 of momob1.chr, as the catalogue states.
  Bytes& file = layout.Game.Files.at("momob1.chr");
  std::fill(file.begin() + 0x28, file.begin() + 0x28 + 0x39FA, 0);
  const Outcome o = SurveyOf(layout.Game.Files);
  std::size_t chain = 0, other = 0;
  for (const EntryResult& e : o.Result.Entries) {
    if (e.Path[1] != "モモコボンバー") continue;
    SCOPED_TRACE(Name(e) + ": " + e.Evidence);
    if (e.Node->ImageFile == std::string("momob1.chr")) {
      EXPECT_EQ(e.State, Status::Unresolved);
      EXPECT_NE(e.Evidence.find("the chain's rule does not hold on this game"), std::string::npos);
      ++chain;
    } else if (e.State == Status::Measured) {
      ++other;
    }
  }
  EXPECT_EQ(chain, 4u);
  EXPECT_GT(other, 0u);
}

// One picture's data zeroed: that entry is unresolved, every other one exact. Each case is a
// test of its own (they run side by side).
struct ZeroedCase {
  const char* Name;
  std::string_view Folder, Caption;
};
void PrintTo(const ZeroedCase& c, std::ostream* out) { *out << c.Name; }

class ZeroedPicture : public testing::TestWithParam<ZeroedCase> {};

TEST_P(ZeroedPicture, IsUnresolvedAndTheOthersExact) {
  const ZeroedCase& c = GetParam();
  const Outcome base = SurveyOf(DefaultSample().Files);
  Files files = DefaultSample().Files;
  const EntryResult* e = Find(base, c.Folder, c.Caption);
  ASSERT_TRUE(e);
  Bytes& file = files.at(e->Node->ImageFile);
  const std::uint32_t from = e->Value(kStandInImageOffset), size = e->Value(kStandInImageSize);
  std::fill(file.begin() + from, file.begin() + from + size, 0);
  ExpectExact(SurveyOf(files), CatalogueTruth(), files, {e->Index});
}

const ZeroedCase kZeroedCases[] = {
    {"RunLengthPictureInTheMiddleOfItsChain", "みさと", "ﾊﾟﾀｰﾝ2-3"},
    {"FirstRunLengthPictureOfItsFile", "みさと", "ﾊﾟﾀｰﾝ5-1"},
    {"ChainedPicture", "ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾄﾚﾊﾟﾝ"},
    {"LoadingScreen", "ｱｰｹｰﾄﾞﾓｰﾄﾞ横", "stage3"},
    {"FirstDataModeStreamOfItsFile", "データモード", "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ"},
    {"CellsOfAnOpeningPicture", "オープニング", "ジェイナス(小)"},
};
INSTANTIATE_TEST_SUITE_P(OfTheSample, ZeroedPicture, testing::ValuesIn(kZeroedCases),
                         [](const testing::TestParamInfo<ZeroedCase>& info) { return std::string(info.param.Name); });

// A costume of a layout damaged. Behind the last no stream follows by rule, and without its
// stream nothing marks where the one in front ends either, whose own bytes can decode for a
// while like a stream's start, running on into the zeros as flat rows; behind one in the
// middle the next stream found by its picture may be a later costume's of the same size. The damaged costume is unresolved, others of its
// chain may be (with candidates that may be their neighbours'), every other entry is exact.
bool IsCostume(const EntryResult& e) { return e.Path.size() > 2 && e.Path[1] == "モモコボンバー"; }

struct DamageCase {
  const char* Name;
  std::uint64_t Seed;
  std::string_view Folder, Caption;
  Bytes (*Over)(std::size_t, unsigned);
};
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.Name; }

class DamagedCostume : public testing::TestWithParam<DamageCase> {};

const DamageCase kDamageCases[] = {
    {"LastZeroed", 1, "ｱｰｹｰﾄﾞﾓｰﾄﾞ", "ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ", Zeros},
    {"LastOverwrittenWithNoise", 3, "ｱﾚﾝｼﾞﾓｰﾄﾞ", "ﾒｲﾄﾞ服", Noise},
    {"OneOfTwoOfASizeZeroed", 13, "ｱﾚﾝｼﾞﾓｰﾄﾞ", "ｳｻｷﾞ", Zeros},
    {"ZeroedBehindOneWhoseBytesDecodeIntoTheZerosAsAStart", 9, "ｱｰｹｰﾄﾞﾓｰﾄﾞ", "ｳｪｲﾄﾚｽ", Zeros},
};

TEST_P(DamagedCostume, IsUnresolvedAndTheOthersExact) {
  const DamageCase& c = GetParam();
  const sample::LayoutSample layout = BuildLayout(c.Seed, sample::LayoutVariety::PlacesOnly);
  const Truth truth = LayoutTruth(layout);
  const auto record = std::find_if(layout.Truth.Entries.begin(), layout.Truth.Entries.end(), [&](const host::PositionRecord& r) {
    return r.Path.size() > 2 && r.Path[2] == c.Folder && r.Path.back() == c.Caption;
  });
  ASSERT_NE(record, layout.Truth.Entries.end());
  const auto standin = std::find_if(StandIns().begin(), StandIns().end(), [&](const StandIn& s) { return s.Index == record->Index; });
  ASSERT_NE(standin, StandIns().end());
  Files files = layout.Game.Files;
  Bytes& file = files.at(standin->Entry->ImageFile);
  const std::uint32_t from = truth.at(record->Index).at("ImageOffset"), size = truth.at(record->Index).at("ImageSize");
  const Bytes over = c.Over(size, 5);
  std::copy(over.begin(), over.end(), file.begin() + from);
  Outcome o = SurveyOf(files);
  for (EntryResult& e : o.Result.Entries) {
    if (IsCostume(e) && e.State == Status::Unresolved) e.Candidates.clear();
  }
  Expect(o, truth, files, layout.Game.References, {record->Index}, IsCostume);
}
INSTANTIATE_TEST_SUITE_P(OfALayout, DamagedCostume, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.Name); });

// A zeroed stream behind a padded one: the padding's zeros run on into it, so where the
// padding ends is not known; and the stream behind could be either of two entries of the
// same size, but for the stated one behind it.
TEST(Survey, ZeroedStreamBehindZeroPadding) {
  const Outcome base = SurveyOf(DefaultSample().Files);
  Files files = DefaultSample().Files;
  const EntryResult* e = Find(base, "データモード", "ｴｸｾﾗｲｻﾞｰ・ｲﾝｽﾄｶｰﾄﾞ");
  const EntryResult* front = Find(base, "データモード", "ｴｸｾﾗｲｻﾞｰ・広告用ﾁﾗｼ");
  ASSERT_TRUE(e && front);
  Bytes& file = files.at(e->Node->ImageFile);
  std::fill(file.begin() + e->Value(kStandInImageOffset), file.begin() + e->Value(kStandInImageOffset) + e->Value(kStandInImageSize), 0);
  ExpectExact(SurveyOf(files), CatalogueTruth(), files, {e->Index, front->Index});
}

// Games of noise, of zeros, cut short, or without files: nothing is measured.
TEST(Survey, GarbageIsNeverMeasured) {
  struct Case {
    const char* Name;
    Bytes (*Make)(const Bytes& original, unsigned seed);
  };
  const Case cases[] = {
      {"noise", [](const Bytes& o, unsigned seed) { return Noise(o.size(), seed); }},
      {"zeros", [](const Bytes& o, unsigned) { return Bytes(o.size(), 0); }},
      {"ones", [](const Bytes& o, unsigned) { return Bytes(o.size(), 0xFF); }},
      {"first 40 bytes", [](const Bytes& o, unsigned) { return Bytes(o.begin(), o.begin() + std::min<std::size_t>(40, o.size())); }},
      {"empty", [](const Bytes&, unsigned) { return Bytes{}; }},
      {"text", [](const Bytes& o, unsigned) {
         Bytes b(o.size());
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>("the quick brown fox "[i % 20]);
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Files files;
    unsigned seed = 3;
    for (const auto& [name, bytes] : DefaultSample().Files) files[name] = c.Make(bytes, seed++);
    const Outcome o = SurveyOf(files);
    ASSERT_EQ(o.Result.Entries.size(), StandIns().size());
    for (const EntryResult& e : o.Result.Entries) EXPECT_EQ(e.State, Status::Unresolved) << Name(e) << ": " << e.Evidence;
  }
  const Files none;
  const Outcome o = SurveyOf(none);
  EXPECT_TRUE(o.Result.Files.empty());
  EXPECT_FALSE(o.Result.Missing.empty());
  for (const EntryResult& e : o.Result.Entries) EXPECT_EQ(e.State, Status::Unresolved);
}

}  // namespace
}  // namespace mirotel::survey
