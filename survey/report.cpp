#include "survey/report.h"

namespace mirotel::survey {

bool WriteReport(const SurveyResult&, const std::filesystem::path&, std::string& error) {
  error = "the report is not written yet";
  return false;
}

}  // namespace mirotel::survey
