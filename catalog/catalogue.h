// SPDX-License-Identifier: GPL-3.0-or-later
// The constant catalogue: the root list of the picture tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "abi/catalog_records.h"
#include "catalog/rules.h"

namespace mirotel {

// The root list: the folder "ソラミツ" and the terminator.
extern const TCatalogNode kRootList[2];

// Fields of an entry that can hold a stand-in value.
enum StandInField : std::uint32_t {
  kStandInPaletteOffset = 1u << 0,
  kStandInImageOffset = 1u << 1,
  kStandInImageSize = 1u << 2,
  kStandInMapOffset = 1u << 3,  // TTiledParams
  kStandInImageSkip = 1u << 4,  // TDirectParams
};

// Their names, as `list --json` and positions files give them: entry k names the field of
// bit k.
inline constexpr std::string_view kStandInFieldNames[] = {"PaletteOffset", "ImageOffset", "ImageSize", "MapOffset",
                                                          "ImageSkip"};
inline constexpr std::size_t kStandInFieldCount = std::size(kStandInFieldNames);
static_assert(kStandInImageSkip == 1u << (kStandInFieldCount - 1));

// The field of one bit's name ("" for any other mask).
constexpr std::string_view StandInFieldName(std::uint32_t field) {
  for (std::size_t k = 0; k < kStandInFieldCount; ++k) {
    if (field == std::uint32_t{1} << k) return kStandInFieldNames[k];
  }
  return {};
}
// The bit of the field of this name, or 0 where the name is no stand-in field's.
constexpr std::uint32_t StandInFieldNamed(std::string_view name) {
  for (std::size_t k = 0; k < kStandInFieldCount; ++k) {
    if (kStandInFieldNames[k] == name) return std::uint32_t{1} << k;
  }
  return 0;
}

// An entry whose positions in the game's files are stand-ins, not yet measured: values
// chosen so that every entry's data lies inside its file, clear of all other data, with
// room for a packed picture (the rules are written beside the table in stand_ins.h).
// A field counts as a stand-in also where a stated rule derives it from a stand-in
// (a chained offset behind a stand-in size, a palette behind a stand-in picture).
struct StandIn {
  const TCatalogNode* Entry;
  int Index;                // the entry's walk index, 1 to 163
  std::uint32_t Mask;       // the stand-in fields, as StandInField bits (their names: StandInFieldName)
  bool Measured;            // this build carries values measured in the game's files for them
  catalog::PlacementRule Rule;  // the rule that places the entry's data (as PlacementRuleOf gives it)
};

// In walk order: every entry whose positions the catalogue leaves to be measured. A build
// made with measured positions (script/build --positions FILE) carries those values for the
// entries marked Measured; the others keep their stand-ins.
std::span<const StandIn> StandIns();
// The stand-in record of the entry with this walk index, or null where the catalogue states
// every position of the entry.
const StandIn* FindStandIn(int index);
// The rule that places the data of the entry with this walk index, 1 to 163: its kind's rule
// (the same for the entries of a kind whose positions are stated), and the places of its own
// offsets. PlaceRule::None for an index of no entry and for entries whose kind follows none.
const catalog::PlacementRule& PlacementRuleOf(int index);

}  // namespace mirotel
