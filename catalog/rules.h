// SPDX-License-Identifier: GPL-3.0-or-later
// The rules by which the catalogue places an entry's stored data: where its offsets come
// from, how pieces chain in a file, the range a left-open ImageSkip keeps to, and how a
// stream that holds palette and pixels lays them out once decoded. The catalogue derives its
// values by these rules; what measures or lays out a game's files goes by the same ones.
#pragma once

#include <cstdint>

namespace mirotel::catalog {

// The chain's rounding: a piece chained behind another starts at the other's offset plus its
// size rounded up to a multiple of kChainAlign (ChainEnd: where the chain counts it as ending),
// plus kChainGap.
inline constexpr std::uint64_t kChainAlign = 4;
inline constexpr std::uint64_t kChainGap = 4;
constexpr std::uint64_t ChainEnd(std::uint64_t offset, std::uint64_t size) {
  return offset + (size + kChainAlign - 1) / kChainAlign * kChainAlign;
}
constexpr std::uint64_t ChainNext(std::uint64_t offset, std::uint64_t size) { return ChainEnd(offset, size) + kChainGap; }
static_assert(ChainNext(0x14, 0xA866) == 0xA880 && ChainNext(0x28, 0x39FA) == 0x28 + 0x39FC + 4 &&
              ChainNext(0, 0) == kChainGap && ChainNext(0, 1) == kChainAlign + kChainGap);
static_assert(ChainEnd(0x14, 0xA866) == 0xA87C && ChainEnd(0x28, 0x39FC) == 0x28 + 0x39FC && ChainEnd(3, 0) == 3);

// Where an offset comes from.
enum class Place : std::uint8_t {
  Stated,        // the row gives it
  StandIn,       // the stand-in table gives it
  ChainRounded,  // image: ChainNext(previous row's ImageOffset, its ImageSize)
  ChainExact,    // image: previous row's ImageOffset + its ImageSize
  BehindImage,   // palette: ChainNext(ImageOffset, ImageSize)
  AtImage,       // palette: ImageOffset (one stream holds palette and pixels)
  StepOn,        // palette: previous row's PaletteOffset + the step the row gives
};

// The places that put an offset behind the previous row's picture, and where they put it.
constexpr bool IsChained(Place place) { return place == Place::ChainRounded || place == Place::ChainExact; }
constexpr std::uint64_t ChainedOffset(Place place, std::uint64_t previous_offset, std::uint64_t previous_size) {
  return place == Place::ChainRounded ? ChainNext(previous_offset, previous_size) : previous_offset + previous_size;
}
static_assert(ChainedOffset(Place::ChainRounded, 0x28, 0x39FA) == 0x28 + 0x39FC + 4 &&
              ChainedOffset(Place::ChainExact, 0x10D8, 0x2AC4) == 0x10D8 + 0x2AC4);
static_assert(IsChained(Place::ChainRounded) && IsChained(Place::ChainExact) && !IsChained(Place::Stated) &&
              !IsChained(Place::StandIn) && !IsChained(Place::BehindImage) && !IsChained(Place::AtImage) &&
              !IsChained(Place::StepOn));

// The palette places that follow the entry's own picture, and where they put the palette.
constexpr bool FollowsImage(Place place) { return place == Place::BehindImage || place == Place::AtImage; }
constexpr std::uint64_t PaletteOnImage(Place place, std::uint64_t image_offset, std::uint64_t image_size) {
  return place == Place::BehindImage ? ChainNext(image_offset, image_size) : image_offset;
}
static_assert(PaletteOnImage(Place::BehindImage, 0x14, 0xA866) == 0xA880 && PaletteOnImage(Place::AtImage, 0x32AC, 0x328E) == 0x32AC);
static_assert(FollowsImage(Place::BehindImage) && FollowsImage(Place::AtImage) && !FollowsImage(Place::Stated) &&
              !FollowsImage(Place::StepOn) && !FollowsImage(Place::ChainRounded));

// The rule that an entry's kind of stored data follows, the same for every entry of the kind
// whether the entry's own offsets are stated or not.
enum class PlaceRule : std::uint8_t {
  None,           // nothing placed by a rule: the positions are stated whole
  CellsAndMap,    // tiled: cells and map each in a place of its own, the palette stated
  PaletteBehind,  // one packed picture at a stated offset, its palette chained behind it
  ChainRounded,   // packed pictures chained one behind another in front of their one stated palette
  BackToBack,     // coded pictures back to back, each where the previous one ends
  OneStream,      // palette and pixels decoded from one packed stream
};

// The stated range of an ImageSkip that the entry's own record holds (empty: none stated).
struct SkipRange {
  std::uint32_t Low = 0;
  std::uint32_t High = 0;
  constexpr bool Empty() const { return High == 0; }
  constexpr bool Holds(std::uint64_t skip) const { return !Empty() && skip >= Low && skip <= High; }
};

// A stream that decodes to palette and pixels, by its decoded byte positions: a head of
// bytes that no field reads in front of the palette's colour words, the palette's end, and
// where the rows begin (PaletteSkip, PaletteSkip + the colour words, ImageSkip).
struct StreamHead {
  std::uint32_t PaletteAt = 0;
  std::uint32_t PaletteEnd = 0;
  std::uint32_t RowsAt = 0;
};

struct PlacementRule {
  PlaceRule Rule = PlaceRule::None;
  Place Image = Place::Stated;    // the entry's own row: where its ImageOffset comes from
  Place Palette = Place::Stated;  // and its PaletteOffset
  SkipRange Skip{};               // ChainRounded: the range of ImageSkip
  StreamHead Head{};              // OneStream: the decoded layout
  // The entries of the kind lie in each of their files in catalogue order, at increasing
  // offsets (chained pictures by the chain, the streams of palette and pixels as stated).
  bool InFileOrder = false;
};

}  // namespace mirotel::catalog
