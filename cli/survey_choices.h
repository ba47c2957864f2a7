// SPDX-License-Identifier: GPL-3.0-or-later
// survey --choose ENTRY=N, and the choices made by eye that an earlier positions file holds.
//
// A choice is made against a fresh survey of the game's files: the survey of the same files
// gives the same candidates, so N is checked against the pictures the page showed, and the
// positions file and page are written anew with the choice. A later survey that writes over a
// positions file keeps the choices in it where they were made on the same files and their
// candidate is still offered.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/positions.h"
#include "survey/survey.h"

namespace mirotel::cli {

struct ChoiceRequest {
  std::string Given;  // "22=2", as typed
  int Index = 0;      // the entry's walk index
  std::size_t Number = 0;
};

// Reads each ENTRY=N (ENTRY as the other commands name one entry). False with `error` set to
// one line on a malformed one, an entry that is not there or names several, or one entry
// given two numbers.
bool ReadChoices(const std::vector<std::string>& given, std::vector<ChoiceRequest>& out, std::string& error);

// Records each request in the survey's result. False with `error` set to one line, nothing
// changed, where an entry is not one the survey left unresolved or N is not one of its
// candidates.
bool ApplyChoices(const std::vector<ChoiceRequest>& requests, survey::SurveyResult& result, std::string& error);

// The positions file that `out` holds now, where it holds one; a note where it holds
// something else that is not read as one.
std::optional<host::PositionsFile> ReadEarlierPositions(const std::filesystem::path& out, std::vector<std::string>& notes);

// Keeps the choices by eye of `earlier` for entries the survey left unresolved (and the
// requests did not name) where `earlier` was measured on the game files `game` and the
// chosen values are still one of the entry's candidates. One note for choices dropped
// because the game's files differ, one for each choice no longer offered.
void KeepEarlierChoices(const host::PositionsFile& earlier, const std::vector<host::GameFileId>& game,
                        const std::vector<ChoiceRequest>& requests, survey::SurveyResult& result,
                        std::vector<std::string>& notes);

// Where choices were made, whether the positions file fits the catalogue (measured pieces
// clear of one another, as --positions and bake require); false with `error` naming what a
// chosen candidate collides with. A survey's own measurements are not held against it.
bool CheckChoicesFit(const host::PositionsFile& file, std::string& error);

}  // namespace mirotel::cli
