// The survey's report: a page showing every surveyed entry's picture as measured, with its
// method and evidence, and for unresolved entries their best candidates side by side.
#pragma once

#include <filesystem>
#include <string>

#include "survey/survey.h"

namespace mirotel::survey {

// Writes DIR/index.html and the pictures beside it (DIR is created if missing).
bool WriteReport(const SurveyResult& result, const std::filesystem::path& directory, std::string& error);

}  // namespace mirotel::survey
