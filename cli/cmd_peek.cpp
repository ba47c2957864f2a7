// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel peek: any bytes of a game file as a picture, as a tile viewer shows them, to check a
// measured position by eye or to find one.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/options.h"
#include "catalog/reads.h"
#include "codec/cells.h"
#include "codec/lzss.h"
#include "codec/run_length.h"
#include "output/bitmap.h"
#include "source/game_source.h"
#include "output/output.h"
#include "output/output_target.h"
#include "output/png.h"
#include "output/temporary_files.h"
#include "readers/bitmap_block.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {

namespace {

constexpr const char* kCommand = "peek";
constexpr std::uint64_t kMaxSide = 8192;
constexpr std::uint64_t kMaxStream = 64u << 20;  // stored or decoded bytes taken at most

struct Failure {
  int Status;
  std::string Message;
  bool Usage;  // a word of the command line is wrong: the usage line follows
};
// A bad or missing word of the command line (status 2, with the usage line).
[[noreturn]] void Fail(int status, std::string message) { throw Failure{status, std::move(message), status == 2}; }
// Input or output that cannot be used: one line, status 2.
[[noreturn]] void FailInput(std::string message) { throw Failure{2, std::move(message), false}; }

std::uint64_t Number(std::string_view what, std::string_view text, std::uint64_t max) {
  const std::string shown = text::Shown(text);
  std::uint64_t value = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) Fail(2, std::string(what) + " takes a number (decimal or 0x hexadecimal)");
  bool over = false;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      Fail(2, std::string(what) + " takes a number (decimal or 0x hexadecimal), not '" + shown + "'");
    }
    // Digits past the most that is taken are still checked, so the message tells the right fault.
    if (value > (max - digit) / base) over = true;
    if (!over) value = value * base + digit;
  }
  if (over) Fail(2, std::string(what) + " " + shown + " is out of range: more than " + std::to_string(max));
  return value;
}

// FILE:OFFSET, or FILE:OFFSET:intel where `intel` is allowed.
struct Place {
  std::string File;
  std::uint64_t Offset = 0;
  bool Intel = false;
};
Place PlaceOf(std::string_view what, std::string_view text, bool intel_allowed) {
  Place place;
  if (intel_allowed && text.size() > 6 && text.substr(text.size() - 6) == ":intel") {
    place.Intel = true;
    text.remove_suffix(6);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    Fail(2, std::string(what) + " takes FILE:OFFSET" + (intel_allowed ? "[:intel]" : ""));
  place.File = std::string(text.substr(0, colon));
  place.Offset = Number(what, text.substr(colon + 1), ~std::uint64_t{0} >> 1);
  return place;
}

// The files named on the command line: names in the game, or paths where there is no game.
class Files {
 public:
  explicit Files(const std::unique_ptr<host::GameSource>& game) : game_(game.get()) {}

  // Up to `most` bytes of `name` from `offset` on; at least `least` of them must be there.
  std::vector<std::uint8_t> Read(const std::string& name, std::uint64_t offset, std::uint64_t least,
                                 std::uint64_t most) const {
    std::string cause;
    std::optional<std::uint64_t> size;
    std::ifstream in;
    if (game_) {
      if (!host::IsBareFileName(name)) FailInput(text::Shown(name) + ": not a bare file name of the game");
      size = game_->FileSize(name, cause);
    } else {
      in.open(std::filesystem::path(std::u8string(name.begin(), name.end())), std::ios::binary);
      std::error_code ec;
      const auto n = std::filesystem::file_size(std::filesystem::path(std::u8string(name.begin(), name.end())), ec);
      if (in && !ec) size = n;
      cause = ec ? ec.message() : "cannot be opened";
    }
    if (!size) FailInput(text::Shown(name) + ": " + cause);
    if (offset > *size || *size - offset < least) {
      FailInput(text::Shown(name) + " is " + std::to_string(*size) + " bytes long; " + std::to_string(least) + " bytes from offset " +
                  text::Hex(offset) + " are not there");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(most, *size - offset)));
    if (game_) {
      if (!game_->Read(name, offset, bytes, cause)) FailInput(text::Shown(name) + ": " + cause);
    } else {
      in.seekg(static_cast<std::streamoff>(offset));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!in) FailInput(text::Shown(name) + ": cannot be read");
    }
    return bytes;
  }

 private:
  const host::GameSource* game_;
};

enum class Code { None, Lzss, RunLength, Raw };

// What the command line asks for, checked.
struct Request {
  std::string File;
  std::uint64_t Offset = 0;
  Code Coding = Code::None;
  std::optional<std::uint64_t> Skip;
  std::uint64_t Width = 0, Height = 0;
  std::uint64_t Row = 0;  // bytes from one source row to the next
  std::optional<std::uint64_t> Cells;
  std::optional<Place> Map, Palette;
  std::optional<std::filesystem::path> Game;
  std::filesystem::path Out;
  host::ImageFormat Format{};
};

// The words of the command line, each as given.
struct Given {
  std::string File;
  std::optional<std::uint64_t> Offset, Skip, Width, Height, Pitch, Cells;
  std::optional<Place> Map, Palette;
  std::optional<std::filesystem::path> Game, Out;
  std::optional<host::ImageFormat> Asked;
  Code Coding = Code::None;
};

Given ReadWords(Arguments raw) {
  Given g;
  const std::vector<std::string> words(raw.begin(), raw.end());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= words.size()) Fail(2, word + " needs a value");
      return words[++i];
    };
    auto mode = [&](Code c) {
      if (g.Coding != Code::None) Fail(2, "name one of --lzss, --rle and --raw");
      g.Coding = c;
    };
    if (word == "--lzss") {
      mode(Code::Lzss);
    } else if (word == "--rle") {
      mode(Code::RunLength);
    } else if (word == "--raw") {
      mode(Code::Raw);
    } else if (word == "--offset") {
      g.Offset = Number(word, value(), ~std::uint64_t{0} >> 1);
    } else if (word == "--skip") {
      g.Skip = Number(word, value(), 0x7FFFFFFF);
    } else if (word == "--width") {
      g.Width = Number(word, value(), kMaxSide);
    } else if (word == "--height") {
      g.Height = Number(word, value(), kMaxSide);
    } else if (word == "--pitch") {
      g.Pitch = Number(word, value(), 0xFFFF);
    } else if (word == "--cells") {
      g.Cells = Number(word, value(), 16);
      if (*g.Cells != 8 && *g.Cells != 16) Fail(2, "--cells takes 8 or 16");
    } else if (word == "--map") {
      g.Map = PlaceOf(word, value(), false);
    } else if (word == "--palette") {
      g.Palette = PlaceOf(word, value(), true);
    } else if (word == "--game" || word == "-o" || word == "--out") {
      const std::string_view path = value();
      if (path.empty()) Fail(2, word + " needs a path; an empty one names nothing");
      (word == "--game" ? g.Game : g.Out) = PathArgument(path);
    } else if (word == "--format") {
      const std::string_view name = value();
      g.Asked = host::ParseImageFormat(name);
      if (!g.Asked) Fail(2, "unknown format '" + text::Shown(name) + "' (png or bmp)");
    } else if (word.size() > 1 && word[0] == '-') {
      Fail(2, "unknown option " + text::Shown(word));
    } else if (word.empty()) {
      Fail(2, "FILE is empty; an empty name names no file");
    } else if (g.File.empty()) {
      g.File = word;
    } else {
      Fail(2, "unexpected argument " + text::Shown(word));
    }
  }
  return g;
}

// The words checked together: what is needed is there, and what goes together is together.
Request Checked(Given g) {
  if (g.File.empty()) Fail(2, "name the FILE to look into");
  if (!g.Offset) Fail(2, "--offset O is needed");
  if (g.Coding == Code::None) Fail(2, "name one of --lzss, --rle and --raw");
  if (g.Skip && g.Coding != Code::Lzss) Fail(2, "--skip goes with --lzss");
  if (!g.Width || !g.Height || *g.Width == 0 || *g.Height == 0) Fail(2, "--width W and --height H (1 or more) are needed");
  if (!g.Out) Fail(2, "-o OUT.png is needed");
  if (const std::optional<std::string> unusable = host::UnusableOutputName(text::PathText(*g.Out))) FailInput(*unusable);
  const std::optional<host::ImageFormat> format = OutputFormat(g.Asked, *g.Out);
  if (!format) Fail(2, "the output file must end in .png or .bmp (or name one with --format)");
  if (*format == host::ImageFormat::Png && !host::PngAvailable()) Fail(2, "this build writes no PNG files; write a .bmp file");
  if (g.Cells.has_value() != g.Map.has_value()) Fail(2, "--cells and --map go together");
  if (g.Cells && (*g.Width % *g.Cells || *g.Height % *g.Cells))
    Fail(2, std::to_string(*g.Width) + "x" + std::to_string(*g.Height) + " is not made of whole " + std::to_string(*g.Cells) +
                "x" + std::to_string(*g.Cells) + " cells");
  if (g.Cells && g.Pitch) Fail(2, "--pitch does not go with --cells");
  const std::uint64_t row = g.Pitch.value_or(*g.Width);
  if (row < *g.Width) Fail(2, "--pitch " + std::to_string(row) + " is less than the width");
  return Request{.File = std::move(g.File),
                 .Offset = *g.Offset,
                 .Coding = g.Coding,
                 .Skip = g.Skip,
                 .Width = *g.Width,
                 .Height = *g.Height,
                 .Row = row,
                 .Cells = g.Cells,
                 .Map = std::move(g.Map),
                 .Palette = std::move(g.Palette),
                 .Game = std::move(g.Game),
                 .Out = std::move(*g.Out),
                 .Format = *format};
}

// The source bytes: rows of `Row` bytes, or the cell data.
std::vector<std::uint8_t> SourceBytes(const Request& r, const Files& files) {
  const std::uint64_t wanted = r.Cells ? kMaxStream : r.Row * r.Height;
  std::vector<std::uint8_t> data;
  switch (r.Coding) {
    case Code::Raw:
      data = files.Read(r.File, r.Offset, r.Cells ? 1 : wanted, wanted);
      break;
    case Code::Lzss: {
      const std::vector<std::uint8_t> stored = files.Read(r.File, r.Offset, 1, kMaxStream);
      const auto drop = static_cast<std::int32_t>(r.Skip.value_or(0));
      const std::uint64_t decoded = codec::LzssExpand({}, stored, drop);
      data.resize(static_cast<std::size_t>(r.Cells ? std::min(decoded, kMaxStream) : wanted));
      codec::LzssExpand(data, stored, drop);
      if (!r.Cells && decoded < wanted) {
        std::fprintf(stderr, "mirotel peek: the stream decodes to %llu bytes behind the skip, fewer than the %llu shown; "
                             "the rest stays 0\n",
                     static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(wanted));
      }
      break;
    }
    case Code::RunLength: {
      const std::vector<std::uint8_t> stored = files.Read(r.File, r.Offset, 1, kMaxStream);
      data.resize(static_cast<std::size_t>(r.Cells ? r.Row * r.Height : wanted));
      codec::RunLengthExpand(data, stored, static_cast<std::uint16_t>(r.Row));
      break;
    }
    case Code::None:
      break;
  }
  return data;
}

// The 8-bit picture of the source bytes: the palette's colours (or a grey ramp), and the rows
// placed or the cells composed by the map.
host::Picture Compose(const Request& r, const Files& files, std::span<const std::uint8_t> data) {
  const std::optional<host::BlockLayout> layout =
      readers::LayoutFor(kPixelFormat8Bit256, static_cast<std::uint16_t>(r.Width), static_cast<std::uint16_t>(r.Height));
  host::Picture picture;
  picture.Layout = *layout;
  picture.Block.assign(static_cast<std::size_t>(layout->Size), 0);
  host::WriteInfoHeader(std::span<std::uint8_t, host::kInfoHeaderSize>(picture.Block.data(), host::kInfoHeaderSize),
                        *layout);
  std::uint8_t* table = picture.Block.data() + host::kInfoHeaderSize;
  if (r.Palette) {
    const std::vector<std::uint8_t> words = files.Read(r.Palette->File, r.Palette->Offset, catalog::kPaletteBytes, catalog::kPaletteBytes);
    for (unsigned i = 0; i < catalog::kPaletteWords; ++i) {
      const host::Bgr bgr = host::ExpandColour(host::ColourWord(words.data() + 2 * i, r.Palette->Intel));
      table[4 * i] = bgr.Blue, table[4 * i + 1] = bgr.Green, table[4 * i + 2] = bgr.Red;
    }
  } else {
    for (unsigned i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<std::uint8_t>(i);
  }
  const std::span<std::uint8_t> pixels(picture.Block.data() + layout->PixelOffset, layout->PixelBytes());
  if (r.Cells) {
    const std::uint64_t map_bytes = (r.Width / *r.Cells) * (r.Height / *r.Cells) * 2;
    const std::vector<std::uint8_t> words = files.Read(r.Map->File, r.Map->Offset, map_bytes, map_bytes);
    codec::ComposeCells(pixels, words, data,
                        codec::CellPicture{kPixelFormat8Bit256, *r.Cells == 16 ? codec::kCellMode16x16 : codec::kCellMode8x8,
                                           static_cast<std::uint16_t>(r.Width), static_cast<std::uint16_t>(r.Height)});
  } else {
    for (std::uint64_t y = 0; y < layout->Rows; ++y)
      readers::PlaceRowBytes(picture.Block, picture.Layout, y, data, r.Row * y, r.Width);
  }
  return picture;
}

int Peek(Arguments raw) {
  const Request request = Checked(ReadWords(raw));

  // The output is opened before any work, so that a link, a terminal or a missing folder is
  // told first; the file is put in place only once the picture is whole.
  host::CleanUpOnSignals();
  host::OutputError failure;
  std::unique_ptr<host::OutputTarget> target = host::OutputTarget::Open(text::PathText(request.Out), true, failure);
  if (!target) FailInput(failure.Message);

  std::unique_ptr<host::GameSource> source;
  if (request.Game) {
    std::string error;
    source = host::OpenGameSource(*request.Game, error);
    if (!source) FailInput(error);
    // A damaged disc image: its whole files are read as ever, and one line says what is lost.
    if (const std::string damage = source->Damage(); !damage.empty()) {
      std::fprintf(stderr, "mirotel peek: warning: %s\n", damage.c_str());
    }
  }
  const Files files(source);

  const std::vector<std::uint8_t> data = SourceBytes(request, files);
  const host::Picture picture = Compose(request, files, data);
  std::string error;
  std::vector<std::uint8_t> bytes;
  if (!host::EncodePicture(picture, request.Format, bytes, error)) Fail(1, error);
  // Written like open's -o: whole or not at all, into a device or FIFO, never through a link.
  if (!target->Write(bytes, failure) || !target->Finish(failure)) FailInput(failure.Message);
  return 0;
}

}  // namespace

int RunPeek(Arguments args) {
  PrepareConsole();
  try {
    return Peek(args);
  } catch (const Failure& f) {
    if (f.Usage) return UsageError(kCommand, f.Message);
    std::fprintf(stderr, "mirotel peek: %s\n", f.Message.c_str());
    return f.Status;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mirotel peek: out of memory\n");
    return 1;
  }
}

}  // namespace mirotel::cli
