// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of the entry points and the descriptor that hold for both builds of the module.
#include <cstring>
#include <set>
#include <string_view>

#include "tests/win32/check.h"
#include "tests/win32/checks.h"

namespace probe {

using mirotel::TCatalogNode;
using mirotel::TPluginDescriptor;

namespace {
// "ソラミツ" in code page 932.
constexpr std::string_view kTitleShiftJis = "\x83\x5C\x83\x89\x83\x7E\x83\x63";

bool AllZero(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i)
    if (p[i]) return false;
  return true;
}
}  // namespace

const TPluginDescriptor* CheckEntryPoints(const Module& module) {
  Group("entry points by name and ordinal");
  void* initialize = module.Symbol("CGVwIdvInitialize");
  void* terminate = module.Symbol("CGVwIdvTerminate");
  CHECK(initialize != nullptr);
  CHECK(terminate != nullptr);
  CHECK(initialize != terminate);
#ifdef _WIN32
  CHECK_EQ(module.Ordinal(1), initialize);
  CHECK_EQ(module.Ordinal(2), terminate);
  CHECK(module.Ordinal(3) == nullptr);
  // The names are undecorated: no stdcall suffix, no C++ names.
  CHECK(module.Symbol("CGVwIdvInitialize@12") == nullptr);
  CHECK(module.Symbol("_CGVwIdvInitialize@12") == nullptr);
  CHECK(module.Symbol("CGVwIdvTerminate@12") == nullptr);
#endif
  // The readers, the descriptor and HostServices are reached through CGVwIdvInitialize only.
  for (const char* hidden : {"ReadDirectImage", "_ZN7mirotel15ReadDirectImageEPKNS_12TReadRequestEjPPv",
                             "_ZN7mirotel11kDescriptorE", "_ZN7mirotel12HostServicesE", "_ZN7mirotel9kRootListE"})
    Record(module.Symbol(hidden) == nullptr, __FILE__, __LINE__, "not exported", std::string("  ") + hidden);
  if (!initialize || !terminate) return nullptr;

  Group("CGVwIdvInitialize");
  // Each cell ends where an unreadable page begins, so a read past it faults.
  GuardedPages mode_page, descriptor_page, host_page;
  if (!CHECK(mode_page && descriptor_page && host_page)) return nullptr;
  auto* mode = mode_page.At<std::uint32_t>(4);
  auto* cell = descriptor_page.At<const TPluginDescriptor*>(sizeof(void*));
  auto* context = host_page.At<mirotel::THostContext>(sizeof(mirotel::THostContext));
  const mirotel::THostServices table = {};

  // Mode 2 first: the host pointer is not read at all, so an unreadable one does no harm.
  *mode = 2;
  *cell = nullptr;
  int popped = 0;
  mirotel::Status status = CallBoundary(initialize, host_page.Unreadable(), reinterpret_cast<std::uintptr_t>(mode),
                                        cell, popped);
  CHECK_EQ(status, 0);
  CHECK_EQ(popped, 12);
  const TPluginDescriptor* descriptor = *cell;
  CHECK(descriptor != nullptr);

  // Other modes read Services at offset 4 and nothing behind offset 8.
  for (std::uint32_t value : {1u, 0u, 3u, 0xFFFFFFFFu, 2u}) {
    *mode = value;
    *cell = nullptr;
    context->Reserved = nullptr;
    context->Services = &table;
    status = CallBoundary(initialize, value == 2 ? host_page.Unreadable() : context,
                          reinterpret_cast<std::uintptr_t>(mode), cell, popped);
    CHECK_EQ(status, 0);
    CHECK_EQ(popped, 12);
    CHECK_EQ(*cell, descriptor);
  }

  Group("CGVwIdvTerminate");
  // None of its arguments is read.
  status = CallBoundary(terminate, mode_page.Unreadable(), 0xDEADBEEFu, descriptor_page.Unreadable(), popped);
  CHECK_EQ(status, 0);
  CHECK_EQ(popped, 12);
  *mode = 2;
  status = CallBoundary(initialize, nullptr, reinterpret_cast<std::uintptr_t>(mode), cell, popped);
  CHECK_EQ(status, 0);
  CHECK_EQ(*cell, descriptor);
  return descriptor;
}

void CheckDescriptor(const TPluginDescriptor& descriptor) {
  Group("descriptor");
  CHECK_EQ(descriptor.Magic, 0x00123458u);
  CHECK(descriptor.ExtraText != nullptr);
  if (descriptor.ExtraText) CHECK_BYTES(descriptor.ExtraText, "");
  std::set<const void*> readers;
  for (auto reader : descriptor.Readers) {
    CHECK(reader != nullptr);
    readers.insert(reinterpret_cast<const void*>(reader));
  }
  CHECK_EQ(readers.size(), std::size_t{3});

  Group("about record");
  const mirotel::TPluginAbout* about = descriptor.About;
  if (!CHECK(about != nullptr)) return;
  CHECK(about->Title && about->Date && about->Copyright);
  if (!about->Title || !about->Date || !about->Copyright) return;
  CHECK_BYTES(about->Title, kTitleShiftJis);
  CHECK_EQ(about->Version, 0x0101u);
  CHECK_BYTES(about->Date, "1998/12/20");
  // One line: a year, "(C)" and a holder.
  const std::string_view copyright = about->Copyright;
  CHECK(copyright.find("(C)") != std::string_view::npos);
  CHECK(copyright.find_first_of("\r\n") == std::string_view::npos);
  const std::size_t year = copyright.find_first_of("0123456789");
  CHECK(year != std::string_view::npos && copyright.size() >= year + 4 &&
        copyright.substr(year, 4).find_first_not_of("0123456789") == std::string_view::npos);
  CHECK(copyright.size() > std::string_view("1998 (C) ").size());

  Group("catalogue root");
  const TCatalogNode* root = descriptor.Root;
  if (!CHECK(root != nullptr)) return;
  CHECK_EQ(root[0].Flags, 0xFFFFFFFFu);
  CHECK(root[0].Caption != nullptr);
  if (root[0].Caption) {
    CHECK_BYTES(root[0].Caption, kTitleShiftJis);
    CHECK_BYTES(root[0].Caption, about->Title);
  }
  CHECK(root[0].Params.Children != nullptr);
  // A folder's other fields are zero or nil.
  CHECK(!root[0].Width && !root[0].Height && !root[0].Pitch && !root[0].Aux && !root[0].Backdrop &&
        !root[0].PaletteFile && !root[0].PaletteOffset && !root[0].ImageFile && !root[0].ImageOffset &&
        !root[0].ImageSize);
  // The root list holds the one folder, then the terminator's all-zero bytes.
  CHECK(AllZero(&root[1], sizeof(TCatalogNode)));
  if (root[0].Params.Children) CHECK(!AllZero(root[0].Params.Children, sizeof(TCatalogNode)));
}

}  // namespace probe
