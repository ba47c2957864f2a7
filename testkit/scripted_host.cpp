// SPDX-License-Identifier: GPL-3.0-or-later
#include "testkit/scripted_host.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "abi/little_endian.h"
#include "readers/colour.h"
#include "readers/host_string.h"

namespace mirotel::testkit {
namespace {

// The host each service table serves; nil where the table is free.
std::array<ScriptedHost*, ScriptedHost::kMostHosts> hosts{};

}  // namespace

// Builds a 40-byte bitmap info header without its colour table. A pixel format above 3 gives forty
// zero bytes.
std::vector<std::uint8_t> BitmapHeader(unsigned pixel_format, std::uint16_t width, std::uint16_t height) {
  static constexpr unsigned kBits[4] = {4, 8, 8, 24};
  static constexpr unsigned kColours[4] = {16, 256, 256, 0};
  std::vector<std::uint8_t> header(40, 0);
  if (pixel_format > 3) return header;
  const unsigned bits = kBits[pixel_format];
  // Rows are padded to four bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes.
  const std::uint32_t stride = static_cast<std::uint32_t>((std::uint64_t{width} * bits + 31) / 32 * 4);
  Put32(&header[0], 40);
  Put32(&header[4], width);
  Put32(&header[8], height);  // positive: rows bottom-up
  Put16(&header[12], 1);
  Put16(&header[14], static_cast<std::uint16_t>(bits));
  Put32(&header[16], 0);  // no compression
  Put32(&header[20], stride * height);
  Put32(&header[32], kColours[pixel_format]);
  return header;
}

// A plain function pointer cannot carry an object, so the slot number is a template argument and
// each slot has its own three functions. They may be called only while a host holds the slot, as
// the entry in `hosts` is null otherwise.
template <std::size_t Slot>
Status MIROTEL_STDCALL ScriptedHost::ReadFileService(TArgs_CGVwReadFile00* args, const void* options,
                                                      std::int32_t* cell) {
  return hosts[Slot]->ReadFileCall(args, options, cell);
}

template <std::size_t Slot>
Status MIROTEL_STDCALL ScriptedHost::ConvertPaletteService(TPaletteArgs* args, TPaletteOpts* options,
                                                            std::int32_t* cell) {
  return hosts[Slot]->ConvertPaletteCall(args, options, cell);
}

template <std::size_t Slot>
Status MIROTEL_STDCALL ScriptedHost::MakeBitmapHeaderService(THeaderArgs* args, const void* options,
                                                              std::int32_t* cell) {
  return hosts[Slot]->MakeBitmapHeaderCall(args, options, cell);
}

// The tables for all slots are built once, on the first call, by expanding the slot numbers at
// compile time; the caller gets a copy of its slot's table.
THostServices ScriptedHost::TableFor(std::size_t slot) {
  static const auto tables = []<std::size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<THostServices, kMostHosts> all{};
    ((all[Slots].CGVwReadFile = &ReadFileService<Slots>, all[Slots].ConvertPalette = &ConvertPaletteService<Slots>,
      all[Slots].MakeBitmapHeader = &MakeBitmapHeaderService<Slots>),
     ...);
    return all;
  }(std::make_index_sequence<kMostHosts>{});
  return tables[slot];
}

ScriptedHost::ScriptedHost() {
  while (slot_ < kMostHosts && hosts[slot_]) ++slot_;
  // Without a free slot there is no function set that could lead back to this host, so the program
  // ends here.
  if (slot_ == kMostHosts) std::abort();
  hosts[slot_] = this;
  services_ = TableFor(slot_);
}

// Frees the slot for a later host. A copy of the table kept beyond this point would then reach
// that host instead.
ScriptedHost::~ScriptedHost() { hosts[slot_] = nullptr; }

// Counts from the calls already recorded: after three calls, n = 2 sets 5, so the second call from
// now fails. Zero cancels a planned failure.
void ScriptedHost::FailCall(std::size_t n, Status status) {
  fail_at_ = n == 0 ? 0 : calls_.size() + n;
  fail_status_ = status;
}

std::vector<Service> ScriptedHost::Kinds() const {
  std::vector<Service> kinds;
  for (const HostCall& call : calls_) kinds.push_back(call.Kind);
  return kinds;
}

// Expects BeginCall to have added the current call, so the size is that call's number counted from
// 1. The test is for equality: calls after the chosen one run normally again.
bool ScriptedHost::ShouldFail(Status& status) {
  if (fail_at_ == 0 || calls_.size() != fail_at_) return false;
  status = fail_status_;
  return true;
}

// Runs before any argument check, so refused calls are recorded and counted too. Of the status
// cell only its presence is noted; the result goes back as the return value.
HostCall& ScriptedHost::BeginCall(Service kind, const void* options, const std::int32_t* cell) {
  HostCall& call = calls_.emplace_back();
  call.Kind = kind;
  call.OptionsGiven = options != nullptr;
  call.StatusCellGiven = cell != nullptr;
  return call;
}

Status ScriptedHost::ReadFileCall(TArgs_CGVwReadFile00* args, const void* options, std::int32_t* cell) {
  HostCall& call = BeginCall(Service::ReadFile, options, cell);
  // Returns ahead of ShouldFail: a planned failure that falls on such a call is passed over, and
  // this status is given instead.
  if (!args) return call.Result = kBadArguments;
  Status status = 0;
  // ReadFile fills in the file name, offset and size, so a call made to fail here leaves those
  // fields of its record unset.
  call.Result = ShouldFail(status) ? status : ReadFile(call, *args);
  return call.Result;
}

Status ScriptedHost::ConvertPaletteCall(TPaletteArgs* args, TPaletteOpts* options, std::int32_t* cell) {
  HostCall& call = BeginCall(Service::ConvertPalette, options, cell);
  if (!args || !options) return call.Result = kBadArguments;
  // Recorded ahead of ShouldFail, so a call made to fail still shows what it was given.
  call.Dest = args->Dest;
  call.Source = args->Source;
  call.SourceIsBuffer = args->SourceIsBuffer;
  call.ColourCount = options->ColourCount;
  call.IntelOrder = options->IntelOrder;
  Status status = 0;
  call.Result = ShouldFail(status) ? status : ConvertPalette(call, *args, *options);
  return call.Result;
}

Status ScriptedHost::MakeBitmapHeaderCall(THeaderArgs* args, const void* options, std::int32_t* cell) {
  HostCall& call = BeginCall(Service::MakeBitmapHeader, options, cell);
  if (!args) return call.Result = kBadArguments;
  call.Block = args->Block;
  call.Node = args->Node;
  Status status = 0;
  call.Result = ShouldFail(status) ? status : MakeBitmapHeader(call, *args);
  return call.Result;
}

Status ScriptedHost::FileBytes(const char* name, std::uint32_t offset, std::uint32_t size, std::uint8_t* out) {
  if (!name) return kNoSuchFile;
  const auto file = files_.find(name);
  if (file == files_.end()) return kNoSuchFile;
  const std::vector<std::uint8_t>& bytes = file->second;
  // Added in 64 bits, since offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and
  // pass as inside the file.
  const std::uint64_t end = std::uint64_t{offset} + size;
  if (end > bytes.size() && !short_reads_) return kShortFile;
  // Reached with a range beyond the file only when short reads are on. The part not in the file
  // then reads as zeros: 4 bytes at offset 8 of a 10-byte file give two bytes and two zeros.
  std::memset(out, 0, size);
  if (offset < bytes.size()) {
    const std::uint64_t available = std::min<std::uint64_t>(size, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, static_cast<std::size_t>(available));
  }
  return 0;
}

Status ScriptedHost::ReadFile(HostCall& call, TArgs_CGVwReadFile00& args) {
  call.Buffer = args.Buffer;
  call.FileNamePointer = args.FileName;
  call.FileNameIsHostString = IsHostString(args.FileName);
  if (args.FileName) call.FileName = args.FileName;
  call.Offset = args.Offset;
  call.Size = args.Size;
  // A null buffer is accepted only for a read of zero bytes. The record is complete by now, so a
  // refused call can still be inspected.
  if (!call.FileNameIsHostString || (!args.Buffer && args.Size)) return kBadArguments;
  return FileBytes(args.FileName, args.Offset, args.Size, static_cast<std::uint8_t*>(args.Buffer));
}

Status ScriptedHost::ConvertPalette(HostCall& call, TPaletteArgs& args, const TPaletteOpts& options) {
  const std::uint32_t count = options.ColourCount;
  if ((count != 16 && count != 128 && count != 256) || !args.Dest || !args.Source) return kBadArguments;
  // Two bytes for each colour. The raw words stay in the call's record, whether they come from the
  // caller's buffer or from the file that the catalog node names.
  call.SourceWords.assign(2 * count, 0);
  if (args.SourceIsBuffer == 1) {
    std::memcpy(call.SourceWords.data(), args.Source, 2 * count);
  } else if (args.SourceIsBuffer == 0) {
    const auto& node = *static_cast<const TCatalogNode*>(args.Source);
    if (Status status = FileBytes(node.PaletteFile, node.PaletteOffset, 2 * count, call.SourceWords.data());
        status < 0)
      return status;
  } else {
    return kBadArguments;
  }
  auto* dest = static_cast<std::uint8_t*>(args.Dest);
  // Each two-byte word becomes four bytes, blue first and the last one zero, so `Dest` needs room
  // for 4 * count bytes: 1024 for 256 colours.
  for (std::uint32_t i = 0; i < count; ++i) {
    const readers::Pixel24 colour =
        readers::ExpandColour(readers::ReadColourWord(&call.SourceWords[2 * i], options.IntelOrder != 0));
    dest[4 * i] = colour.Blue;
    dest[4 * i + 1] = colour.Green;
    dest[4 * i + 2] = colour.Red;
    dest[4 * i + 3] = 0;
  }
  return 0;
}

Status ScriptedHost::MakeBitmapHeader(HostCall&, THeaderArgs& args) {
  if (!args.Block || !args.Node) return kBadArguments;
  const unsigned format = args.Node->Bits().PixelFormat();
  // Checked here because BitmapHeader reports no error: it would return a zeroed header, and the
  // call would count as a success.
  if (format > 3) return kBadArguments;
  const std::vector<std::uint8_t> header = BitmapHeader(format, args.Node->Width, args.Node->Height);
  // Writes the 40 header bytes and nothing behind them; a palette has to come from ConvertPalette.
  std::memcpy(args.Block, header.data(), header.size());
  return 0;
}

}  // namespace mirotel::testkit
