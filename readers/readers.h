// SPDX-License-Identifier: GPL-3.0-or-later
// The three readers behind the descriptor's Readers table. Each takes the host's service
// table from its caller (the plug-in's entry points pass the table the host handed over, or
// nil before that) and answers kStatusNoHost without one.
#pragma once

#include "abi/plugin_records.h"

namespace mirotel::readers {

Status ReadDirect(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell) noexcept;
Status ReadTiled(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell) noexcept;
Status ReadPitched(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell) noexcept;

}  // namespace mirotel::readers
