// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/win32/walk.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace probe {
namespace {

using mirotel::TCatalogNode;

// Turns the tree of catalogue nodes under a descriptor into comparable text in two passes over one
// Walker. Index goes first: it checks that each list ends and each folder has children, and maps
// node addresses to positions. List then walks the same tree depth first and writes the lines,
// looking up backdrops in that map. List has no limits of its own, so it may run only after Index
// has succeeded. A node whose bytes are all zero ends a list.
bool AllZero(const TCatalogNode& node) {
  static const unsigned char kZero[sizeof(TCatalogNode)] = {};
  return std::memcmp(&node, kZero, sizeof node) == 0;
}

// State shared by both passes, good for one listing: the maps and the text only grow and are not
// reset.
struct Walker {
  std::map<const void*, std::string> positions;   // node address -> tree position
  std::map<const void*, std::string> first_user;  // parameter record -> first entry using it
  std::string out;
  bool failed = false;

  // First pass: the position of every node, so backdrops can be named.
  void Index(const TCatalogNode* list, const std::string& prefix, int depth) {
    // Nothing but Fail writes to out in this pass, so a failed walk yields just its error line.
    if (failed) return;
    if (depth > kMaxDepth) return Fail("nesting deeper than the limit at " + prefix);
    for (int i = 0;; ++i) {
      // The terminator counts towards the limit: at most 4095 nodes plus the zero node at index
      // 4095 pass.
      if (i >= kMaxListLength) return Fail("list without terminator at " + prefix);
      const TCatalogNode& node = list[i];
      if (AllZero(node)) return;
      // Child 5 of the first child of root node 2 becomes "2.0.5"; root nodes have no prefix and
      // no leading dot.
      const std::string position = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
      positions[&node] = position;
      if (node.IsFolder()) {
        if (!node.Params.Children) return Fail("folder without child list at " + position);
        Index(node.Params.Children, position, depth + 1);
        // Without this return the outer levels would go on after an error and could append further
        // ones.
        if (failed) return;
      }
    }
  }

  void Fail(const std::string& why) {
    failed = true;
    out += "error: " + why + "\n";
  }

  // A null pointer gives a bare dash, while an empty string gives two quotes, so the two stay
  // distinct in the listing.
  static std::string Text(const char* text) {
    if (!text) return "-";
    return "\"" + std::string(text) + "\"";
  }

  // A pointer that Index did not meet is named "outside-tree" rather than printed, since addresses
  // differ between loads.
  std::string Reference(const TCatalogNode* node) const {
    if (!node) return "-";
    auto found = positions.find(node);
    return found == positions.end() ? "outside-tree" : found->second;
  }

  std::string Params(const TCatalogNode& node, const std::string& position) {
    const void* raw = node.Params.Raw;
    if (!raw) return "-";
    std::string shared;
    // emplace keeps the first position stored for a record. If entries 0.1 and 0.4 point to the
    // same one, 0.4 gets " same-as 0.1"; this relies on List visiting entries in tree order.
    auto [it, inserted] = first_user.emplace(raw, position);
    if (!inserted) shared = " same-as " + it->second;
    const auto bits = node.Bits();
    char text[256];
    // The flags choose which record type the pointer is read as. Slot 1 is tested first, whatever
    // PluginDecoded says; slot 2 means strips or direct depending on that bit.
    if (bits.ReaderSlot() == 1) {
      const mirotel::TTiledParams& p = *node.Params.Tiled;
      std::snprintf(text, sizeof text, "tiled{map=%s@0x%X+0x%X skip=0x%X palette=0x%X skip=0x%X image-skip=0x%X}",
                    Text(p.MapFile).c_str(), unsigned(p.MapOffset), unsigned(p.MapSize), unsigned(p.MapSkip),
                    unsigned(p.PaletteSize), unsigned(p.PaletteSkip), unsigned(p.ImageSkip));
      return text + shared;
    }
    if (bits.ReaderSlot() == 2 && !bits.PluginDecoded()) {
      std::string strips = "strips{";
      for (int i = 0;; ++i) {
        if (i >= kMaxListLength) return strips + "unterminated}" + shared;
        const mirotel::TStripRec& s = node.Params.Strips[i];
        // A strip with all four fields zero ends the array and is not printed.
        if (!s.X && !s.Y && !s.Width && !s.Height) break;
        std::snprintf(text, sizeof text, "%s%u,%u,%ux%u", i ? " " : "", s.X, s.Y, s.Width, s.Height);
        strips += text;
      }
      return strips + "}" + shared;
    }
    if (bits.PluginDecoded() && (bits.ReaderSlot() == 0 || bits.ReaderSlot() == 2)) {
      const mirotel::TDirectParams& p = *node.Params.Direct;
      std::snprintf(text, sizeof text, "direct{palette=0x%X skip=0x%X image-skip=0x%X}", unsigned(p.PaletteSize),
                    unsigned(p.PaletteSkip), unsigned(p.ImageSkip));
      return text + shared;
    }
    // For other flag combinations the record's layout is not known here, so the pointer is not
    // followed.
    return "unknown-kind" + shared;
  }

  void List(const TCatalogNode* list, const std::string& prefix) {
    for (int i = 0;; ++i) {
      const TCatalogNode& node = list[i];
      if (AllZero(node)) {
        // The end line marks where each list stops: "end" for the root, "2.0.end" for the children
        // of 2.0.
        out += (prefix.empty() ? std::string("end") : prefix + ".end") + "\n";
        return;
      }
      const std::string& position = positions[&node];
      if (node.IsFolder()) {
        char text[160];
        std::snprintf(text, sizeof text, " w=%u h=%u pitch=%u aux=%u backdrop=%s palette=%s@0x%X image=%s@0x%X+0x%X",
                      node.Width, node.Height, node.Pitch, node.Aux, Reference(node.Backdrop).c_str(),
                      Text(node.PaletteFile).c_str(), unsigned(node.PaletteOffset), Text(node.ImageFile).c_str(),
                      unsigned(node.ImageOffset), unsigned(node.ImageSize));
        out += position + " folder " + Text(node.Caption);
        // A folder's other fields are all zero; anything else is shown.
        if (node.Width || node.Height || node.Pitch || node.Aux || node.Backdrop || node.PaletteFile ||
            node.PaletteOffset || node.ImageFile || node.ImageOffset || node.ImageSize)
          out += text;
        out += "\n";
        List(node.Params.Children, position);
        continue;
      }
      char text[512];
      std::snprintf(text, sizeof text,
                    " entry flags=0x%08X %ux%u pitch=%u aux=%u backdrop=%s palette=%s@0x%X image=%s@0x%X+0x%X ",
                    unsigned(node.Flags), node.Width, node.Height, node.Pitch, node.Aux,
                    Reference(node.Backdrop).c_str(), Text(node.PaletteFile).c_str(), unsigned(node.PaletteOffset),
                    Text(node.ImageFile).c_str(), unsigned(node.ImageOffset), unsigned(node.ImageSize));
      out += position + text + "params=" + Params(node, position) + " " + Text(node.Caption) + "\n";
    }
  }
};

}  // namespace

std::string CatalogueListing(const mirotel::TPluginDescriptor& descriptor) {
  Walker walker;
  if (!descriptor.Root) return "error: no root list\n";
  walker.Index(descriptor.Root, "", 0);
  if (walker.failed) return walker.out;
  walker.List(descriptor.Root, "");
  char totals[64];
  int folders = 0;
  // The map is keyed by address, so a node reached through two folders counts once in the totals.
  for (const auto& [address, position] : walker.positions)
    folders += static_cast<const TCatalogNode*>(address)->IsFolder();
  std::snprintf(totals, sizeof totals, "folders=%d entries=%d\n", folders,
                static_cast<int>(walker.positions.size()) - folders);
  return walker.out + totals;
}

}  // namespace probe
