// SPDX-License-Identifier: GPL-3.0-or-later
// The positions file on disk and the game's files it records.
#include "host/positions.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "source/game_source.h"
#include "output/out_folder.h"
#include "output/output_target.h"
#include "platform/sha256.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::host {

bool WritePositionsFile(const std::filesystem::path& path, const PositionsFile& file, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = text::PathText(path) + ": is a directory";
    return false;
  }
  const std::string text = FormatPositions(file);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  OutputError out_error;
  // A device, FIFO or other special file (also by way of a link) is written into and stays
  // what it is: a temporary renamed onto it would replace it.
  const std::filesystem::file_status target = std::filesystem::status(path, ec);
  if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target)) {
    const std::unique_ptr<OutputTarget> out = OutputTarget::Open(text::PathText(path), false, out_error);
    if (!out || !out->Write(bytes, out_error) || !out->Finish(out_error)) {
      error = out_error.Message;
      return false;
    }
    return true;
  }
  // Otherwise written whole by way of an exclusive temporary beside it; a link of its name is
  // replaced, never written through. The folder is opened by way of its "." so that a link
  // the user typed as the folder's name is followed, as any link on the way is.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::optional<OutputFolder> out = OutputFolder::Open(folder / ".", false, out_error);
  if (!out || !out->WriteWhole(text::PathText(path.filename()), bytes, out_error)) {
    error = out_error.Message;
    return false;
  }
  return true;
}

std::string HexDigest(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) { return HexDigest(platform::Sha256Of(bytes)); }

std::optional<GameFileId> IdentifyGameFile(const GameSource& source, std::string_view name, std::string& cause) {
  const std::optional<std::uint64_t> size = source.FileSize(name, cause);
  if (!size) return std::nullopt;
  platform::Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::uint64_t at = 0; at < *size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size - at));
    if (!source.Read(name, at, std::span<std::uint8_t>(buffer.data(), n), cause)) return std::nullopt;
    hash.Update(std::span<const std::uint8_t>(buffer.data(), n));
    at += n;
  }
  return GameFileId{std::string(name), *size, HexDigest(hash.Final())};
}

std::vector<std::string> GameMismatches(const PositionsFile& file, const GameSource& source) {
  std::vector<std::string> lines;
  for (const GameFileId& id : file.Game) {
    std::string cause;
    const std::optional<GameFileId> here = IsBareFileName(id.Name) ? IdentifyGameFile(source, id.Name, cause)
                                                                   : std::nullopt;
    if (!here) {
      lines.push_back(text::Shown(id.Name) + ": measured on a file that this game lacks (" + text::Shown(cause) + ")");
    } else if (here->Size != id.Size) {
      lines.push_back(text::Shown(id.Name) + ": measured on a file of " + std::to_string(id.Size) + " bytes; this game's is " +
                      std::to_string(here->Size));
    } else if (here->Sha256 != id.Sha256) {
      lines.push_back(text::Shown(id.Name) + ": measured on a file of other content (SHA-256 " + text::Shown(id.Sha256.substr(0, 12)) +
                      "..., this game's " + here->Sha256.substr(0, 12) + "...)");
    }
  }
  return lines;
}

}  // namespace mirotel::host
