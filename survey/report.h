// SPDX-License-Identifier: GPL-3.0-or-later
// The survey's report: a page showing every surveyed entry's picture as measured, with its
// method and evidence, and for unresolved entries their best candidates side by side.
#pragma once

#include <filesystem>
#include <string>

#include "output/out_folder.h"
#include "survey/survey.h"

namespace mirotel::survey {

// Writes DIR/index.html and the pictures beside it (DIR is created if missing).
bool WriteReport(const SurveyResult& result, const std::filesystem::path& directory, std::string& error);

// Whether `name` in `folder` is a file a report writes: its page (by what it holds) or one of
// its pictures ("012.png", "012-3.png" for an entry it measures). The survey refuses a folder
// with other files unless --force.
bool IsReportFile(const host::OutputFolder& folder, const std::string& name);

}  // namespace mirotel::survey
