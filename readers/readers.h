// The three readers of the descriptor's Readers table.
#pragma once

#include "plugin/records.h"

namespace mirotel {

Status MIROTEL_STDCALL ReadDirectImage(const TReadRequest* request, std::uint32_t unused, HGLOBAL* handle_cell);
Status MIROTEL_STDCALL ReadTiledImage(const TReadRequest* request, std::uint32_t unused, HGLOBAL* handle_cell);
Status MIROTEL_STDCALL ReadPitchedImage(const TReadRequest* request, std::uint32_t unused, HGLOBAL* handle_cell);

}  // namespace mirotel
