// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's exports, descriptor and the one mutable global, HostServices.
#pragma once

#include "abi/plugin_records.h"

namespace mirotel {

extern const TPluginDescriptor kDescriptor;
extern const TPluginAbout kAbout;

// The host's service table; nil until CGVwIdvInitialize is called with a Mode other than 2.
extern const THostServices* HostServices;

// The descriptor's readers: each hands HostServices to the reader it stands for (readers/readers.h).
Status MIROTEL_STDCALL ReadDirectImage(const TReadRequest* request, std::uint32_t unused, HGLOBAL* handle_cell);
Status MIROTEL_STDCALL ReadTiledImage(const TReadRequest* request, std::uint32_t unused, HGLOBAL* handle_cell);
Status MIROTEL_STDCALL ReadPitchedImage(const TReadRequest* request, std::uint32_t unused, HGLOBAL* handle_cell);

}  // namespace mirotel

extern "C" {
mirotel::Status MIROTEL_STDCALL CGVwIdvInitialize(const mirotel::THostContext* host, const std::uint32_t* mode,
                                                  const mirotel::TPluginDescriptor** descriptor);
mirotel::Status MIROTEL_STDCALL CGVwIdvTerminate(const void* a, const void* b, const void* c);
}
