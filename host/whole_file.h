// Files written whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace mirotel::host {

// Writes the whole file or nothing: the bytes go to a temporary file beside `path`, which then
// replaces `path`. False with `error` set; no temporary file is left behind.
bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace mirotel::host
