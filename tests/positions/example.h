// SPDX-License-Identifier: GPL-3.0-or-later
// A positions file that holds what the text must carry through: UTF-8 captions, quotes,
// tabs, newlines and control characters in texts, a value at 32 bits' end, a NaN score and a
// score near the double's end, records with and without fields and candidates.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "positions/positions.h"

namespace mirotel::testing_positions {

using namespace mirotel::positions;

inline PositionsFile Example() {
  PositionsFile file;
  file.Game = {{"prolog.bin", 123456, std::string(64, 'a')}, {"ykbin", 0, std::string(64, '0')}};
  PositionRecord measured;
  measured.Index = 4;
  measured.Path = {"ソラミツ", "オープニング", "ユキ(小)"};
  measured.State = PositionStatus::Measured;
  measured.Method = "cells \"and\" map\tpaired";
  measured.Evidence = "rows agree\n100%";
  measured.Fields = {{kStandInImageOffset, 0}, {kStandInImageSize, 4294967295u}, {kStandInMapOffset, 0x1234}};
  PositionRecord unresolved;
  unresolved.Index = 163;
  unresolved.Path = {"ソラミツ", "データモード", "おしまい"};
  unresolved.State = PositionStatus::Unresolved;
  unresolved.Candidates = {{{{kStandInImageOffset, 5}}, 0.25, "close"},
                           {{{kStandInImageOffset, 9}, {kStandInImageSize, 1}}, std::nan(""), ""},
                           {{}, -1e300, "\x01 control"}};
  file.Entries = {measured, unresolved};
  return file;
}

inline void ExpectSame(const PositionsFile& a, const PositionsFile& b) {
  EXPECT_EQ(a.Game, b.Game);
  ASSERT_EQ(a.Entries.size(), b.Entries.size());
  for (std::size_t i = 0; i < a.Entries.size(); ++i) {
    const PositionRecord &x = a.Entries[i], &y = b.Entries[i];
    EXPECT_EQ(x.Index, y.Index);
    EXPECT_EQ(x.Path, y.Path);
    EXPECT_EQ(x.State, y.State);
    EXPECT_EQ(x.Method, y.Method);
    EXPECT_EQ(x.Evidence, y.Evidence);
    EXPECT_EQ(x.Fields, y.Fields);
    ASSERT_EQ(x.Candidates.size(), y.Candidates.size());
    for (std::size_t k = 0; k < x.Candidates.size(); ++k) {
      EXPECT_EQ(x.Candidates[k].Fields, y.Candidates[k].Fields);
      EXPECT_EQ(x.Candidates[k].Why, y.Candidates[k].Why);
      if (std::isnan(x.Candidates[k].Score)) {
        EXPECT_TRUE(std::isnan(y.Candidates[k].Score));
      } else {
        EXPECT_EQ(x.Candidates[k].Score, y.Candidates[k].Score);
      }
    }
  }
}

}  // namespace mirotel::testing_positions
