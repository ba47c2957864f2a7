// SPDX-License-Identifier: GPL-3.0-or-later
// Entry points and the constant descriptor. This file is compiled with the Shift-JIS
// execution character set, so the title below is stored as code page 932 bytes.
#include "plugin/plugin.h"

#include "catalog/catalogue.h"
#include "plugin/about.h"
#include "readers/readers.h"

#if defined(_WIN32)
#define MIROTEL_EXPORT
#else
#define MIROTEL_EXPORT __attribute__((visibility("default")))
#endif

namespace mirotel {

// Constant initialisation puts the null in place before any code runs. CGVwIdvInitialize is what
// sets it, and the three readers below pass on whatever it holds at the time of each call.
constinit const THostServices* HostServices = nullptr;

// The major number sits above the low eight bits: 1 and 1 give (1 << 8) | 1 = 257, which
// kPluginVersion must equal or the build stops.
static_assert(kPluginVersion == ((MIROTEL_VERSION_MAJOR << 8) | MIROTEL_VERSION_MINOR),
              "the about record and the version resource give the same version");

constinit const TPluginAbout kAbout = {
    MIROTEL_TITLE,
    kPluginVersion,
    MIROTEL_DATE,
    MIROTEL_COPYRIGHT,
};

Status MIROTEL_STDCALL ReadDirectImage(const TReadRequest* request, std::uint32_t, HGLOBAL* handle_cell) {
  return readers::ReadDirect(HostServices, request, handle_cell);
}
Status MIROTEL_STDCALL ReadTiledImage(const TReadRequest* request, std::uint32_t, HGLOBAL* handle_cell) {
  return readers::ReadTiled(HostServices, request, handle_cell);
}
Status MIROTEL_STDCALL ReadPitchedImage(const TReadRequest* request, std::uint32_t, HGLOBAL* handle_cell) {
  return readers::ReadPitched(HostServices, request, handle_cell);
}

namespace {
constexpr char kExtraText[] = "";
}

// Built at compile time from addresses and constants, so the host can be handed a pointer to it
// without any set-up.
constinit const TPluginDescriptor kDescriptor = {
    kDescriptorMagic,
    &kAbout,
    kRootList,
    kExtraText,
    {ReadDirectImage, ReadTiledImage, ReadPitchedImage},
};

}  // namespace mirotel

extern "C" {

MIROTEL_EXPORT mirotel::Status MIROTEL_STDCALL CGVwIdvInitialize(const mirotel::THostContext* host,
                                                                 const std::uint32_t* mode,
                                                                 const mirotel::TPluginDescriptor** descriptor) {
  // Mode 2 leaves the table from an earlier call as it was and does not touch host. In any other
  // mode host is dereferenced and must be valid.
  if (*mode != 2) mirotel::HostServices = host->Services;
  *descriptor = &mirotel::kDescriptor;
  return mirotel::kStatusOk;
}

// Nothing is released here, and HostServices keeps its value.
MIROTEL_EXPORT mirotel::Status MIROTEL_STDCALL CGVwIdvTerminate(const void*, const void*, const void*) {
  return mirotel::kStatusOk;
}

}  // extern "C"
