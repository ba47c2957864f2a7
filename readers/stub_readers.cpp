// Placeholder readers until the real ones land.
#include "readers/readers.h"

namespace mirotel {
Status MIROTEL_STDCALL ReadDirectImage(const TReadRequest*, std::uint32_t, HGLOBAL* cell) { *cell = nullptr; return -1; }
Status MIROTEL_STDCALL ReadTiledImage(const TReadRequest*, std::uint32_t, HGLOBAL* cell) { *cell = nullptr; return -1; }
Status MIROTEL_STDCALL ReadPitchedImage(const TReadRequest*, std::uint32_t, HGLOBAL* cell) { *cell = nullptr; return -1; }
}  // namespace mirotel
