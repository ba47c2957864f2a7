// SPDX-License-Identifier: GPL-3.0-or-later
// Calling convention, status type and block handle shared by everything that crosses the host
// boundary. This folder is the bottom layer: the records the host and the plug-in exchange,
// with no code of their own, included by every layer above.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>  // HGLOBAL
#else
using HGLOBAL = void*;  // a movable global memory block, as GlobalAlloc gives it
#endif

#if defined(_WIN32) && defined(__i386__)
#define MIROTEL_STDCALL __attribute__((stdcall))
#else
#define MIROTEL_STDCALL
#endif

// True where the records have the host's 32-bit layout, so their offsets can be checked.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define MIROTEL_32BIT_POINTERS 1
#else
#define MIROTEL_32BIT_POINTERS 0
#endif

namespace mirotel {

// Signed 32-bit status: 0 on success, negative on failure.
using Status = std::int32_t;

inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusNoFormat = -1;         // PixelFormat 4 to 7
inline constexpr Status kStatusPackedPalette = -2;    // direct reader: packed palette not read
inline constexpr Status kStatusOutOfMemory = -3;      // block or working buffer not obtained
// The host sees the same -3 for these: the status says what went wrong in the reader's terms.
inline constexpr Status kStatusMapNotRead = -3;       // tiled reader: the cell map could not be read
inline constexpr Status kStatusNoHost = -3;           // a reader called before the host's service table came

}  // namespace mirotel
