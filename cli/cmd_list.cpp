// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel list [--json] [--module PATH]: the catalogue tree of a module.
// mirotel info ENTRY [--module PATH]: every field of one entry.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "host/bake.h"
#include "host/entry_ref.h"
#include "host/module.h"
#include "host/positions.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {

namespace {

// JsonParams and PrintEntry share this cap, so both show the same strips. A list that reaches it
// just ends there, with no message.
constexpr std::size_t kMaxStrips = 4096;  // a strip list without its end record stops here

// The two paths are copies of their own, but Positional holds views, so the text behind the
// arguments must outlive this struct. An empty Module means the default module, and an empty
// Positions means no overlay.
struct Options {
  bool Json = false;
  std::optional<std::filesystem::path> Module;
  std::optional<std::filesystem::path> Positions;
  std::vector<std::string_view> Positional;
};

// Parses --json (where allowed), --module PATH and --positions FILE; returns false after
// printing a usage error.
bool Parse(Arguments args, bool allow_json, std::string_view command, Options& options) {
  // One pass, left to right: an option that takes a value consumes the next word as well, and a
  // repeated option keeps its last value. The result of UsageError is dropped in here, so callers
  // return 2 themselves when this fails.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // Where allow_json is false the word falls through to the last option test, so "info --json"
    // is reported as an unknown option.
    if (word == "--json" && allow_json) {
      options.Json = true;
    } else if (word == "--module") {
      // The value is taken as it stands, even if it begins with a dash: "--module --json" sets the
      // path to "--json" and does not turn JSON on.
      if (i + 1 == args.size() || args[i + 1].empty()) {
        UsageError(command, "--module needs a path");
        return false;
      }
      // Going through u8string makes the path read the bytes as UTF-8; built from plain char, it
      // would use the platform's native narrow encoding.
      options.Module = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
      // Steps over the value, which would otherwise be read again as an option or a positional
      // word.
      ++i;
    } else if (word == "--positions") {
      if (i + 1 == args.size() || args[i + 1].empty()) {
        UsageError(command, "--positions needs a file");
        return false;
      }
      // Here the index moves first, so args[i] below is already the value and the loop's own
      // increment then leaves it behind.
      ++i;
      options.Positions = std::filesystem::path(std::u8string(args[i].begin(), args[i].end()));
    } else if (word.size() > 1 && word[0] == '-') {
      UsageError(command, "unknown option " + text::Shown(word));
      return false;
    } else {
      options.Positional.push_back(word);
    }
  }
  return true;
}

// Returns null after printing the reason, so callers only need to pass the failure on.
std::unique_ptr<host::PluginModule> LoadModule(std::string_view command, const Options& options) {
  // value_or evaluates its argument first, so the default path is worked out even when --module
  // was given.
  const std::filesystem::path path = options.Module.value_or(host::DefaultModulePath());
  std::string error;
  std::unique_ptr<host::PluginModule> module = host::PluginModule::Load(path, nullptr, error);
  // A string_view need not end in a null byte, so the length goes along as the precision, which
  // printf expects to be an int.
  if (!module) std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
  return module;
}

// The catalogue that list and info tell: the module's, with --positions laid over it.
struct Catalogue {
  // Declared before Overlay and therefore destroyed after it. Root() hands out a pointer into what
  // these two members provide, so a Catalogue must outlive any walk made from it.
  std::unique_ptr<host::PluginModule> Module;
  std::optional<host::PositionOverlay> Overlay;
  bool Ours = false;  // shaped like the linked catalogue, whose stand-ins are known
  host::BakedState Baked = host::BakedState::Plain;  // mirotel bake wrote the module
  host::BakedRecord Carried;                         // what it says it carries
  // Callers must walk this root and not the module's own, or the positions given with --positions
  // would be missing from what they print.
  const TCatalogNode* Root() const { return Overlay ? Overlay->Root() : Module->Descriptor().Root; }
  // The first rule that fits wins: an overlay answers for every index, then a module of another
  // shape counts as Stated, then a baked record vouches for the indexes it carries, and the linked
  // catalogue's own knowledge answers for the rest. A damaged record falls through to that last
  // rule.
  host::PositionSource SourceOf(int index) const {
    if (Overlay) return Overlay->SourceOf(index);
    if (!Ours) return host::PositionSource::Stated;
    if (Baked == host::BakedState::Baked && Carried.Carries(index)) return host::PositionSource::Measured;
    return host::CatalogueSource(index);
  }
};

// Loads the module and the positions; false after printing why (exit 2).
bool LoadCatalogue(std::string_view command, const Options& options, Catalogue& catalogue) {
  catalogue.Module = LoadModule(command, options);
  if (!catalogue.Module) return false;
  catalogue.Ours =
      WalkCatalogue(catalogue.Module->Descriptor().Root).EntryCount() == WalkCatalogue(kRootList).EntryCount();
  // Read whether or not an overlay follows, because PrintTree reports the baked state in both
  // cases.
  catalogue.Baked = host::ReadBakedRecord(catalogue.Module->Path(), catalogue.Carried);
  if (!options.Positions) return true;
  host::PositionsFile file;
  host::PositionOverlay overlay;
  std::string error;
  // The overlay is built over the module's root, so the module has to be loaded by now. A
  // positions file that fails ends the command instead of falling back to the module's own
  // positions.
  if (!host::LoadPositions(*options.Positions, catalogue.Module->Descriptor().Root, file, overlay, error)) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
    return false;
  }
  catalogue.Overlay = std::move(overlay);
  return true;
}

// Null becomes an empty string here; the JSON fields test for null before calling this, so that
// they can tell a missing text from an empty one.
std::string Text(const char* shift_jis) { return shift_jis ? text::ShiftJisToUtf8(shift_jis) : std::string(); }
// A text of the module's as the tree and the fields show it on a terminal: inert.
std::string Shown(const char* shift_jis) { return text::Shown(Text(shift_jis)); }

// How many entries of the walk point to the same parameter record as `node`.
int Sharers(const CatalogueWalk& walk, const TCatalogNode& node) {
  int count = 0;
  for (const WalkNode& other : walk.Nodes) {
    if (other.Index > 0 && ParamsKindOf(*other.Node) == ParamsKindOf(node) && other.Node->Params.Raw == node.Params.Raw)
      ++count;
  }
  return count;
}

// The raw value comes first, then the decoded parts. ReaderSlot and PixelFormat are printed even
// when zero; the other parts appear only when set.
std::string FlagsText(std::uint32_t flags) {
  const NodeFlags bits{flags};
  std::string text = text::Hex(flags) + ": ReaderSlot " + std::to_string(bits.ReaderSlot());
  if (bits.PluginDecoded()) text += ", PluginDecoded";
  text += ", PixelFormat " + std::to_string(bits.PixelFormat());
  if (bits.IntelOrder()) text += ", IntelOrder";
  if (bits.CellMode()) text += ", CellMode " + std::to_string(bits.CellMode());
  if (bits.PalettePacked()) text += ", PalettePacked";
  if (bits.MapPacked()) text += ", MapPacked";
  if (bits.RunLength()) text += ", RunLength";
  if (bits.SkipInUse()) text += ", bit 15";
  // The upper half is shown shifted down: flags of 0x00030000 give the value 3 here, and an upper
  // half of zero adds nothing.
  if (flags >> 16) text += ", bits 16-31 " + text::Hex(flags >> 16);
  return text;
}

// ---- JSON -----------------------------------------------------------------------------------

void JsonString(std::string& out, std::string_view text) { text::AppendJsonString(out, text); }

// Leaves the object open after the colon; the caller must append a value and then a comma.
void JsonName(std::string& out, std::string_view name) {
  JsonString(out, name);
  out += ':';
}
// Every field ends in a comma, and whoever closes the object overwrites the last one. For a strip,
// {"X":0,"Y":8,"Width":16,"Height":8, becomes a finished object when its final comma turns into
// the brace.
void JsonField(std::string& out, std::string_view name, std::uint64_t value) {
  JsonName(out, name);
  out += std::to_string(value);
  out += ',';
}
void JsonField(std::string& out, std::string_view name, const char* shift_jis) {
  JsonName(out, name);
  // A null pointer is written as a bare null, distinct from the "" of an empty text.
  if (shift_jis) {
    JsonString(out, Text(shift_jis));
  } else {
    out += "null";
  }
  out += ',';
}

// Writes one member whose shape follows the kind of record: an object for Direct and Tiled, an
// array for Strips, null for the rest. The kind must be settled before Params is read, since it
// selects which pointer of Params applies.
void JsonParams(std::string& out, const TCatalogNode& node) {
  JsonName(out, "Params");
  switch (ParamsKindOf(node)) {
    case ParamsKind::Direct: {
      const TDirectParams& direct = *node.Params.Direct;
      out += '{';
      JsonField(out, "PaletteSize", direct.PaletteSize);
      JsonField(out, "PaletteSkip", direct.PaletteSkip);
      JsonField(out, StandInFieldName(kStandInImageSkip), direct.ImageSkip);
      out.back() = '}';
      break;
    }
    case ParamsKind::Tiled: {
      const TTiledParams& tiled = *node.Params.Tiled;
      out += '{';
      JsonField(out, "MapFile", tiled.MapFile);
      JsonField(out, StandInFieldName(kStandInMapOffset), tiled.MapOffset);
      JsonField(out, "MapSize", tiled.MapSize);
      JsonField(out, "MapSkip", tiled.MapSkip);
      JsonField(out, "PaletteSize", tiled.PaletteSize);
      JsonField(out, "PaletteSkip", tiled.PaletteSkip);
      JsonField(out, StandInFieldName(kStandInImageSkip), tiled.ImageSkip);
      out.back() = '}';
      break;
    }
    case ParamsKind::Strips: {
      out += '[';
      const TStripRec* strip = node.Params.Strips;
      for (std::size_t i = 0; i < kMaxStrips; ++i, ++strip) {
        // The end record has all four fields zero. A 16x8 strip at (0, 0) is still a strip,
        // because its size is not zero.
        if (strip->X == 0 && strip->Y == 0 && strip->Width == 0 && strip->Height == 0) break;
        out += '{';
        JsonField(out, "X", strip->X);
        JsonField(out, "Y", strip->Y);
        JsonField(out, "Width", strip->Width);
        JsonField(out, "Height", strip->Height);
        out.back() = '}';
        out += ',';
      }
      // An empty list ends in its opening bracket, so there is no comma to remove and the result
      // is [].
      if (out.back() == ',') out.pop_back();
      out += ']';
      break;
    }
    default:
      out += "null";
  }
  // The comma stays because JsonNode always writes more fields after Params.
  out += ',';
}

// Builds one object for a folder or an entry. Folders get only kind, depth, caption and path;
// source is looked at for entries alone, so a folder may be passed whatever SourceOf returned for
// its index.
std::string JsonNode(const CatalogueWalk& walk, const WalkNode& walked, host::PositionSource source) {
  const TCatalogNode& node = *walked.Node;
  std::string out = "{";
  JsonName(out, "kind");
  JsonString(out, walked.IsFolder() ? "folder" : "entry");
  out += ',';
  JsonField(out, "depth", static_cast<std::uint64_t>(walked.Depth));
  JsonField(out, "caption", node.Caption);
  JsonName(out, "path");
  out += '[';
  for (const std::string& caption : host::CaptionPath(walked)) {
    JsonString(out, caption);
    out += ',';
  }
  // Turns the last comma into the closing bracket, which relies on the path having at least one
  // caption.
  out.back() = ']';
  out += ',';
  if (!walked.IsFolder()) {
    JsonField(out, "index", static_cast<std::uint64_t>(walked.Index));
    JsonField(out, "Flags", node.Flags);
    JsonField(out, "Width", node.Width);
    JsonField(out, "Height", node.Height);
    JsonField(out, "Pitch", node.Pitch);
    JsonField(out, "Aux", node.Aux);
    JsonName(out, "Backdrop");
    const int backdrop = walk.IndexOf(node.Backdrop);
    // Both a missing backdrop and one that is not an entry of this walk come out as null; the text
    // form of info tells the two apart.
    out += backdrop > 0 ? std::to_string(backdrop) : "null";
    out += ',';
    JsonField(out, "PaletteFile", node.PaletteFile);
    JsonField(out, StandInFieldName(kStandInPaletteOffset), node.PaletteOffset);
    JsonField(out, "ImageFile", node.ImageFile);
    JsonField(out, StandInFieldName(kStandInImageOffset), node.ImageOffset);
    JsonField(out, StandInFieldName(kStandInImageSize), node.ImageSize);
    JsonParams(out, node);
    // Same text as "caption" above, this time under the record's own field name; JSON keys are
    // case-sensitive, so the two stay separate.
    JsonField(out, "Caption", node.Caption);
    JsonName(out, "type");
    JsonString(out, EntryKindName(node));
    out += ',';
    JsonName(out, "reader");
    if (node.Bits().PluginDecoded()) {
      JsonString(out, ReaderName(node));
    } else {
      out += "null";
    }
    out += ',';
    JsonName(out, "decoder");
    JsonString(out, node.Bits().PluginDecoded() ? "plugin" : "host");
    out += ',';
    const StandIn* stand_in = source == host::PositionSource::StandIn ? FindStandIn(walked.Index) : nullptr;
    JsonName(out, "measured");
    // True for every source but StandIn, including positions that a module merely states;
    // "positions" names the exact source.
    out += source == host::PositionSource::StandIn ? "false" : "true";
    out += ',';
    JsonName(out, "positions");
    JsonString(out, host::PositionSourceName(source));
    out += ',';
    JsonName(out, "stand_ins");
    out += '[';
    if (stand_in) {
      for (std::size_t k = 0; k < kStandInFieldCount; ++k) {
        // Bit k of the mask belongs to name k of the table: a mask of 5, bits 0 and 2, lists the
        // first and third names.
        if (!(stand_in->Mask & (std::uint32_t{1} << k))) continue;
        JsonString(out, kStandInFieldNames[k]);
        out += ',';
      }
      out.pop_back();
    }
    out += "],";
  }
  // For a folder the comma replaced is the one after the path, for an entry the one after
  // stand_ins.
  out.back() = '}';
  return out;
}

// Gives the command its exit status, 0 or 1, once the output is written. The message goes to
// stderr, so JSON on stdout stays parseable.
int Incomplete(const CatalogueWalk& walk) {
  if (walk.Complete) return 0;
  std::fprintf(stderr, "mirotel: the catalogue nests deeper than %d folders; the deeper lists were left out\n",
               kMaxWalkDepth);
  return 1;
}

// ---- Text -----------------------------------------------------------------------------------

void PrintTree(const CatalogueWalk& walk, const Catalogue& catalogue) {
  // The tallies are gathered while the lines are printed, so the summary below covers exactly the
  // nodes shown above it.
  int folders = 0, entries = 0, plugin = 0, stand_ins = 0, measured_ones = 0;
  for (const WalkNode& walked : walk.Nodes) {
    const TCatalogNode& node = *walked.Node;
    // Two spaces per level, so a node at depth 3 starts after six.
    const std::string indent(static_cast<std::size_t>(walked.Depth) * 2, ' ');
    if (walked.IsFolder()) {
      ++folders;
      std::printf("%s%s/\n", indent.c_str(), Shown(node.Caption).c_str());
      continue;
    }
    ++entries;
    plugin += node.Bits().PluginDecoded() ? 1 : 0;
    const host::PositionSource source = catalogue.SourceOf(walked.Index);
    const bool measured = source != host::PositionSource::StandIn;
    stand_ins += measured ? 0 : 1;
    measured_ones += source == host::PositionSource::Measured ? 1 : 0;
    // Joined into one string first so that the format can pad the size as a single column.
    const std::string size = std::to_string(node.Width) + "x" + std::to_string(node.Height);
    const std::string_view kind = EntryKindName(node);
    const std::string_view reader = ReaderName(node);
    std::printf("%s%3d  %-8s %-17.*s %-16.*s %s%s\n", indent.c_str(), walked.Index, size.c_str(),
                static_cast<int>(kind.size()), kind.data(), static_cast<int>(reader.size()), reader.data(),
                Shown(node.Caption).c_str(),
                !measured ? "  *" : source == host::PositionSource::Measured ? "  (measured)" : "");
  }
  std::printf("\n%d folders, %d entries (%d opened by the plug-in's readers, %d decoded by the host)\n", folders,
              entries, plugin, entries - plugin);
  if (measured_ones > 0) {
    std::printf("(measured) %d entries carry positions measured in the game's files\n", measured_ones);
  }
  if (stand_ins > 0) {
    std::printf("* %d entries carry stand-in positions, not yet measured in the game's files "
                "(mirotel info ENTRY names the fields)\n",
                stand_ins);
  }
  // Printed even when an overlay supplies the positions, since it describes the module file and
  // not the marks above.
  if (catalogue.Baked == host::BakedState::Baked) {
    std::printf("baked: the module carries the positions %s\n", host::BakedRecordText(catalogue.Carried).c_str());
  } else if (catalogue.Baked == host::BakedState::Damaged) {
    std::printf("baked: the module ends in a damaged record of baked positions; its marks are not shown\n");
  }
}

// Names are padded to 14 columns plus a space, so "Width" is followed by ten spaces. A longer name
// is not cut; it only pushes its value to the right.
void PrintLine(std::string_view name, const std::string& value) {
  std::printf("%-14.*s %s\n", static_cast<int>(name.size()), name.data(), value.c_str());
}

// Needs the whole walk and not just the entry, because the backdrop and the count of sharers are
// found by searching it.
void PrintEntry(const CatalogueWalk& walk, const WalkNode& walked, host::PositionSource source) {
  const TCatalogNode& node = *walked.Node;
  PrintLine("entry", std::to_string(walked.Index) + " of " + std::to_string(walk.EntryCount()));
  PrintLine("path", text::Shown(host::CaptionPathText(walked)));
  const std::string_view reader = ReaderName(node);
  PrintLine("kind", std::string(EntryKindName(node)) + " (" +
                        (node.Bits().PluginDecoded() ? std::string(reader) : std::string("decoded by the host")) + ")");
  PrintLine("Flags", FlagsText(node.Flags));
  PrintLine("Width", std::to_string(node.Width));
  PrintLine("Height", std::to_string(node.Height));
  PrintLine("Pitch", std::to_string(node.Pitch));
  PrintLine("Aux", std::to_string(node.Aux));
  // With a backdrop, Pitch and Aux are told a second time as a position: 16 and 24 give "at (16,
  // 24)".
  if (const WalkNode* backdrop = walk.Entry(walk.IndexOf(node.Backdrop))) {
    PrintLine("Backdrop", std::to_string(backdrop->Index) + " " + text::Shown(host::CaptionPathText(*backdrop)) + ", at (" +
                              std::to_string(node.Pitch) + ", " + std::to_string(node.Aux) + ")");
  } else {
    // The pointer is set but leads to no entry of the walk, which is told apart from having no
    // backdrop at all.
    PrintLine("Backdrop", node.Backdrop ? "outside the catalogue" : "none");
  }
  PrintLine("PaletteFile", node.PaletteFile ? Shown(node.PaletteFile) : "none");
  PrintLine(StandInFieldName(kStandInPaletteOffset), text::Hex(node.PaletteOffset));
  PrintLine("ImageFile", node.ImageFile ? Shown(node.ImageFile) : "none");
  PrintLine(StandInFieldName(kStandInImageOffset), text::Hex(node.ImageOffset));
  PrintLine(StandInFieldName(kStandInImageSize), text::Hex(node.ImageSize) + " (" + std::to_string(node.ImageSize) + " bytes)");
  // The count includes this entry, so only 2 or more is worded as shared. It goes unused when the
  // entry has no parameter record.
  const int sharers = Sharers(walk, node);
  const std::string shared = sharers > 1 ? ", shared by " + std::to_string(sharers) + " entries" : ", its own";
  switch (ParamsKindOf(node)) {
    case ParamsKind::Direct: {
      const TDirectParams& direct = *node.Params.Direct;
      PrintLine("Params", "TDirectParams" + shared);
      PrintLine("  PaletteSize", text::Hex(direct.PaletteSize));
      PrintLine("  PaletteSkip", text::Hex(direct.PaletteSkip));
      PrintLine("  " + std::string(StandInFieldName(kStandInImageSkip)), text::Hex(direct.ImageSkip));
      break;
    }
    case ParamsKind::Tiled: {
      const TTiledParams& tiled = *node.Params.Tiled;
      PrintLine("Params", "TTiledParams" + shared);
      PrintLine("  MapFile", tiled.MapFile ? Shown(tiled.MapFile) : "none");
      PrintLine("  " + std::string(StandInFieldName(kStandInMapOffset)), text::Hex(tiled.MapOffset));
      PrintLine("  MapSize", text::Hex(tiled.MapSize));
      PrintLine("  MapSkip", text::Hex(tiled.MapSkip));
      PrintLine("  PaletteSize", text::Hex(tiled.PaletteSize));
      PrintLine("  PaletteSkip", text::Hex(tiled.PaletteSkip));
      PrintLine("  " + std::string(StandInFieldName(kStandInImageSkip)), text::Hex(tiled.ImageSkip));
      break;
    }
    case ParamsKind::Strips: {
      PrintLine("Params", "strip list" + shared);
      const TStripRec* strip = node.Params.Strips;
      // Same end test and same cap as in JsonParams; change both together, or list --json and info
      // will disagree about a strip list.
      for (std::size_t i = 0; i < kMaxStrips; ++i, ++strip) {
        if (strip->X == 0 && strip->Y == 0 && strip->Width == 0 && strip->Height == 0) break;
        PrintLine("  strip", std::to_string(strip->Width) + "x" + std::to_string(strip->Height) + " at (" +
                                 std::to_string(strip->X) + ", " + std::to_string(strip->Y) + ")");
      }
      break;
    }
    default:
      PrintLine("Params", "none");
  }
  PrintLine("Caption", Shown(node.Caption));
  // Looked up for measured entries too, so that the line can name which fields were measured. A
  // stated position gets a plain "yes" whatever the lookup finds.
  const StandIn* stand_in = FindStandIn(walked.Index);
  if (source == host::PositionSource::StandIn && stand_in) {
    PrintLine("measured", "no: stand-in " + host::FieldNames(stand_in->Mask) + " (not yet measured)");
  } else if (source == host::PositionSource::Measured && stand_in) {
    PrintLine("measured", "yes: " + host::FieldNames(stand_in->Mask) + " measured in the game's files");
  } else {
    PrintLine("measured", "yes");
  }
}

}  // namespace

// Exit status 2 stands for a usage error or a module or positions file that did not load, 1 for a
// tree that was printed but cut off at the depth limit, and 0 for a full list.
int RunList(Arguments args) {
  Options options;
  if (!Parse(args, true, "list", options)) return 2;
  if (!options.Positional.empty()) {
    return UsageError("list", "unexpected argument " + text::Shown(options.Positional.front()));
  }
  Catalogue catalogue;
  if (!LoadCatalogue("list", options, catalogue)) return 2;
  // The walk points at nodes reached through catalogue, which is declared earlier and so outlives
  // it.
  const CatalogueWalk walk = WalkCatalogue(catalogue.Root());
  if (options.Json) {
    // The array is put together in memory and written in one call, after every node has been
    // formatted.
    std::string out = "[\n";
    for (std::size_t i = 0; i < walk.Nodes.size(); ++i) {
      out += JsonNode(walk, walk.Nodes[i], catalogue.SourceOf(walk.Nodes[i].Index));
      // Every object but the last is followed by a comma, and an empty walk still gives a valid
      // empty array.
      out += i + 1 < walk.Nodes.size() ? ",\n" : "\n";
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    PrintTree(walk, catalogue);
  }
  return Incomplete(walk);
}

// Follows the steps of RunList up to the walk, then prints only the selected entries. Exit
// statuses mean the same, with 2 also covering an ENTRY that selects nothing valid.
int RunInfo(Arguments args) {
  Options options;
  if (!Parse(args, false, "info", options)) return 2;
  // One word is required, yet that word may be a range, a list or a folder and so select several
  // entries.
  if (options.Positional.size() != 1) {
    return UsageError("info", "name one ENTRY (an index, a range, a list, a caption path or a folder)");
  }
  Catalogue catalogue;
  if (!LoadCatalogue("info", options, catalogue)) return 2;
  const CatalogueWalk walk = WalkCatalogue(catalogue.Root());
  std::string error;
  host::EntrySelection selection;
  // Selection runs against the walked tree, so the indexes and captions accepted here are the ones
  // that list prints for the same module and positions.
  if (!host::SelectEntries(walk, options.Positional.front(), selection, error)) return UsageError("info", error);
  // Notes go to stderr and leave stdout to the entries' fields.
  for (const std::string& note : selection.Notes) std::fprintf(stderr, "mirotel info: %s\n", note.c_str());
  // Several entries are told one after the other, a blank line between them.
  for (std::size_t i = 0; i < selection.Entries.size(); ++i) {
    if (i > 0) std::fputc('\n', stdout);
    PrintEntry(walk, *selection.Entries[i], catalogue.SourceOf(selection.Entries[i]->Index));
  }
  // Reported even if the chosen entries were found, because counts such as the sharers cover only
  // the part of the tree that was walked.
  return Incomplete(walk);
}

}  // namespace mirotel::cli
