// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of the Windows image: headers, export and import directories, version resource and
// where the module keeps its constant data.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugin/about.h"
#include "tests/win32/check.h"
#include "tests/win32/checks.h"
#include "tests/win32/walk.h"

namespace probe {

using mirotel::TCatalogNode;
using mirotel::TPluginDescriptor;

namespace {

// Inspects a loaded 32-bit module where it sits in memory and records each deviation as a check
// result. CheckImage at the end is the entry point: it derives the header pointers from the module
// handle, then runs one check group after another. Image is the view those groups share; it turns
// RVAs into pointers and maps pointers back to the section that holds them. The version group
// instead reads the module's file again through VersionInfo, and the last group walks the records
// reachable from the descriptor.
struct Image {
  const unsigned char* base = nullptr;
  const IMAGE_NT_HEADERS32* nt = nullptr;

  const IMAGE_DATA_DIRECTORY& Directory(int index) const { return nt->OptionalHeader.DataDirectory[index]; }
  template <typename T>
  const T* At(DWORD rva) const {
    return reinterpret_cast<const T*>(base + rva);
  }
  // The section holding the address, or null when it lies outside every section.
  const IMAGE_SECTION_HEADER* SectionOf(const void* address) const {
    const auto* p = static_cast<const unsigned char*>(address);
    // Without this test an address below the base would give a negative difference, which wraps to
    // a huge offset in the unsigned type.
    if (p < base) return nullptr;
    const std::uintptr_t rva = static_cast<std::uintptr_t>(p - base);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      // Either size can be the larger: zero-filled data makes VirtualSize exceed the file data,
      // while file alignment pads the raw size. With VirtualSize 0x1234 and SizeOfRawData 0x1400,
      // an address 0x1300 into the section still counts as inside.
      const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
      if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) return section;
    }
    return nullptr;
  }
  // Looks up the first and the last byte, so a record that runs over into another section fails
  // even when both sections are read-only. The size must be at least 1, because 0 would look up
  // the byte before the address.
  bool Constant(const void* address, std::size_t size) const {
    const IMAGE_SECTION_HEADER* first = SectionOf(address);
    const IMAGE_SECTION_HEADER* last = SectionOf(static_cast<const unsigned char*>(address) + size - 1);
    return first && first == last && !(first->Characteristics & IMAGE_SCN_MEM_WRITE) &&
           !(first->Characteristics & IMAGE_SCN_MEM_EXECUTE);
  }
  bool Code(const void* address) const {
    const IMAGE_SECTION_HEADER* section = SectionOf(address);
    return section && (section->Characteristics & IMAGE_SCN_MEM_EXECUTE);
  }
  std::string SectionName(const void* address) const {
    const IMAGE_SECTION_HEADER* section = SectionOf(address);
    if (!section) return "(outside the image)";
    // A section name fills up to 8 bytes and has no terminator when it uses them all, so the
    // length has to be bounded.
    return std::string(reinterpret_cast<const char*>(section->Name), strnlen(reinterpret_cast<const char*>(section->Name), 8));
  }
};

// Changes ASCII letters only, whatever the locale. DLL names are case-insensitive, so
// "KERNEL32.dll" has to match the lower-case entry "kernel32.dll".
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The first conversion call only measures, the second fills the buffer. The length is passed
// explicitly, so no terminator is counted or written into the result. Empty text returns early
// because the API treats a zero length as an error; a failed conversion also ends as an empty
// string.
std::string Narrow(const std::wstring& text, UINT code_page) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

void CheckHeaders(const Image& image) {
  Group("PE headers");
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base);
  CHECK_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  CHECK_EQ(image.nt->Signature, DWORD{IMAGE_NT_SIGNATURE});
  CHECK_EQ(image.nt->FileHeader.Machine, WORD{IMAGE_FILE_MACHINE_I386});
  CHECK(image.nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
  // This value marks the 32-bit optional header, the layout through which every data directory is
  // read here.
  CHECK_EQ(image.nt->OptionalHeader.Magic, WORD{IMAGE_NT_OPTIONAL_HDR32_MAGIC});
}

void CheckExports(const Image& image, const Module& module) {
  Group("export directory");
  const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  // Without a directory the RVA would be 0 and the code below would read the start of the image as
  // export data.
  if (!CHECK(directory.VirtualAddress != 0 && directory.Size != 0)) return;
  const auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  CHECK_BYTES(image.At<char>(exports->Name), "mirotel.norv");
  CHECK_EQ(exports->Base, DWORD{1});
  CHECK_EQ(exports->NumberOfFunctions, DWORD{2});
  // The loop below reads two entries from the name and ordinal tables, so any other count ends the
  // group here.
  if (!CHECK_EQ(exports->NumberOfNames, DWORD{2})) return;
  // The name and ordinal tables run in parallel, and the ordinal entry is an index into the
  // function table. For i = 0 the index must be 0, which with base 1 gives the public ordinal 1.
  const DWORD* names = image.At<DWORD>(exports->AddressOfNames);
  const WORD* ordinals = image.At<WORD>(exports->AddressOfNameOrdinals);
  const DWORD* functions = image.At<DWORD>(exports->AddressOfFunctions);
  // Names are sorted; each maps to its ordinal and to the address GetProcAddress gives.
  const char* expected[2] = {"CGVwIdvInitialize", "CGVwIdvTerminate"};
  for (unsigned i = 0; i < 2; ++i) {
    CHECK_BYTES(image.At<char>(names[i]), expected[i]);
    CHECK_EQ(ordinals[i] + exports->Base, DWORD{i + 1});
    // An index outside the function table must not be followed. The mismatch has already been
    // recorded by one of the count, base or ordinal checks above.
    if (ordinals[i] >= exports->NumberOfFunctions) continue;
    const DWORD rva = functions[ordinals[i]];
    // Not a forwarder (whose RVA would point into the export directory).
    CHECK(rva < directory.VirtualAddress || rva >= directory.VirtualAddress + directory.Size);
    CHECK_EQ(static_cast<const void*>(image.base + rva), module.Symbol(expected[i]));
    CHECK(image.Code(image.base + rva));
  }
}

void CheckImports(const Image& image) {
  Group("import directory");
  // Only DLLs that every Windows has: no C++ runtime, libgcc or winpthread DLLs.
  const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"};
  std::vector<std::string> imported;
  const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (directory.VirtualAddress) {
    // The descriptor array carries no count; an entry whose Name is zero ends it.
    for (const auto* entry = image.At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); entry->Name; ++entry)
      imported.push_back(image.At<char>(entry->Name));
  }
  std::string list;
  for (const std::string& name : imported) {
    list += (list.empty() ? "" : ", ") + name;
    const bool allowed = system.count(Lower(name)) != 0;
    // Record is called directly, so that the message can name the DLL that is not on the list.
    Record(allowed, __FILE__, __LINE__, "imported DLL is a system DLL", "  imports: " + name);
  }
  std::printf("       imports: %s\n", list.c_str());
  CHECK(std::find_if(imported.begin(), imported.end(),
                     [](const std::string& n) { return Lower(n) == "kernel32.dll"; }) != imported.end());
  const IMAGE_DATA_DIRECTORY& delayed = image.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
  // Delay-loaded DLLs have a directory of their own and would not show up in the list above, so
  // there must be none.
  CHECK(delayed.VirtualAddress == 0 || delayed.Size == 0);
}

class VersionInfo {
 public:
  // A failure of either call leaves data_ empty, which is what Loaded reports. Query is meant to
  // be used only after Loaded has returned true.
  explicit VersionInfo(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!size) return;
    data_.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
  }
  bool Loaded() const { return !data_.empty(); }
  // The returned pointer leads into data_, so it is valid only as long as this object. The length
  // counts characters for string values and bytes for the other values.
  const void* Query(const std::wstring& key, UINT& length) {
    void* value = nullptr;
    length = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), &value, &length)) return nullptr;
    return value;
  }
  // A string of the Japanese, code page 932 block; nullopt when it is missing.
  std::optional<std::wstring> Text(const wchar_t* name) {
    UINT length = 0;
    // The block key is the language and the code page in hexadecimal: 0411, then 03A4, which is
    // 932.
    const auto* text = static_cast<const wchar_t*>(Query(std::wstring(L"\\StringFileInfo\\041103A4\\") + name, length));
    if (!text) return std::nullopt;
    // The reported length includes the terminator; wcsnlen drops it and still never reads beyond
    // the value.
    return std::wstring(text, wcsnlen(text, length));
  }

 private:
  std::vector<unsigned char> data_;
};

// The list pointer travels through the LONG_PTR parameter. Returning TRUE keeps the enumeration
// going, so further languages are collected too.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

void CheckVersionResource(const Module& module, const TPluginDescriptor& descriptor) {
  Group("version resource");
  wchar_t path[MAX_PATH] = {};
  // The path comes from the loaded module itself, so the file inspected is the one that was
  // actually loaded.
  GetModuleFileNameW(static_cast<HMODULE>(module.Handle()), path, MAX_PATH);
  VersionInfo info(path);
  if (!CHECK(info.Loaded())) return;

  std::vector<WORD> languages;
  EnumResourceLanguagesW(static_cast<HMODULE>(module.Handle()), MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                         CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
  CHECK_EQ(languages.size(), std::size_t{1});
  if (!languages.empty()) CHECK_EQ(languages[0], WORD{0x0411});

  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info.Query(L"\\", length));
  if (CHECK(fixed != nullptr && length >= sizeof(VS_FIXEDFILEINFO))) {
    CHECK_EQ(fixed->dwSignature, DWORD{0xFEEF04BD});
    CHECK_EQ(fixed->dwFileVersionMS, DWORD{0x00010001});
    CHECK_EQ(fixed->dwFileVersionLS, DWORD{0});
    CHECK_EQ(fixed->dwProductVersionMS, DWORD{0x00010001});
    CHECK_EQ(fixed->dwProductVersionLS, DWORD{0});
    CHECK_EQ(fixed->dwFileType, DWORD{VFT_DLL});
  }
  const auto* translation = static_cast<const WORD*>(info.Query(L"\\VarFileInfo\\Translation", length));
  // Four bytes are exactly one pair of language and code page; a second pair would make the value
  // longer.
  if (CHECK(translation != nullptr && length == 4)) {
    CHECK_EQ(translation[0], WORD{0x0411});
    CHECK_EQ(translation[1], WORD{932});
  }

  // The Japanese block is the only one.
  for (const wchar_t* other : {L"\\StringFileInfo\\040904B0\\FileDescription", L"\\StringFileInfo\\040904E4\\FileDescription",
                               L"\\StringFileInfo\\041104B0\\FileDescription"})
    Record(info.Query(other, length) == nullptr, __FILE__, __LINE__, "no other string block",
           "  " + Narrow(other, CP_UTF8));

  const auto utf8 = [](const std::optional<std::wstring>& text) { return text ? Narrow(*text, CP_UTF8) : "(missing)"; };
  CHECK_BYTES(utf8(info.Text(L"FileVersion")), "1.1.0.0");
  CHECK_BYTES(utf8(info.Text(L"ProductVersion")), "1.1.0.0");
  CHECK_BYTES(utf8(info.Text(L"FileDescription")), "norvビューワー用Plug-in");
  CHECK_BYTES(utf8(info.Text(L"OriginalFilename")), "mirotel.norv");
  for (const wchar_t* name : {L"CompanyName", L"InternalName", L"LegalTrademarks", L"ProductName"}) {
    const std::optional<std::wstring> text = info.Text(name);
    // A missing string and an empty one are different results here: Text gives nullopt for the
    // first, and that fails.
    Record(text.has_value() && text->empty(), __FILE__, __LINE__, "present and empty",
           "  " + Narrow(name, CP_UTF8) + ": " + Quote(utf8(text)));
  }
  // The copyright line is the about record's, byte for byte once in code page 932.
  const std::optional<std::wstring> copyright = info.Text(L"LegalCopyright");
  CHECK(copyright.has_value() && !copyright->empty());
  if (copyright && descriptor.About && descriptor.About->Copyright)
    CHECK_BYTES(Narrow(*copyright, 932), descriptor.About->Copyright);
  // The comment: one line on the game edition.
  const std::optional<std::wstring> comments = info.Text(L"Comments");
  CHECK(comments.has_value() && !comments->empty());
  if (comments) {
    CHECK(comments->find_first_of(L"\r\n") == std::wstring::npos);
    CHECK(*comments == Wide(MIROTEL_COMMENTS));
  }
}

// Every record and text that the host reads is constant data of the module.
void CheckConstantData(const Image& image, const TPluginDescriptor& descriptor) {
  Group("constant data");
  const auto constant = [&](const void* p, std::size_t size, const char* what) {
    // Null pointers are passed over, so optional texts and backdrops need no test at the call.
    if (!p) return;
    Record(image.Constant(p, size), __FILE__, __LINE__, "in a read-only data section",
           std::string("  ") + what + " lies in " + image.SectionName(p));
  };
  const auto text = [&](const char* p, const char* what) {
    // The terminator is counted, so it must lie in the same section as the text.
    if (p) constant(p, std::strlen(p) + 1, what);
  };
  constant(&descriptor, sizeof descriptor, "the descriptor");
  if (descriptor.About) {
    constant(descriptor.About, sizeof *descriptor.About, "the about record");
    text(descriptor.About->Title, "the title");
    text(descriptor.About->Date, "the date");
    text(descriptor.About->Copyright, "the copyright line");
  }
  text(descriptor.ExtraText, "the extra text");
  // A null reader fails as well, since SectionOf finds no section for it.
  for (auto reader : descriptor.Readers)
    Record(image.Code(reinterpret_cast<const void*>(reader)), __FILE__, __LINE__, "reader in a code section",
           "  reader lies in " + image.SectionName(reinterpret_cast<const void*>(reader)));

  int nodes = 0;
  // A lambda cannot name itself, so it receives itself as the first argument. The depth and length
  // limits end the walk even if lists form a loop or lack a terminator.
  const auto walk = [&](auto&& self, const TCatalogNode* list, int depth) -> void {
    if (!list || depth > kMaxDepth) return;
    for (int i = 0; i < kMaxListLength; ++i) {
      const TCatalogNode& node = list[i];
      constant(&node, sizeof node, "a catalogue node");
      ++nodes;
      static const unsigned char kZero[sizeof(TCatalogNode)] = {};
      // An all-zero node ends the list. It is checked and counted before this test, because the
      // host reads it too.
      if (std::memcmp(&node, kZero, sizeof node) == 0) return;
      text(node.Caption, "a caption");
      if (node.IsFolder()) {
        // For a folder Params is the child list, so the picture checks below must not interpret
        // it.
        self(self, node.Params.Children, depth + 1);
        continue;
      }
      text(node.PaletteFile, "a file name");
      text(node.ImageFile, "a file name");
      // Only the backdrop node itself is checked here; its texts and parameters are not followed.
      constant(node.Backdrop, sizeof(TCatalogNode), "a backdrop");
      if (!node.Params.Raw) continue;
      // The reader slot decides which record Params points to. Slot 1 has a tiled record and slot
      // 2 a strip list, unless the plugin-decoded bit is set; that case and the remaining slots
      // use a direct record.
      const auto bits = node.Bits();
      if (bits.ReaderSlot() == 1) {
        constant(node.Params.Tiled, sizeof(mirotel::TTiledParams), "a tiled parameter record");
        text(node.Params.Tiled->MapFile, "a file name");
      } else if (bits.ReaderSlot() == 2 && !bits.PluginDecoded()) {
        for (const mirotel::TStripRec* s = node.Params.Strips;; ++s) {
          constant(s, sizeof *s, "a strip record");
          // A strip with all four fields zero ends the list, and it has been checked by the time
          // the loop stops.
          if (!s->X && !s->Y && !s->Width && !s->Height) break;
        }
      } else {
        constant(node.Params.Raw, sizeof(mirotel::TDirectParams), "a direct parameter record");
      }
    }
  };
  walk(walk, descriptor.Root, 0);
  std::printf("       %d catalogue nodes (terminators included) checked\n", nodes);
}

}  // namespace

void CheckImage(const Module& module, const TPluginDescriptor& descriptor) {
  Image image;
  // On Windows a module handle is the address at which the image is mapped; e_lfanew is the offset
  // from there to the NT headers.
  image.base = static_cast<const unsigned char*>(module.Handle());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base);
  image.nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.base + dos->e_lfanew);
  CheckHeaders(image);
  CheckExports(image, module);
  CheckImports(image);
  CheckVersionResource(module, descriptor);
  CheckConstantData(image, descriptor);
}

}  // namespace probe
