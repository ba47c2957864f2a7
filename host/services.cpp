// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/services.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "output/bitmap.h"
#include "readers/host_string.h"
#include "text/format.h"
#include "text/shown.h"

namespace mirotel::host {

namespace {

// Answers the service calls a module makes to its host: reading game files, expanding palettes and
// writing bitmap headers. Each public service runs its working function inside Guarded, which
// turns an exception into a status, and replies through Finish, which both returns the status and
// stores it for the caller. Palette conversion shares ReadGameFile with the file service. Reads
// need a session set beforehand through SetSession; this pointer is shared by all threads and does
// not own the source, while the text of the last failure is kept per thread.
std::atomic<const GameSource*> g_session{nullptr};

// The last failure's message on this thread. Plain bytes, not a std::string: with the Windows
// threads library a thread_local object that has a destructor is destroyed after the thread's
// emulated TLS storage is freed, which corrupts the heap as a worker thread exits.
struct Message {
  // The text carries no terminating null; Length alone says how many bytes count.
  static constexpr std::size_t kCapacity = 1024;
  char Text[kCapacity];
  std::size_t Length;
};
// Makes the rule above a build error, should a member with a destructor ever be added.
static_assert(std::is_trivially_destructible_v<Message>);
thread_local Message t_message{};

// Copies into the fixed buffer without allocating, so it can still record a message when memory
// has run out, provided the caller passes a literal.
void Note(std::string_view message) noexcept {
  // A message past the capacity (a name of hundreds of bytes) keeps its beginning, cut
  // before a UTF-8 continuation byte.
  std::size_t length = std::min(message.size(), Message::kCapacity);
  // Looks at the first byte left out. For a two-byte character at 1023 and 1024, byte 1024 is a
  // continuation, so the length drops from 1024 to 1023, where the lead byte ends the loop. A
  // message that fits never enters it.
  while (length < message.size() && length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) {
    --length;
  }
  std::memcpy(t_message.Text, message.data(), length);
  t_message.Length = length;
}

// A file name the module passed, as messages show it.
std::string Quoted(std::string_view name) { return "\"" + text::Shown(name) + "\""; }

// The status goes out twice, as the return value and through the pointer, which may be null.
Status Finish(Status status, std::int32_t* host_status) noexcept {
  if (host_status) *host_status = status;
  return status;
}

// Being a template gives each unfilled slot a function of its own that can name its number. It
// takes three pointers as the real services do, which matters under stdcall on 32-bit Windows,
// where the called function removes the arguments from the stack.
template <int Slot>
Status MIROTEL_STDCALL NotProvided(void*, void*, std::int32_t* host_status) {
  // Building the text can run out of memory. The exception must not reach the module, so the
  // earlier message then stays and the status alone tells of the failure.
  try {
    Note("service slot " + std::to_string(Slot) + " is not provided by this host");
  } catch (...) {
  }
  return Finish(kHostNotProvided, host_status);
}

// Filled by position: the real services sit in slots 4, 6 and 10. The number given to each
// NotProvided must equal its position, or its message would name the wrong slot.
constexpr THostServices kTable = {
    NotProvided<0>,   NotProvided<1>, NotProvided<2>, NotProvided<3>, CGVwReadFile,     NotProvided<5>,
    ConvertPalette,   NotProvided<7>, NotProvided<8>, NotProvided<9>, MakeBitmapHeader,
};

}  // namespace

std::string_view StatusText(Status status) {
  switch (status) {
    case kStatusOk: return "success";
    case kStatusNoFormat: return "no pixel format";
    case kStatusPackedPalette: return "packed palette not read";
    case kStatusOutOfMemory: return "out of memory, or the map not read";
    case kHostBadArguments: return "bad service arguments";
    case kHostBadFileName: return "bad file name";
    case kHostNoSession: return "no game open";
    case kHostNoSuchFile: return "no such game file";
    case kHostPastEnd: return "range past the end of the file";
    case kHostReadError: return "read error";
    case kHostNoLayout: return "no bitmap layout";
    case kHostNotProvided: return "service not provided";
    case kHostUnsupported: return "entry kind not supported";
    case kHostBadBlock: return "no usable bitmap";
    case kHostAmbiguousFile: return "ambiguous game file name";
    // Codes not listed above are told apart by sign alone, negative ones being failures.
    default: return status < 0 ? "failure" : "unexpected status";
  }
}

// Release here and acquire in Session ensure that a thread which sees the pointer also sees the
// source fully set up. The change does not wait for running reads, so a replaced source must
// outlive those that already fetched it.
void SetSession(const GameSource* source) { g_session.store(source, std::memory_order_release); }
const GameSource* Session() { return g_session.load(std::memory_order_acquire); }
const THostServices& ServiceTable() { return kTable; }

// Has to be called on the thread that made the failing call, since each thread has its own
// message.
std::string ServiceMessage() { return std::string(t_message.Text, t_message.Length); }
// Successful reads leave the message alone, so an old failure's text remains until it is cleared
// or replaced.
void ClearServiceMessage() { t_message.Length = 0; }
void SetServiceMessage(std::string_view message) { Note(message); }

// The name is checked before the session, so a bad name is reported as such even when no game is
// open. On failure the message is already set for the calling thread, and callers need only pass
// the status on.
Status ReadGameFile(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination) noexcept {
  try {
    const auto where = [&] { return " at offset " + text::Hex(offset) + ", size " + text::Hex(destination.size()); };
    if (!IsBareFileName(name)) {
      Note("cannot read " + Quoted(name) + where() + ": not a bare file name");
      return kHostBadFileName;
    }
    // Fetched once, so the whole call works with one source even if another thread changes the
    // session meanwhile.
    const GameSource* source = Session();
    if (!source) {
      Note("cannot read " + text::Shown(name) + where() + ": no game is open");
      return kHostNoSession;
    }
    std::string cause;
    std::uint64_t size = 0;
    switch (source->ReadSized(name, offset, destination, size, cause)) {
      case GameSource::ReadResult::Done:
        return kStatusOk;
      case GameSource::ReadResult::NoFile:
        Note("cannot read " + text::Shown(name) + where() + ": " + cause);
        // The source reports a missing and an ambiguous name alike as NoFile; asking again
        // separates the two statuses.
        return source->IsAmbiguous(name) ? kHostAmbiguousFile : kHostNoSuchFile;
      case GameSource::ReadResult::PastEnd:
        Note("cannot read " + text::Shown(name) + where() + ": file is " + std::to_string(size) + " bytes (" +
             text::Hex(size) + ") long");
        return kHostPastEnd;
      case GameSource::ReadResult::Failed:
        Note("cannot read " + text::Shown(name) + where() + ": " + cause);
        return kHostReadError;
    }
    return kHostReadError;
  } catch (...) {
    // A literal, because composing a message is one of the things that may just have failed.
    Note("cannot read a game file: out of memory");
    return kHostReadError;
  }
}

namespace {

Status ReadFileService(TArgs_CGVwReadFile00* args, std::int32_t* host_status) {
  if (!args) {
    Note("CGVwReadFile: no argument record");
    return Finish(kHostBadArguments, host_status);
  }
  // Must pass before the length is read below, as only a host string has one stored in front of
  // its characters.
  if (!args->FileName || !IsHostString(args->FileName)) {
    Note("CGVwReadFile: the file name is not a host string");
    return Finish(kHostBadFileName, host_status);
  }
  std::int32_t length = 0;
  // The length is the four bytes just before the first character. The name is taken by that count
  // and not by searching for a null.
  std::memcpy(&length, args->FileName - 4, 4);
  const std::string_view name(args->FileName, static_cast<std::size_t>(length));
  // A null buffer is accepted for a size of zero; the call then goes on with an empty destination
  // and the name and session are still checked.
  if (!args->Buffer && args->Size != 0) {
    Note("CGVwReadFile: no buffer for " + text::Hex(args->Size) + " bytes of " + Quoted(name));
    return Finish(kHostBadArguments, host_status);
  }
  const std::span<std::uint8_t> destination(static_cast<std::uint8_t*>(args->Buffer), args->Size);
  return Finish(ReadGameFile(name, args->Offset, destination), host_status);
}

// Reads two bytes for each colour and writes four, so `Dest` must have room for 4 * ColourCount
// bytes: 16 colours take 32 bytes and give 64, 256 take 512 and give 1024.
Status ConvertPaletteService(TPaletteArgs* args, TPaletteOpts* options, std::int32_t* host_status) {
  if (!args || !options || !args->Dest) {
    Note("ConvertPalette: no argument record, option record or destination");
    return Finish(kHostBadArguments, host_status);
  }
  const std::uint32_t count = options->ColourCount;
  if (count != 16 && count != 128 && count != 256) {
    Note("ConvertPalette: " + std::to_string(count) + " colours; 16, 128 or 256 expected");
    return Finish(kHostBadArguments, host_status);
  }
  if (options->IntelOrder > 1) {
    Note("ConvertPalette: IntelOrder " + std::to_string(options->IntelOrder) + "; 0 or 1 expected");
    return Finish(kHostBadArguments, host_status);
  }
  // Sized for the largest accepted count, which is why the count has to be checked before anything
  // is read into it.
  std::uint8_t words[2 * 256];
  const std::uint8_t* source = nullptr;
  if (args->SourceIsBuffer == 1) {
    // The caller's words are used in place, so they must not overlap the destination: with both
    // starting at the same address, writing colour 0 to bytes 0 to 3 would destroy word 1 at bytes
    // 2 and 3 before it is read.
    source = static_cast<const std::uint8_t*>(args->Source);
    if (!source) {
      Note("ConvertPalette: no colour words");
      return Finish(kHostBadArguments, host_status);
    }
  } else if (args->SourceIsBuffer == 0) {
    const auto* node = static_cast<const TCatalogNode*>(args->Source);
    if (!node || !node->PaletteFile) {
      Note(node ? "ConvertPalette: the entry names no palette file" : "ConvertPalette: no entry");
      return Finish(kHostBadArguments, host_status);
    }
    const Status read = ReadGameFile(node->PaletteFile, node->PaletteOffset, std::span(words, 2 * count));
    // ReadGameFile has already noted the cause, so only its status is passed on.
    if (read < 0) return Finish(read, host_status);
    source = words;
  } else {
    Note("ConvertPalette: SourceIsBuffer " + std::to_string(args->SourceIsBuffer) + "; 0 or 1 expected");
    return Finish(kHostBadArguments, host_status);
  }
  auto* dest = static_cast<std::uint8_t*>(args->Dest);
  const bool intel = options->IntelOrder == 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Bgr c = ExpandColour(ColourWord(source + 2 * i, intel));
    // Blue, green, red and a zero byte is the order of a Windows bitmap's colour table.
    dest[4 * i + 0] = c.Blue;
    dest[4 * i + 1] = c.Green;
    dest[4 * i + 2] = c.Red;
    dest[4 * i + 3] = 0;
  }
  return Finish(kStatusOk, host_status);
}

// Writes exactly kInfoHeaderSize bytes at the start of `Block`, which the caller must have made at
// least that large. Nothing is written unless all checks pass.
Status MakeBitmapHeaderService(THeaderArgs* args, std::int32_t* host_status) {
  if (!args || !args->Block || !args->Node) {
    Note("MakeBitmapHeader: no argument record, block or entry");
    return Finish(kHostBadArguments, host_status);
  }
  const std::optional<BlockLayout> layout = LayoutFor(*args->Node);
  if (!layout) {
    Note("MakeBitmapHeader: pixel format " + std::to_string(args->Node->Bits().PixelFormat()) +
         " has no bitmap layout");
    return Finish(kHostNoLayout, host_status);
  }
  // A bitmap header holds the image size in 32 bits. A 24-bit picture of 40000 by 40000 would need
  // 4,800,000,000 bytes, more than the 4,294,967,295 that fit.
  if (layout->PixelBytes() > UINT32_MAX) {
    Note("MakeBitmapHeader: the picture is too large for a bitmap header");
    return Finish(kHostBadArguments, host_status);
  }
  WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize>(static_cast<std::uint8_t*>(args->Block), kInfoHeaderSize),
                  *layout);
  return Finish(kStatusOk, host_status);
}

// A service proper: nothing it meets leaves it as an exception; one that escapes `service`
// is said as `out_of_memory` and answered with `failure`.
template <typename Service>
Status Guarded(Service service, const char* out_of_memory, Status failure, std::int32_t* host_status) noexcept {
  try {
    return service();
  } catch (...) {
    // The text is a literal from the wrapper, so answering needs no memory.
    Note(out_of_memory);
    return Finish(failure, host_status);
  }
}

}  // namespace

// The unnamed second parameter is unused but keeps the three-argument form of the table's
// functions.
Status MIROTEL_STDCALL CGVwReadFile(TArgs_CGVwReadFile00* args, const void*, std::int32_t* host_status) {
  return Guarded([&] { return ReadFileService(args, host_status); }, "CGVwReadFile: out of memory", kHostReadError,
                 host_status);
}

// An escaped exception is answered with kHostBadArguments here and in MakeBitmapHeader, while
// CGVwReadFile answers with a read error.
Status MIROTEL_STDCALL ConvertPalette(TPaletteArgs* args, TPaletteOpts* options, std::int32_t* host_status) {
  return Guarded([&] { return ConvertPaletteService(args, options, host_status); }, "ConvertPalette: out of memory",
                 kHostBadArguments, host_status);
}

Status MIROTEL_STDCALL MakeBitmapHeader(THeaderArgs* args, const void*, std::int32_t* host_status) {
  return Guarded([&] { return MakeBitmapHeaderService(args, host_status); }, "MakeBitmapHeader: out of memory",
                 kHostBadArguments, host_status);
}

}  // namespace mirotel::host
