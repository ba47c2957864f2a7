// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel unlzss / unrle / lzss: the codes on a byte range of any file.
//
//   unlzss [--skip N] [--offset O] [--size S] FILE [-o OUT]
//   unrle --width W [--offset O] [--size S] FILE [-o OUT]
//   lzss [--offset O] [--size S] FILE [-o OUT]
//
// The range defaults to the whole file from the offset on. Numbers are decimal or 0x hex.
// FILE "-" is standard input. The range is read a block at a time, and what each block codes
// to is written before the next is read: memory stays within the code's own state and a few
// blocks, whatever the size of the file or of the output, and nothing outside the range is
// read. Without OUT (or with "-") the bytes go to standard output; into OUT where it is a
// device or FIFO; otherwise to OUT through an exclusive temporary file renamed into place at
// the end (it appears whole or not at all).
#include <cstdarg>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/commands.h"
#include "cli/help.h"
#include "codec/lzss_pack_stream.h"
#include "codec/lzss_stream.h"
#include "codec/run_length_stream.h"
#include "output/output_target.h"
#include "output/temporary_files.h"
#include "text/shown.h"

namespace mirotel::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kUsageError = 2;
// Input is read, and output handed on, in blocks of this size.
constexpr std::size_t kBlock = 256 * 1024;
// Bytes of a cut item carried from one block to the next: the longest run-length command.
constexpr std::size_t kCarry = 2 + 256;

struct Options {
  std::optional<std::uint64_t> Skip, Offset, Size, Width;
  std::string File;
  std::string Out;
};

// Fails with a one-line message on stderr; returns the exit status.
[[gnu::format(printf, 2, 3)]] int Fail(std::string_view command, const char* format, ...) {
  std::fprintf(stderr, "mirotel %.*s: ", static_cast<int>(command.size()), command.data());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return kUsageError;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A usage error: the message, then the command's usage line.
[[gnu::format(printf, 2, 3)]] int Usage(std::string_view command, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  return UsageError(command, message);
}

// Reads the words of one command; `allowed` lists its numeric options besides --offset, --size.
// Returns 0 or the exit status of a usage error.
int ParseOptions(std::string_view command, Arguments args, std::initializer_list<std::string_view> allowed,
                 Options& options) {
  bool have_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "-o" || word == "--output") {
      if (i + 1 == args.size()) return Usage(command, "%s needs a file name", std::string(word).c_str());
      if (args[i + 1].empty()) return Usage(command, "%s needs a file name; an empty one names nothing", std::string(word).c_str());
      options.Out = std::string(args[++i]);
      continue;
    }
    if (word.size() > 2 && word.substr(0, 2) == "--") {
      std::string_view name = word;
      std::string_view value;
      bool inline_value = false;
      if (const auto eq = word.find('='); eq != std::string_view::npos) {
        name = word.substr(0, eq);
        value = word.substr(eq + 1);
        inline_value = true;
      }
      std::optional<std::uint64_t>* slot = nullptr;
      if (name == "--offset") slot = &options.Offset;
      if (name == "--size") slot = &options.Size;
      for (const std::string_view a : allowed) {
        if (name != a) continue;
        if (a == "--skip") slot = &options.Skip;
        if (a == "--width") slot = &options.Width;
      }
      const std::string shown = text::Shown(name);
      if (slot == nullptr) return Usage(command, "unknown option %s", shown.c_str());
      if (!inline_value) {
        if (i + 1 == args.size()) return Usage(command, "%s needs a number", shown.c_str());
        value = args[++i];
      }
      const std::optional<std::uint64_t> number = ParseNumber(value);
      if (!number) {
        return Usage(command, "%s: '%s' is not a number (decimal or 0x hex)", shown.c_str(), text::Shown(value).c_str());
      }
      *slot = number;
      continue;
    }
    if (word.size() > 1 && word[0] == '-' && word != "-") {
      return Usage(command, "unknown option %s", text::Shown(word).c_str());
    }
    if (have_file) return Usage(command, "one FILE only ('%s' is a second one)", text::Shown(word).c_str());
    if (word.empty()) return Usage(command, "FILE is empty; an empty name names no file");
    options.File = std::string(word);
    have_file = true;
  }
  if (!have_file) return Usage(command, "no FILE given");
  return 0;
}

// The chosen range of the file ("-": standard input), read a block at a time.
class RangeReader {
 public:
  // Opens the file at the range's start, or fails naming the file, offset and size.
  int Open(std::string_view command, const Options& options) {
    offset_ = options.Offset.value_or(0);
    if (options.File == "-") return OpenStandardInput(command, options);
    const std::string shown = text::Shown(options.File);
    const char* file = shown.c_str();
    std::error_code error;
    const std::uint64_t file_size = std::filesystem::file_size(options.File, error);
    if (error) return Fail(command, "%s: cannot read: %s", file, host::CauseText(error.value()).c_str());
    left_ = options.Size ? *options.Size : (offset_ <= file_size ? file_size - offset_ : 0);
    size_ = left_;
    if (offset_ > file_size || left_ > file_size - offset_) {
      return Fail(command, "%s: offset 0x%llX size 0x%llX lies outside the file (0x%llX bytes)", file,
                  static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(left_),
                  static_cast<unsigned long long>(file_size));
    }
    file_.reset(std::fopen(options.File.c_str(), "rb"));
#if defined(_WIN32)
    const bool placed = file_ && _fseeki64(file_.get(), static_cast<__int64>(offset_), SEEK_SET) == 0;
#else
    const bool placed = file_ && fseeko(file_.get(), static_cast<off_t>(offset_), SEEK_SET) == 0;
#endif
    if (!placed) return Unreadable(command, options);
    stream_ = file_.get();
    return 0;
  }

  // Reads the next bytes of the range into `to` (as many as fit); nullopt on a read error or
  // where standard input ends before a --size it was given.
  std::optional<std::size_t> Read(std::span<std::uint8_t> to) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, to.size()));
    const std::size_t got = wanted == 0 ? 0 : std::fread(to.data(), 1, wanted, stream_);
    if (got != wanted) {
      if (!to_end_ || std::ferror(stream_)) return std::nullopt;
      left_ = 0;  // standard input without --size: its end is the range's end
      return got;
    }
    left_ -= got;
    return got;
  }
  bool Done() const { return left_ == 0; }

  int Unreadable(std::string_view command, const Options& options) const {
    if (stream_ == stdin) {
      return Fail(command, "standard input: cannot read offset 0x%llX size 0x%llX",
                  static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(size_));
    }
    return Fail(command, "%s: cannot read offset 0x%llX size 0x%llX", text::Shown(options.File).c_str(),
                static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(size_));
  }

 private:
  // Standard input cannot seek: the bytes in front of the offset are read and dropped.
  int OpenStandardInput(std::string_view command, const Options& options) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    stream_ = stdin;
    to_end_ = !options.Size;
    left_ = options.Size.value_or(std::numeric_limits<std::uint64_t>::max());
    size_ = options.Size.value_or(0);
    unsigned char dropped[1 << 16];
    for (std::uint64_t skip = offset_; skip > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip, sizeof dropped));
      if (std::fread(dropped, 1, n, stdin) != n) {
        if (std::ferror(stdin)) return Fail(command, "standard input: cannot read: %s", host::CauseText(errno).c_str());
        return Fail(command, "standard input: offset 0x%llX lies outside its 0x%llX bytes",
                    static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(offset_ - skip + n));
      }
      skip -= n;
    }
    return 0;
  }

  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  std::FILE* stream_ = nullptr;  // file_, or standard input
  bool to_end_ = false;          // standard input read to its end
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;  // of the range
  std::uint64_t left_ = 0;  // of it still to read
};

// Where the output goes, a block at a time: standard output, a device or FIFO written into,
// or a regular file that appears only complete (see host::OutputTarget).
class Output {
 public:
  explicit Output(std::string_view command, const std::string& out) : command_(command), out_(out.empty() ? "-" : out) {}

  int Open() {
    target_ = host::OutputTarget::Open(out_, true, error_);
    return target_ ? 0 : Failed();
  }

  // False when the bytes could not be written (said once, by Failed).
  bool Write(std::span<const std::uint8_t> bytes) {
    if (failed_ || bytes.empty()) return !failed_;
    failed_ = !target_->Write(bytes, error_);
    return !failed_;
  }

  bool Broken() const { return failed_; }

  int Finish() {
    if (failed_ || !target_->Finish(error_)) return Failed();
    return 0;
  }

  // Says why; a regular file that was not finished is left as it was.
  int Failed() {
    failed_ = true;
    return Fail(command_, "%s", error_.Message.empty() ? "cannot write" : error_.Message.c_str());
  }

 private:
  std::string_view command_;
  std::string out_;
  std::unique_ptr<host::OutputTarget> target_;
  host::OutputError error_;
  bool failed_ = false;
};

// One code as Pump drives it. Step takes bytes from the front of `in`, as many as hold whole
// items, writes what they code to through `output`, and returns how many it took; `last`
// says that no more input follows.
class Coder {
 public:
  virtual ~Coder() = default;
  virtual std::size_t Step(std::span<const std::uint8_t> in, bool last, Output& output) = 0;
};

// Decoders that fill a block of output at a time: Decode(in, out) returns what it took and
// gave, and stops when `out` is too full for another item or `in` holds no whole item.
template <typename Decoder>
std::size_t DecodeAll(Decoder& decoder, std::span<const std::uint8_t> in, Bytes& block, Output& output) {
  std::size_t used = 0;
  for (;;) {
    const auto step = decoder.Decode(in.subspan(used), block);
    used += step.Used;
    if (!output.Write(std::span<const std::uint8_t>(block).first(step.Written))) break;
    if (step.Used == 0 && step.Written == 0) break;
  }
  return used;
}

class Unlzss final : public Coder {
 public:
  explicit Unlzss(std::uint64_t skip) : decoder_(skip), block_(kBlock) {}
  std::size_t Step(std::span<const std::uint8_t> in, bool, Output& output) override {
    return DecodeAll(decoder_, in, block_, output);  // a cut last item yields nothing
  }

 private:
  codec::LzssStreamDecoder decoder_;
  Bytes block_;
};

class Unrle final : public Coder {
 public:
  explicit Unrle(std::uint16_t width) : decoder_(width), block_(kBlock + decoder_.Room()) {}
  std::size_t Step(std::span<const std::uint8_t> in, bool last, Output& output) override {
    const std::size_t used = DecodeAll(decoder_, in, block_, output);
    if (last) output.Write(decoder_.Rest());  // a last row left as written
    return used;
  }

 private:
  codec::RunLengthStreamDecoder decoder_;
  Bytes block_;
};

class Lzss final : public Coder {
 public:
  std::size_t Step(std::span<const std::uint8_t> in, bool last, Output& output) override {
    packer_.Feed(in, packed_);
    if (last) packer_.Finish(packed_);
    output.Write(packed_);
    packed_.clear();
    return in.size();
  }

 private:
  codec::LzssGreedyPacker packer_;
  Bytes packed_;
};

// Reads the range block by block through the coder into the output.
int Pump(std::string_view command, const Options& options, Coder& coder) {
  RangeReader reader;
  if (const int status = reader.Open(command, options)) return status;
  Output output(command, options.Out);
  if (const int status = output.Open()) return status;
  Bytes in(kCarry + kBlock);
  std::size_t carried = 0;
  for (;;) {
    const std::optional<std::size_t> got = reader.Read(std::span<std::uint8_t>(in).subspan(carried, kBlock));
    if (!got) return reader.Unreadable(command, options);
    const bool last = reader.Done();
    const std::size_t have = carried + *got;
    const std::size_t used = coder.Step(std::span<const std::uint8_t>(in).first(have), last, output);
    if (output.Broken()) return output.Failed();
    if (last) break;
    carried = have - used;
    if (carried > kCarry) return Fail(command, "a cut item longer than the code's longest");  // not reached
    std::memmove(in.data(), in.data() + used, carried);
  }
  return output.Finish();
}

template <typename Make>
int Run(std::string_view command, Arguments args, std::initializer_list<std::string_view> allowed, Make make) {
  try {
    Options options;
    if (const int status = ParseOptions(command, args, allowed, options)) return status;
    std::unique_ptr<Coder> coder;
    if (const int status = make(options, coder)) return status;  // checks the options
    host::CleanUpOnSignals();
    return Pump(command, options, *coder);
  } catch (const std::bad_alloc&) {
    return Fail(command, "not enough memory");
  }
}

}  // namespace

int RunUnlzss(Arguments args) {
  return Run("unlzss", args, {"--skip"}, [](const Options& o, std::unique_ptr<Coder>& coder) {
    const std::uint64_t skip = o.Skip.value_or(0);
    if (skip > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return Fail("unlzss", "--skip: %llu is above 0x7FFFFFFF", static_cast<unsigned long long>(skip));
    }
    coder = std::make_unique<Unlzss>(skip);
    return 0;
  });
}

int RunUnrle(Arguments args) {
  return Run("unrle", args, {"--width"}, [](const Options& o, std::unique_ptr<Coder>& coder) {
    if (!o.Width) return Fail("unrle", "--width W is needed");
    if (*o.Width == 0 || *o.Width > 0xFFFF) {
      return Fail("unrle", "--width: %llu is not 1 to 65535", static_cast<unsigned long long>(*o.Width));
    }
    coder = std::make_unique<Unrle>(static_cast<std::uint16_t>(*o.Width));
    return 0;
  });
}

int RunLzss(Arguments args) {
  return Run("lzss", args, {}, [](const Options&, std::unique_ptr<Coder>& coder) {
    coder = std::make_unique<Lzss>();
    return 0;
  });
}

}  // namespace mirotel::cli
