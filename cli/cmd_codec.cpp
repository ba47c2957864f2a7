// mirotel unlzss / unrle / lzss: the codes on a byte range of any file.
//
//   unlzss [--skip N] [--offset O] [--size S] FILE [-o OUT]
//   unrle --width W [--offset O] [--size S] FILE [-o OUT]
//   lzss [--offset O] [--size S] FILE [-o OUT]
//
// The range defaults to the whole file from the offset on. Numbers are decimal or 0x hex.
// FILE "-" is standard input. The result is built in memory first and then written whole: to
// standard output when there is no OUT (or it is "-"), into OUT where it is a device or FIFO,
// otherwise to OUT through an exclusive temporary file renamed into place.
#include <cstdarg>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "codec/run_length.h"
#include "host/output_target.h"
#include "host/temporary_files.h"

namespace mirotel::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kUsageError = 2;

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
      const std::string shown(name);
      if (slot == nullptr) return Usage(command, "unknown option %s", shown.c_str());
      if (!inline_value) {
        if (i + 1 == args.size()) return Usage(command, "%s needs a number", shown.c_str());
        value = args[++i];
      }
      const std::optional<std::uint64_t> number = ParseNumber(value);
      if (!number) {
        return Usage(command, "%s: '%s' is not a number (decimal or 0x hex)", shown.c_str(), std::string(value).c_str());
      }
      *slot = number;
      continue;
    }
    if (word.size() > 1 && word[0] == '-' && word != "-") {
      return Usage(command, "unknown option %s", std::string(word).c_str());
    }
    if (have_file) return Usage(command, "one FILE only ('%s' is a second one)", std::string(word).c_str());
    options.File = std::string(word);
    have_file = true;
  }
  if (!have_file) return Usage(command, "no FILE given");
  return 0;
}

// Reads the chosen range of the file ("-": standard input), or fails naming the file, offset
// and size.
int ReadRange(std::string_view command, const Options& options, Bytes& bytes) {
  const char* file = options.File.c_str();
  const std::uint64_t offset = options.Offset.value_or(0);
  if (options.File == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Standard input cannot seek: the bytes before the offset are read and dropped.
    Bytes all;
    unsigned char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
      all.insert(all.end(), buffer, buffer + n);
      if (options.Size && *options.Size <= all.size() && offset <= all.size() - *options.Size) break;
    }
    if (std::ferror(stdin)) return Fail(command, "standard input: cannot read: %s", host::CauseText(errno).c_str());
    const std::uint64_t size = options.Size ? *options.Size : (offset <= all.size() ? all.size() - offset : 0);
    if (offset > all.size() || size > all.size() - offset) {
      return Fail(command, "standard input: offset 0x%llX size 0x%llX lies outside its 0x%llX bytes",
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(all.size()));
    }
    bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return 0;
  }
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(options.File, error);
  if (error) return Fail(command, "%s: cannot read: %s", file, host::CauseText(error.value()).c_str());
  const std::uint64_t size = options.Size ? *options.Size : (offset <= file_size ? file_size - offset : 0);
  if (offset > file_size || size > file_size - offset) {
    return Fail(command, "%s: offset 0x%llX size 0x%llX lies outside the file (0x%llX bytes)", file,
                static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(file_size));
  }
  std::ifstream in(options.File, std::ios::binary);
  if (in) {
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  }
  if (!in) {
    return Fail(command, "%s: cannot read offset 0x%llX size 0x%llX", file, static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(size));
  }
  return 0;
}

// Writes all of bytes: to standard output ("-" or no OUT), into a device or FIFO, or to a
// regular file that appears only complete.
int WriteWhole(std::string_view command, const std::string& out, const Bytes& bytes) {
  host::OutputError error;
  std::unique_ptr<host::OutputTarget> target = host::OutputTarget::Open(out.empty() ? "-" : out, true, error);
  if (!target || !target->Write(bytes, error) || !target->Finish(error)) {
    return Fail(command, "%s", error.Message.c_str());
  }
  return 0;
}

template <typename Work>
int Run(std::string_view command, Arguments args, std::initializer_list<std::string_view> allowed, Work work) {
  try {
    Options options;
    if (const int status = ParseOptions(command, args, allowed, options)) return status;
    Bytes input;
    if (const int status = work(options, nullptr, input)) return status;  // checks the options
    host::CleanUpOnSignals();
    if (const int status = ReadRange(command, options, input)) return status;
    Bytes output;
    if (const int status = work(options, &input, output)) return status;
    return WriteWhole(command, options.Out, output);
  } catch (const std::bad_alloc&) {
    return Fail(command, "not enough memory");
  }
}

}  // namespace

int RunUnlzss(Arguments args) {
  return Run("unlzss", args, {"--skip"}, [](const Options& o, const Bytes* in, Bytes& out) {
    const std::uint64_t skip = o.Skip.value_or(0);
    if (skip > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return Fail("unlzss", "--skip: %llu is above 0x7FFFFFFF", static_cast<unsigned long long>(skip));
    }
    if (in == nullptr) return 0;
    const auto s = static_cast<std::int32_t>(skip);
    out.resize(codec::LzssExpand({}, *in, s));
    codec::LzssExpand(out, *in, s);
    return 0;
  });
}

int RunUnrle(Arguments args) {
  return Run("unrle", args, {"--width"}, [](const Options& o, const Bytes* in, Bytes& out) {
    if (!o.Width) return Fail("unrle", "--width W is needed");
    if (*o.Width == 0 || *o.Width > 0xFFFF) {
      return Fail("unrle", "--width: %llu is not 1 to 65535", static_cast<unsigned long long>(*o.Width));
    }
    if (in == nullptr) return 0;
    const auto width = static_cast<std::uint16_t>(*o.Width);
    out.assign(codec::RunLengthExpand({}, *in, width), 0);
    codec::RunLengthExpand(out, *in, width);
    return 0;
  });
}

int RunLzss(Arguments args) {
  return Run("lzss", args, {}, [](const Options&, const Bytes* in, Bytes& out) {
    if (in != nullptr) out = codec::LzssPack(*in);
    return 0;
  });
}

}  // namespace mirotel::cli
