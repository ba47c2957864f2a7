// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/source/images.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/source/raw_sectors.h"

namespace mirotel::test {
namespace fs = std::filesystem;

// Builds disc images and the sheets and control files that go with them, so that tests can read
// one set of game files through many formats. File contents travel as whole byte vectors: an ISO
// image made by xorriso is read in, wrapped sector by sector into raw forms, and written out
// again. Formats too involved to write by hand come from outside tools run through the shell.
// MakeForms ties these together, and its steps must keep their order, because later forms link to
// or name files that earlier steps left in the same folder. Failures surface as exceptions, with a
// tool's own output where it was logged.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The parent folders are made first, so callers such as the one-file branch of MakeRip can write
  // into a folder that does not exist yet.
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one check covers both opening
  // and writing.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const fs::path& path, std::string_view text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> bytes(size);
  // The standard fixes the sequence of mt19937 for a given seed, so the bytes are the same on
  // every platform. Each byte is the top 8 bits of one 32-bit draw.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine() >> 24);
  return bytes;
}

// The process id keeps test programs running side by side apart, and the atomic serial does the
// same for objects within one process. Process ids get reused, so a leftover folder of the same
// name is cleared before the new one is made.
TempFolder::TempFolder(std::string_view tag) {
  static std::atomic<int> serial{0};
  path_ = fs::temp_directory_path() /
          ("mirotel-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Destructors are noexcept, so an exception from remove_all would end the program; the
  // error_code overload reports failure without throwing, and the result is dropped.
  fs::remove_all(path_, ec);
}

bool CanMakeImages() { return fs::exists(MIROTEL_XORRISO); }

// Paths are wrapped in single quotes, so they must not contain one themselves. `options` goes in
// unquoted on purpose, so that the shell splits it into separate arguments. The image's folder
// must exist already, since the log is opened there before xorriso starts.
void MakeIso(const fs::path& tree, const fs::path& image, bool extensions, std::string_view options) {
  const fs::path log = image.string() + ".log";
  // Rock Ridge is on by default in xorriso, so a plain image needs an explicit "off", not just a
  // missing option.
  const std::string off = extensions ? "on" : "off";
  const std::string command = std::string("'") + MIROTEL_XORRISO + "' -abort_on FAILURE -outdev '" + image.string() +
                              "' -rockridge " + off + " -joliet " + off + " " + std::string(options) + " -map '" + tree.string() + "' / >'" +
                              log.string() + "' 2>&1";
  // Without this, an image left from an earlier call could satisfy the existence check below, and
  // xorriso would open it as a medium that already has content.
  fs::remove(image);
  if (std::system(command.c_str()) != 0 || !fs::exists(image)) {
    const auto output = ReadBytes(log);
    throw std::runtime_error("xorriso failed: " + std::string(output.begin(), output.end()));
  }
  fs::remove(log);
}

void MakeRawImage(const fs::path& iso, const fs::path& raw) { WriteBytes(raw, WrapMode1(ReadBytes(iso))); }

// Only the sheet is written: neither `data` nor music.bin is created or checked here. The audio
// track's INDEX 01 at 00:02:00 leaves a pregap of 150 sectors at the start of its file.
void MakeCueSheet(const fs::path& sheet, std::string_view data, std::string_view track_type) {
  WriteText(sheet, "REM made for the disc tests\r\nFILE \"" + std::string(data) + "\" BINARY\r\n  TRACK 01 " +
                       std::string(track_type) +
                       "\r\n    INDEX 01 00:00:00\r\nFILE \"music.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
                       "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
}

namespace {
// "mm:ss:ff" of a sector count.
std::string Time(std::uint64_t sectors) {
  char text[16];
  // There are 75 sectors to a second and 4500 to a minute. 4650 sectors give 4650 / 4500 = 1
  // minute, 62 % 60 = 2 seconds and 0 frames, "01:02:00". Minutes are not wrapped, so they simply
  // grow past two digits.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(sectors / 4500),
                static_cast<unsigned>(sectors / 75 % 60), static_cast<unsigned>(sectors % 75));
  return text;
}
fs::path Named(const fs::path& folder, std::string_view name) {
  // A path built from char8_t text is taken as UTF-8, whatever the narrow encoding of the
  // platform.
  return folder / fs::path(std::u8string(name.begin(), name.end()));
}
}  // namespace

fs::path MakeRip(const fs::path& raw, const fs::path& folder, std::string_view title, std::string_view title_on_disc,
                 bool one_file) {
  // Four seconds for each audio track. It has to exceed 150, because INDEX 01 is set 150 sectors
  // into the track, after its pregap.
  const std::uint64_t audio_sectors = 300;
  // `name` goes only into the sheet's text and `disc_name` only into file names, so the sheet can
  // hold Shift-JIS bytes while the files on disk carry the same title in UTF-8.
  const std::string name(title), disc_name(title_on_disc);
  std::string sheet = "REM GENRE Game\r\nREM COMMENT \"made for the disc tests\"\r\nCATALOG 0000000000000\r\n"
                      "PERFORMER \"" + name + "\"\r\nTITLE \"" + name + "\"\r\n";
  // Appends one track to the sheet, so it must be called after the FILE line the track belongs to.
  // FLAGS has to stand between TRACK and the first INDEX, and only the audio tracks get it. The
  // literal "0" pads the number, which holds for one digit.
  const auto track = [&](int number, std::string_view type, std::string_view indexes) {
    sheet += "  TRACK 0" + std::to_string(number) + " " + std::string(type) + "\r\n";
    if (number > 1) sheet += "    FLAGS DCP\r\n";
    sheet += std::string(indexes);
  };
  if (one_file) {
    auto bytes = ReadBytes(raw);
    // In a single file, every index counts from the start of that file, so the audio tracks are
    // placed after the data. With 1000 data sectors, track 2 has INDEX 00 at 1000 (00:13:25) and
    // INDEX 01 at 1150 (00:15:25), and track 3 has 1300 (00:17:25) and 1450 (00:19:25).
    const std::uint64_t data_sectors = bytes.size() / 2352;
    for (std::uint32_t seed : {21u, 22u}) {
      const auto audio = NoiseBytes(audio_sectors * 2352, seed);
      bytes.insert(bytes.end(), audio.begin(), audio.end());
    }
    WriteBytes(Named(folder, disc_name + ".bin"), bytes);
    sheet += "FILE \"" + name + ".bin\" BINARY\r\n";
    track(1, "MODE1/2352", "    INDEX 01 00:00:00\r\n");
    track(2, "AUDIO", "    INDEX 00 " + Time(data_sectors) + "\r\n    INDEX 01 " + Time(data_sectors + 150) + "\r\n");
    track(3, "AUDIO", "    INDEX 00 " + Time(data_sectors + audio_sectors) + "\r\n    INDEX 01 " +
                          Time(data_sectors + audio_sectors + 150) + "\r\n");
  } else {
    // copy_file does not create folders, unlike WriteBytes in the other branch.
    fs::create_directories(folder);
    fs::copy_file(raw, Named(folder, disc_name + " (Track 1).bin"), fs::copy_options::overwrite_existing);
    sheet += "FILE \"" + name + " (Track 1).bin\" BINARY\r\n";
    track(1, "MODE1/2352", "    INDEX 01 00:00:00\r\n");
    for (int number : {2, 3}) {
      const std::string file = " (Track " + std::to_string(number) + ").bin";
      WriteBytes(Named(folder, disc_name + file), NoiseBytes(audio_sectors * 2352, 20u + static_cast<unsigned>(number)));
      sheet += "FILE \"" + name + file + "\" BINARY\r\n";
      // Times restart with each FILE, so both audio tracks carry the same indexes here.
      track(number, "AUDIO", "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    }
  }
  const fs::path path = Named(folder, disc_name + ".cue");
  WriteText(path, sheet);
  return path;
}

namespace {
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // Lowest byte first, as Put16 does: 2352 (0x930) is stored as 30 09 00 00. The vector must
  // already reach past `at` + 3, since nothing here grows it or checks the range.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
// UTF-8 text (ASCII and kana here) as UTF-16 with a byte-order mark.
std::vector<std::uint8_t> Utf16(std::string_view text, bool little) {
  std::vector<std::uint8_t> out = little ? std::vector<std::uint8_t>{0xFF, 0xFE} : std::vector<std::uint8_t>{0xFE, 0xFF};
  // The index moves by the length of each UTF-8 sequence, so the loop header has no step. "ゲ" is
  // E3 82 B2, which gives 0x3000 | 0x80 | 0x32 = 0x30B2 and is written as B2 30 in little-endian
  // order. Sequences of four bytes are not decoded, and the text must not end inside a sequence.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::uint32_t code = c;
    std::size_t length = 1;
    if (c >= 0xE0) {
      code = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
      length = 3;
    } else if (c >= 0xC0) {
      code = (c & 0x1F) << 6 | (text[i + 1] & 0x3F);
      length = 2;
    }
    i += length;
    const auto high = static_cast<std::uint8_t>(code >> 8), low = static_cast<std::uint8_t>(code);
    out.push_back(little ? low : high);
    out.push_back(little ? high : low);
  }
  return out;
}
void Link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // A hard link avoids copying a whole image for each form. Both names then share one content, so
  // a file must be complete before it is linked and must not be rewritten afterwards. The copy
  // steps in where a link cannot be made, for example across file systems.
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}
}  // namespace

std::vector<std::uint8_t> MediaDescriptor(std::uint32_t sectors, std::uint16_t sector_size) {
  // Header (0x58 bytes), one session block (0x18), four track blocks of 0x50 (the lead-in
  // points A0, A1, A2 and track 1, their TOC fields as a disc's full TOC has them: A0's PMin the
  // first track, A1's the last, A2's PMSF the lead-out), the track's extra block (8: pregap and
  // length), its file name block (0x10) and the name "*.mdf", which stands for the
  // descriptor's own name.
  constexpr std::size_t kSession = 0x58, kTracks = 0x70, kExtra = kTracks + 4 * 0x50, kNames = kExtra + 8,
                        kName = kNames + 0x10;
  // The offsets work out to kExtra 0x1B0, kNames 0x1B8 and kName 0x1C8. The buffer starts as
  // zeros, so any field not set below reads as 0, and the sixth byte reserved for the name is the
  // terminator after "*.mdf".
  std::vector<std::uint8_t> bytes(kName + 6, 0);
  std::memcpy(bytes.data(), "MEDIA DESCRIPTOR", 16);
  bytes[0x10] = 1;
  bytes[0x11] = 3;
  Put16(bytes, 0x14, 1);  // sessions
  Put32(bytes, 0x50, kSession);
  // The session starts 150 sectors ahead of sector 0, at the pregap. The cast wraps -150 to
  // 0xFFFFFF6A, its two's complement form.
  Put32(bytes, kSession + 0, static_cast<std::uint32_t>(-150));
  Put32(bytes, kSession + 4, sectors);
  Put16(bytes, kSession + 8, 1);
  bytes[kSession + 0x0A] = 4;  // track blocks, of any point
  bytes[kSession + 0x0B] = 3;  // of the lead-in points
  Put16(bytes, kSession + 0x0C, 1);
  Put16(bytes, kSession + 0x0E, 1);
  Put32(bytes, kSession + 0x14, kTracks);
  // Disc times count from the start of the pregap, so sector 0 lies at 00:02:00. For 1000 sectors
  // the lead-out is at 1150, stored as plain binary 0, 15 and 25, not as BCD.
  const std::uint32_t lead_out = sectors + 150;
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = kTracks + static_cast<std::size_t>(i) * 0x50;
    bytes[at + 2] = 0x14;
    bytes[at + 4] = static_cast<std::uint8_t>(0xA0 + i);
    // The disc has a single track, so the first track (A0) and the last (A1) are both 1; A2 holds
    // the minute of the lead-out instead.
    bytes[at + 9] = i < 2 ? 1 : static_cast<std::uint8_t>(lead_out / 4500);  // PMin
    if (i == 2) {
      bytes[at + 10] = static_cast<std::uint8_t>(lead_out / 75 % 60);  // PSec
      bytes[at + 11] = static_cast<std::uint8_t>(lead_out % 75);       // PFrame
    }
  }
  const std::size_t track = kTracks + 3 * 0x50;
  bytes[track + 0] = 0xAA;  // Mode 1
  bytes[track + 1] = sector_size == 2448 ? 8 : 0;  // subchannel
  bytes[track + 2] = 0x14;
  bytes[track + 4] = 1;  // point: track 1
  bytes[track + 10] = 2;  // PMSF 00:02:00, where the track starts
  Put32(bytes, track + 0x0C, kExtra);
  // The size of one stored sector in the .mdf. It must agree with the file placed beside the
  // descriptor: 2448 means each 2352-byte sector is followed by 96 bytes of subchannel.
  Put16(bytes, track + 0x10, sector_size);
  Put32(bytes, track + 0x24, 0);  // first sector
  Put32(bytes, track + 0x28, 0);  // its offset in the .mdf (64 bits)
  Put32(bytes, track + 0x30, 1);  // file names
  Put32(bytes, track + 0x34, kNames);
  Put32(bytes, kExtra + 4, sectors);  // no pregap; the length
  Put32(bytes, kNames, kName);
  std::memcpy(bytes.data() + kName, "*.mdf", 5);
  return bytes;
}

// The number of entry calls below must match TocEntries=4, and the entries are numbered from 0.
std::string CloneCdControl(std::uint32_t sectors) {
  std::string text = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\nSessions=1\r\nDataTracksScrambled=0\r\n"
                     "CDTextLength=0\r\n[Session 1]\r\nPreGapMode=1\r\nPreGapSubC=0\r\n";
  const auto entry = [&](int number, const char* point, std::uint32_t plba, int pmin, int psec, int pframe) {
    text += "[Entry " + std::to_string(number) + "]\r\nSession=1\r\nPoint=" + point +
            "\r\nADR=0x01\r\nControl=0x04\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\n"
            "PMin=" + std::to_string(pmin) + "\r\nPSec=" + std::to_string(psec) + "\r\nPFrame=" + std::to_string(pframe) +
            "\r\nPLBA=" + std::to_string(plba) + "\r\n";
  };
  const std::uint32_t out = sectors + 150;
  entry(0, "0xa0", 6750, 1, 32, 0);
  entry(1, "0xa1", 6750, 1, 0, 0);
  // The lead-out is given twice: PLBA counts from sector 0, while the minute, second and frame
  // include the 150-sector pregap. 1000 sectors give PLBA 1000 and 0, 15, 25. Track 1 follows the
  // same rule, with PLBA 0 and 0, 2, 0.
  entry(2, "0xa2", sectors, static_cast<int>(out / 4500), static_cast<int>(out / 75 % 60), static_cast<int>(out % 75));
  entry(3, "0x01", 0, 0, 2, 0);
  text += "[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n";
  return text;
}

namespace {

// Runs a shell line; throws with its output when it fails.
void Tool(const std::string& line, const fs::path& log) {
  // The redirection is added to the end of the line, so in a line of several commands it applies
  // to the last one. Each call overwrites the log, which therefore holds only the output of the
  // tool that failed.
  if (std::system((line + " >'" + log.string() + "' 2>&1").c_str()) != 0) {
    const auto output = ReadBytes(log);
    throw std::runtime_error(line + " failed: " + std::string(output.begin(), output.end()));
  }
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, so the lambda takes unsigned char; bytes above 0x7F
  // in a plain char may be negative.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The game's files as the image-making tools people use lay them out, each image from a tree of
// the files taken out of `iso` by xorriso. What the tools leave to their options, varied:
//   - the names' case as the files had it (lower, as the sample writes them; upper, as a copy
//     from a disc has them);
//   - where the files lie: the root, a folder two down, nine folders down (past ISO 9660's
//     eight levels, which the tools relocate or refuse without options);
//   - the names' form in the primary tree: ISO levels 1 to 4, version numbers or none,
//     untranslated, relaxed or lower-case names, 31-character names;
//   - the extensions beside it: Joliet, Rock Ridge (-R and -r), UDF;
//   - the system area: a hybrid image with an MBR and partition offset;
//   - the sheets that tools write: chdman's extraction of a CHD (a .cue over 2048-byte
//     sectors), toc2cue's conversion of a cdrdao .toc over raw sectors.
void AddToolForms(const fs::path& iso, const fs::path& raw, const fs::path& at,
                  const std::function<void(std::string, const fs::path&)>& add) {
  fs::create_directories(at);
  // The toc2cue step changes directory before its log is opened, so a relative path would then
  // point to the wrong place.
  const fs::path folder = fs::absolute(at);
  const fs::path log = folder / "tool.log";
  const fs::path taken = folder / "taken";
  // xorriso refuses to copy files from an image to disk until -osirrox is turned on.
  Tool(std::string("'") + MIROTEL_XORRISO + "' -osirrox on -indev '" + iso.string() + "' -extract / '" + taken.string() + "'",
       log);
  // Copies the files in `taken` to a new tree, under the folder `below` and in one case. It does
  // not descend into folders, so the game's files must lie in the root of the ISO. copy_file is
  // called without an overwrite option and throws on an existing target, so the tools folder must
  // be fresh and no two names may differ only in case.
  const auto lay = [&](const std::string& tree, const std::string& below, bool upper) {
    const fs::path at = folder / tree / below;
    fs::create_directories(at);
    for (const auto& entry : fs::directory_iterator(taken)) {
      const std::string name = entry.path().filename().string();
      fs::copy_file(entry.path(), at / (upper ? Upper(name) : Lower(name)));
      // copy_file may carry over the mode of the extracted file; this replaces it with one fixed
      // mode, so every tree has the same permissions.
      fs::permissions(at / (upper ? Upper(name) : Lower(name)), fs::perms::owner_read | fs::perms::owner_write);
    }
  };
  lay("lower", "", false);
  lay("upper", "", true);
  lay("nested", "Data/Game", false);
  lay("deep", "a/b/c/d/e/f/g/h/i", true);
  // `name` ends up in both the image's file name and the form's name, `options` is split into
  // arguments by the shell, and `tree` must be one of the trees laid out above.
  struct Variant {
    const char* name;
    const char* options;
    const char* tree;
  };
  const std::string mkisofs = fs::exists(MIROTEL_GENISOIMAGE) ? std::string("'") + MIROTEL_GENISOIMAGE + "' -quiet" : "";
  // The deep tree is used twice: with -R the tool moves directories beyond the eighth level to a
  // relocation folder, while -D leaves them where they are.
  const Variant genisoimage[] = {
      {"level1", "", "lower"},
      {"joliet", "-J", "upper"},
      {"rock_ridge", "-R", "nested"},
      {"rock_ridge_r_joliet", "-r -J -joliet-long", "lower"},
      {"level2", "-iso-level 2", "nested"},
      {"level3_31_chars", "-iso-level 3 -l", "upper"},
      {"level4", "-iso-level 4", "lower"},
      {"no_versions_no_dots", "-N -d", "upper"},
      {"untranslated", "-U", "lower"},
      {"relaxed", "-relaxed-filenames -allow-lowercase -allow-multidot", "lower"},
      {"deep_relocated", "-R", "deep"},
      {"deep_allowed", "-D", "deep"},
      {"udf", "-udf", "nested"},
  };
  // Where genisoimage is not installed its variants are left out without an error, so the number
  // of forms depends on the machine.
  if (!mkisofs.empty()) {
    for (const Variant& v : genisoimage) {
      const fs::path image = folder / (std::string("genisoimage-") + v.name + ".iso");
      Tool(mkisofs + " " + v.options + " -o '" + image.string() + "' '" + (folder / v.tree).string() + "'", log);
      add(std::string("genisoimage_") + v.name, image);
    }
  }
  // No check for xorriso is needed here, since extracting `taken` has already required it. The -as
  // mkisofs mode makes it accept the options of mkisofs.
  const std::string xorrisofs = std::string("'") + MIROTEL_XORRISO + "' -as mkisofs -quiet";
  const Variant xorriso[] = {
      {"plain", "", "upper"},
      {"rock_ridge_joliet", "-r -J", "nested"},
      {"level1", "-iso-level 1", "lower"},
      {"level4", "-iso-level 4", "upper"},
      {"untranslated", "-U", "lower"},
      {"no_versions", "-N", "lower"},
      {"deep", "-R -D", "deep"},
      {"hybrid", "-r -J --protective-msdos-label -partition_offset 16", "lower"},
  };
  for (const Variant& v : xorriso) {
    const fs::path image = folder / (std::string("xorrisofs-") + v.name + ".iso");
    Tool(xorrisofs + " " + v.options + " -o '" + image.string() + "' '" + (folder / v.tree).string() + "'", log);
    // The tool's prefix keeps form names unique, as both tables contain "level1", "level4" and
    // "untranslated".
    add(std::string("xorrisofs_") + v.name, image);
  }
  if (fs::exists(MIROTEL_FORMS_CHDMAN)) {
    const std::string chdman = std::string("'") + MIROTEL_FORMS_CHDMAN + "'";
    // The CHD is only a step on the way: the form added is the sheet and data file that chdman
    // writes when it extracts the CHD again.
    Tool(chdman + " createcd -f -i '" + iso.string() + "' -o '" + (folder / "made.chd").string() + "'", log);
    Tool(chdman + " extractcd -f -i '" + (folder / "made.chd").string() + "' -o '" + (folder / "chdman.cue").string() +
             "' -ob '" + (folder / "chdman.bin").string() + "'",
         log);
    add("chdman_extractcd", folder / "chdman.cue");
  }
  if (fs::exists(MIROTEL_TOC2CUE)) {
    Link(raw, folder / "cdrdao.bin");
    WriteText(folder / "cdrdao.toc", "CD_ROM\n\nTRACK MODE1_RAW\nDATAFILE \"cdrdao.bin\"\n");
    // toc2cue finds the data file from the folder it runs in.
    Tool("cd '" + folder.string() + "' && '" + MIROTEL_TOC2CUE + "' cdrdao.toc cdrdao.cue", log);
    add("toc2cue", folder / "cdrdao.cue");
  }
  // Reached only if every tool succeeded; after a failure the log stays in the folder.
  fs::remove(log);
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> MakeForms(const fs::path& iso, const fs::path& other_iso, const fs::path& folder) {
  fs::create_directories(folder);
  const auto cooked = ReadBytes(iso);
  // An ISO image has 2048 bytes of data per sector. The count goes into the CloneCD and Alcohol
  // files and sets the size of the .sub file, so all of them agree with the raw image made from
  // the same bytes.
  const auto sectors = static_cast<std::uint32_t>(cooked.size() / 2048);
  std::vector<std::pair<std::string, fs::path>> forms;
  const auto add = [&](std::string name, const fs::path& path) { forms.emplace_back(std::move(name), path); };

  // The image is brought into this folder because the sheets below name their data files without a
  // path.
  Link(iso, folder / "game.iso");
  add("iso", folder / "game.iso");
  const auto raw = WrapMode1(cooked);
  WriteBytes(folder / "game.bin", raw);
  add("raw", folder / "game.bin");
  WriteText(folder / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  add("cue", folder / "game.cue");
  // This sheet claims 2352-byte sectors although game.iso stores 2048-byte ones. The extract test
  // expects the same files from it as from the other forms.
  WriteText(folder / "says-raw.cue", "FILE \"game.iso\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  add("cue_mode1_2352_over_iso", folder / "says-raw.cue");

  // The pregap stored ahead of the track: 150 Mode 1 sectors of zeros, addressed 00:00:00 on.
  std::vector<std::uint8_t> pregap;
  const std::array<std::uint8_t, 2048> zeros{};
  for (std::uint32_t i = 0; i < 150; ++i) {
    // The unsigned subtraction wraps on purpose: 0 - 150 stands for sector -150, whose address is
    // 00:00:00, and the last one, sector -1, is at 00:01:74. The track's own sectors then continue
    // at 00:02:00, matching INDEX 01 in the sheet.
    const auto sector = EncodeMode1Sector(i - 150, zeros);
    pregap.insert(pregap.end(), sector.begin(), sector.end());
  }
  pregap.insert(pregap.end(), raw.begin(), raw.end());
  WriteBytes(folder / "pregap.bin", pregap);
  WriteText(folder / "pregap.cue",
            "FILE \"pregap.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
  add("cue_pregap_stored", folder / "pregap.cue");
  // The same file once more without its sheet, so nothing beside the data tells where the track
  // begins.
  add("raw_pregap_stored", folder / "pregap.bin");

  WriteBytes(folder / "mode2.bin", WrapMode2Form1(cooked));
  WriteText(folder / "mode2.cue", "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  add("cue_mode2_form1", folder / "mode2.cue");

  std::vector<std::uint8_t> with_sub;
  with_sub.reserve(raw.size() / 2352 * 2448);
  // Each sector is copied and followed by 96 zero bytes, 2352 + 96 = 2448, so the sector at byte
  // 4704 moves to 4896. The raw image must be a whole number of sectors, or the last copy would
  // run past its end.
  for (std::size_t at = 0; at < raw.size(); at += 2352) {
    with_sub.insert(with_sub.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + 2352));
    with_sub.insert(with_sub.end(), 96, 0);
  }
  WriteBytes(folder / "sub.bin", with_sub);
  add("raw_2448", folder / "sub.bin");

  Link(folder / "game.bin", folder / "clone.img");
  // CloneCD keeps the subchannel in a file of its own, 96 bytes a sector, next to an .img of plain
  // 2352-byte sectors. The three files belong together by their shared base name.
  WriteBytes(folder / "clone.sub", std::vector<std::uint8_t>(std::size_t{sectors} * 96, 0));
  WriteText(folder / "clone.ccd", CloneCdControl(sectors));
  add("clonecd", folder / "clone.ccd");

  // The base name must match that of the .mds, because the descriptor names its data file only as
  // "*.mdf".
  Link(folder / "game.bin", folder / "alcohol.mdf");
  WriteBytes(folder / "alcohol.mds", MediaDescriptor(sectors, 2352));
  add("alcohol_2352", folder / "alcohol.mds");
  Link(folder / "sub.bin", folder / "alcohol-sub.mdf");
  WriteBytes(folder / "alcohol-sub.mds", MediaDescriptor(sectors, 2448));
  add("alcohol_2448", folder / "alcohol-sub.mds");

  // Sheets as editors and tools on Windows leave them: UTF-16 with a byte-order mark, CR or CR LF
  // line ends, a name with blanks and no quotes.
  Link(folder / "game.bin", folder / "ゲーム Disc 1.bin");
  // Bare CR line ends and a file name with blanks but no quotes, so the name's end has to be found
  // from the BINARY that follows it.
  WriteBytes(folder / "utf16le.cue",
             Utf16("FILE ゲーム Disc 1.bin BINARY\r  TRACK 01 MODE1/2352\r    INDEX 01 00:00:00\r", true));
  add("cue_utf16le_cr_unquoted", folder / "utf16le.cue");
  WriteBytes(folder / "utf16be.cue",
             Utf16("FILE \"ゲーム Disc 1.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", false));
  add("cue_utf16be", folder / "utf16be.cue");

  // A CHD of the cue sheet, made by chdman where it is installed.
  if (fs::exists(MIROTEL_FORMS_CHDMAN)) {
    const std::string command = std::string("'") + MIROTEL_FORMS_CHDMAN + "' createcd -f -i '" + (folder / "game.cue").string() +
                                "' -o '" + (folder / "game.chd").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("chdman createcd failed");
    add("chd", folder / "game.chd");
  }

  // game.bin must be complete by now, since the toc2cue step links to it. The tools' images go
  // into a folder of their own and are added to the same list through `add`.
  AddToolForms(iso, folder / "game.bin", folder / "tools", add);

  // A playlist whose first disc holds none of the game's files.
  Link(other_iso, folder / "other.iso");
  // game.cue was written near the top; here it is the second entry, after the image without the
  // game.
  WriteText(folder / "game.m3u", "#EXTM3U\r\nother.iso\r\ngame.cue\r\n");
  add("playlist", folder / "game.m3u");
  return forms;
}

void AddFillerFiles(const fs::path& folder, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Adding 1000 and dropping the first digit pads the number to three places: 7 becomes "1007"
    // and then "007". From 1000 files on the numbers repeat (2000 gives "000" again) and would
    // overwrite earlier files, so `count` should not exceed 1000.
    const std::string number = std::to_string(1000 + i).substr(1);
    WriteText(folder / ("aaa" + number + ".dat"), "filler " + number);
  }
}

std::uint64_t SectorOf(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& content,
                       std::size_t sector_size) {
  // At most 64 bytes are compared. File data starts at the beginning of a sector's data area, so a
  // probe this short stays within one sector even in a raw image, where headers interrupt longer
  // content. Files that begin with the same 64 bytes cannot be told apart, and the earliest match
  // wins.
  const std::size_t probe = std::min<std::size_t>(content.size(), 64);
  const auto at = std::search(image.begin(), image.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(probe));
  // An empty probe would match at the very start of the image, so it is refused as not found.
  if (probe == 0 || at == image.end()) throw std::runtime_error("content not found in the image");
  // The division drops the position within the sector: in a raw image, data at byte 25 * 2352 + 16
  // = 58816 gives sector 25.
  return static_cast<std::uint64_t>(at - image.begin()) / sector_size;
}

}  // namespace mirotel::test
