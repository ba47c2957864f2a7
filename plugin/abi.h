// Calling convention and status type shared by everything that crosses the host boundary.
#pragma once

#include <cstdint>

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
inline constexpr Status kStatusOutOfMemory = -3;      // block or buffer not obtained; tiled map not read

}  // namespace mirotel
