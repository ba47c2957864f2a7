// SPDX-License-Identifier: GPL-3.0-or-later
// Sample games whose unmeasured pieces lie elsewhere than the catalogue's stand-ins put them,
// and whose content varies wherever the catalogue leaves it open: a test of the survey on
// games the catalogue allows, not only on the sample's own habits. Every value the catalogue
// states stays where it is, and every stated rule holds: the chains of "モモコボンバー" and
// "みさと", the palette behind each "ロード画面" picture, the order of the streams of
// "データモード", the range of the skips, every stated size. Each stand-in size is exactly
// the stored length of its stream, so the data alone decides where each one ends. The true
// values come out as a positions file.
//
// What the catalogue leaves open, and how a layout varies it (seeded by the layout, per piece
// unless said otherwise):
// - Where the unmeasured pieces lie: the cells and maps of "オープニング" scattered over the
//   free space of their files in a shuffled order (pictures alike, of one size and map size,
//   keep the catalogue's order in a third of the layouts, and are shuffled with the rest in
//   the others); the streams of "データモード" with a header in front of the first
//   and gaps between them; a file's first piece never at 0.
// - The costumes' ImageSkip: within the stated range, at a step chosen per layout of 2, 4, 8
//   or 16 bytes (so at any even alignment), never equal to a neighbour but in the two stated
//   pairs.
// - Palette content (sample/painter.h PaletteKind), stated palettes included: the sample's
//   ramps, random words with bit 15 clear, random words with bit 15 random, random colours
//   sorted by brightness either way, 2 to 16 colours repeated in runs or in turn, one ramp over
//   the whole table with bit 15 on all words or none. A packed palette whose read is too short
//   for its words as literals (the "データモード" head and palette in 0x254 bytes) has its
//   last 16 to 63 colours black.
// - Decoded bytes of a stream that no picture takes (in front of a skip, a data-mode stream's
//   head before the palette and between palette and rows, gaps between the pieces of a shared
//   stream), run by run: band runs, zeros, 0xFF, random bytes (runs of up to 4 KB; longer
//   runs a random byte now and then), a short random pattern repeated, or another picture's
//   rows. The rest of each data-mode source row behind the picture: a band pattern, zeros,
//   0xFF, a random value per row, or the row's first pixels again.
// - How a stream's code ends: a stream whose stored size is stated is as long as its code
//   (references spent as literals until the code fills the read), as a moved one is; padding
//   literals only where that cannot reach, of zeros, 0xFF, random bytes or the data's last
//   bytes repeated. The unused bits of the last flag byte: all literal, all reference, or
//   random.
// - Bytes no entry reads (file headers, gaps, the bytes behind a stream or between two, behind
//   the last piece of a file, which most files have): a header of the file's tag, length and
//   count (at offset 0, most of the time), zeros, 0xFF, random bytes, a copy of a stretch of
//   the piece on either side (less than half of it, anywhere in the gap), a packed stream of
//   data that is no picture, or a packed picture that is no entry's.
// - In front of an unpacked map, and in the part of its read behind its words: words that name
//   cells the map names, zeros, or random words.
// - The opening's pictures (those whose map is stored as it is): drawn in colour as an artist
//   draws for a palette, in the sample's look (bands, frame, bar, the digits on a panel; the
//   sample game's own move their panels and add flat patches, a layout's do not), each index
//   in a colour of its own, then given the colours of a palette picked
//   for the picture (its colours in no order), in half of the layouts' pictures; the others
//   keep their indices under a palette of any kind above, made for no picture (pictures alike
//   that no colour tells apart).
// Left as the sample makes them: the other pictures themselves (panels, digits and bands), the
// run-length code of "みさと" (the stated "静止" is padded with commands that write nothing),
// the host-decoded entries' data.
#pragma once

#include <cstdint>
#include <string>

#include "host/positions.h"
#include "sample/sample.h"

namespace mirotel::sample {

struct LayoutSample {
  std::uint64_t Seed = 0;
  host::PositionsFile Truth;        // every stand-in entry, status "measured", method "generator"
  host::PositionOverlay Catalogue;  // the catalogue with the layout's values; Game's references point into it
  Sample Game;
};

// What a layout varies: everything listed above, or only where the pieces lie (with the
// sample's own content, costume skips at multiples of 8, and gaps of zeros, noise or packed
// data that is no picture), as the first layouts did; some tests keep their seeds of those.
enum class LayoutVariety { Everything, PlacesOnly };

// Builds the layout of `seed` in memory; the same seed gives the same bytes on every run and
// platform. False with `error` naming what could not be met.
bool BuildLayoutSample(std::uint64_t seed, LayoutSample& out, std::string& error,
                       LayoutVariety variety = LayoutVariety::Everything);

}  // namespace mirotel::sample
