// Sample games whose unmeasured pieces lie elsewhere than the catalogue's stand-ins put them:
// a seed chooses where the cells and maps of "オープニング" go, the gaps and headers around the
// streams of "データモード", the ImageSkip of each costume of "モモコボンバー", and what fills
// every byte that no entry reads (zeros, noise, text, packed streams that are no pictures,
// bytes behind the last piece). Every value the catalogue states stays where it is, and every
// stated rule holds: the chains of "モモコボンバー" and "みさと", the palette behind each
// "ロード画面" picture, the order of the streams of "データモード", the range of the skips.
//
// Each stand-in size is exactly the stored length of its stream: no stream is padded, so the
// data alone decides where each one ends. The true values come out as a positions file.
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

// Builds the layout of `seed` in memory; the same seed gives the same bytes on every run and
// platform. False with `error` naming what could not be met.
bool BuildLayoutSample(std::uint64_t seed, LayoutSample& out, std::string& error);

}  // namespace mirotel::sample
