// SPDX-License-Identifier: GPL-3.0-or-later
// Records shared with the host viewer: the descriptor, the about record, the reader type,
// the host's context and request records and its service table with their argument records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/abi.h"
#include "abi/catalog_records.h"

namespace mirotel {

inline constexpr std::uint32_t kDescriptorMagic = 0x00123458u;
inline constexpr std::uint32_t kPluginVersion = 0x0101u;  // 1.1: major in bits 8-15, minor in 0-7

// The host's request to a reader: the plug-in reads Node only.
struct TReadRequest {
  const TCatalogNode* Node;
};

// A reader: (request, an argument it does not read, the handle cell) -> status.
using TReadImageProc = Status(MIROTEL_STDCALL*)(const TReadRequest* request, std::uint32_t unused,
                                                 HGLOBAL* handle_cell);

struct TPluginAbout {
  const char* Title;
  std::uint32_t Version;
  const char* Date;
  const char* Copyright;
};

struct TPluginDescriptor {
  std::uint32_t Magic;
  const TPluginAbout* About;
  const TCatalogNode* Root;
  const char* ExtraText;
  TReadImageProc Readers[3];
};

// --- Host services -------------------------------------------------------------------

// CGVwReadFile's record. FileName points at the first character of a host string: the
// characters end in a NUL and are preceded by a 32-bit length (at -4) and a positive
// 32-bit reference count (at -8).
struct TArgs_CGVwReadFile00 {
  void* Buffer;
  const char* FileName;
  std::uint32_t Offset;
  std::uint32_t Size;
};

struct TPaletteArgs {
  void* Dest;                     // block start + 40
  const void* Source;             // colour words, or the TCatalogNode
  std::uint32_t SourceIsBuffer;   // 1: Source is a buffer; 0: Source is the node
};

struct TPaletteOpts {
  std::uint32_t ColourCount;  // 16, 128 or 256
  std::uint32_t IntelOrder;   // 1: little-endian colour words
};

struct THeaderArgs {
  void* Block;
  const TCatalogNode* Node;
};

using TReadFileProc = Status(MIROTEL_STDCALL*)(TArgs_CGVwReadFile00* args, const void* options,
                                                std::int32_t* host_status);
using TConvertPaletteProc = Status(MIROTEL_STDCALL*)(TPaletteArgs* args, TPaletteOpts* options,
                                                      std::int32_t* host_status);
using TMakeBitmapHeaderProc = Status(MIROTEL_STDCALL*)(THeaderArgs* args, const void* options,
                                                        std::int32_t* host_status);
using THostProc = Status(MIROTEL_STDCALL*)(void* args, void* options, std::int32_t* host_status);

// The host's table of 32-bit stdcall services; the plug-in calls slots 4, 6 and 10 only.
struct THostServices {
  THostProc Slot0;
  THostProc Slot1;
  THostProc Slot2;
  THostProc Slot3;
  TReadFileProc CGVwReadFile;  // slot 4
  THostProc Slot5;
  TConvertPaletteProc ConvertPalette;  // slot 6
  THostProc Slot7;
  THostProc Slot8;
  THostProc Slot9;
  TMakeBitmapHeaderProc MakeBitmapHeader;  // slot 10
};

// The record CGVwIdvInitialize's first argument points to; the plug-in reads Services only.
struct THostContext {
  const void* Reserved;
  const THostServices* Services;
};

#if MIROTEL_32BIT_POINTERS
static_assert(sizeof(TReadRequest) == 4);
static_assert(sizeof(TPluginAbout) == 16 && offsetof(TPluginAbout, Version) == 4 &&
              offsetof(TPluginAbout, Date) == 8 && offsetof(TPluginAbout, Copyright) == 12);
static_assert(sizeof(TPluginDescriptor) == 28 && offsetof(TPluginDescriptor, About) == 4 &&
              offsetof(TPluginDescriptor, Root) == 8 && offsetof(TPluginDescriptor, ExtraText) == 12 &&
              offsetof(TPluginDescriptor, Readers) == 16);
static_assert(sizeof(TArgs_CGVwReadFile00) == 16 && offsetof(TArgs_CGVwReadFile00, FileName) == 4 &&
              offsetof(TArgs_CGVwReadFile00, Offset) == 8 && offsetof(TArgs_CGVwReadFile00, Size) == 12);
static_assert(sizeof(TPaletteArgs) == 12 && offsetof(TPaletteArgs, Source) == 4 &&
              offsetof(TPaletteArgs, SourceIsBuffer) == 8);
static_assert(sizeof(TPaletteOpts) == 8 && offsetof(TPaletteOpts, IntelOrder) == 4);
static_assert(sizeof(THeaderArgs) == 8 && offsetof(THeaderArgs, Node) == 4);
static_assert(offsetof(THostServices, CGVwReadFile) == 16 && offsetof(THostServices, ConvertPalette) == 24 &&
              offsetof(THostServices, MakeBitmapHeader) == 40);
static_assert(offsetof(THostContext, Services) == 4);
static_assert(sizeof(HGLOBAL) == 4);
#endif

}  // namespace mirotel
