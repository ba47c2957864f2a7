// SPDX-License-Identifier: GPL-3.0-or-later
// The services our host lends the plug-in: reading game files, converting palettes and
// writing bitmap headers, over one process-wide game source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "abi/plugin_records.h"
#include "source/game_source.h"

namespace mirotel::host {

// Negative statuses of the host's own. The readers pass them on unchanged.
inline constexpr Status kHostBadArguments = -10;  // a record, buffer or option that cannot be used
inline constexpr Status kHostBadFileName = -11;   // not a host string, or not a bare file name
inline constexpr Status kHostNoSession = -12;     // no game source set
inline constexpr Status kHostNoSuchFile = -13;    // the game has no such file
inline constexpr Status kHostPastEnd = -14;       // the range reaches past the end of the file
inline constexpr Status kHostReadError = -15;     // the file could not be read
inline constexpr Status kHostNoLayout = -16;      // a pixel format without a bitmap layout
inline constexpr Status kHostNotProvided = -17;   // a service slot our host does not fill
inline constexpr Status kHostUnsupported = -18;   // an entry the host cannot open
inline constexpr Status kHostBadBlock = -19;      // a reader handed over no or a malformed block
inline constexpr Status kHostAmbiguousFile = -20; // the game holds files of that name in several places

// Short name of a status for messages: "range past the end of the file" for -14, and so on.
std::string_view StatusText(Status status);

// The game source the services read from. Set it before the module is started; it is read by
// every service call, from any thread, and must outlive them. Null ends the session.
void SetSession(const GameSource* source);
const GameSource* Session();

// The table handed to CGVwIdvInitialize. Slots 4, 6 and 10 are the services below; every
// other slot answers kHostNotProvided.
const THostServices& ServiceTable();

// Why the last failing service call on this thread failed: file, offset, size and cause.
// Empty when none failed since the last ClearServiceMessage on this thread.
std::string ServiceMessage();
void ClearServiceMessage();
// Records a message of the caller's own (used by the host's decoders).
void SetServiceMessage(std::string_view message);

// Slot 4: the Size bytes of FileName from Offset on into Buffer.
Status MIROTEL_STDCALL CGVwReadFile(TArgs_CGVwReadFile00* args, const void* options, std::int32_t* host_status);
// Slot 6: ColourCount colour words into Windows colour-table entries at Dest.
Status MIROTEL_STDCALL ConvertPalette(TPaletteArgs* args, TPaletteOpts* options, std::int32_t* host_status);
// Slot 10: the 40-byte information header for the node at Block.
Status MIROTEL_STDCALL MakeBitmapHeader(THeaderArgs* args, const void* options, std::int32_t* host_status);

// The same read for the host's own use, with a plain name. Sets the message on failure.
Status ReadGameFile(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination) noexcept;

}  // namespace mirotel::host
