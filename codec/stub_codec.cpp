// Placeholder decoders until the real ones land.
#include "codec/cells.h"
#include "codec/lzss.h"
#include "codec/run_length.h"

namespace mirotel::codec {
// Satisfies the codec calls without decoding: both expanders report 0 bytes for any stream, and no
// destination is written.
std::size_t LzssExpand(std::span<std::uint8_t>, std::span<const std::uint8_t>, std::int32_t) noexcept { return 0; }
std::size_t RunLengthExpand(std::span<std::uint8_t>, std::span<const std::uint8_t>, std::uint16_t) noexcept { return 0; }
// Returns no count, so the only sign is a destination that keeps its earlier bytes.
void ComposeCells(std::span<std::uint8_t>, std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                  const CellPicture&) noexcept {}
}  // namespace mirotel::codec
