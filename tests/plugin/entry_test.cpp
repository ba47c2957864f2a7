// SPDX-License-Identifier: GPL-3.0-or-later
// The entry points as the host sees them. Compiled with the Shift-JIS execution character
// set, so the literals below are the bytes the module must hold.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/plugin.h"

namespace mirotel {
namespace {

const TPluginDescriptor* Initialize(const THostServices* services, std::uint32_t mode) {
  THostContext context{nullptr, services};
  const TPluginDescriptor* descriptor = nullptr;
  EXPECT_EQ(CGVwIdvInitialize(mode == 2 ? nullptr : &context, &mode, &descriptor), 0);
  return descriptor;
}

// One test walks the whole life of the module's one global, in order.
TEST(EntryPoints, ModeTwoLeavesTheTableAndEveryCallGivesTheSameDescriptor) {
  THostServices first{}, second{};
  ASSERT_EQ(HostServices, nullptr);

  // Mode 2 first: the descriptor, and HostServices stays nil (the host record is not read).
  const TPluginDescriptor* d0 = Initialize(nullptr, 2);
  EXPECT_EQ(d0, &kDescriptor);
  EXPECT_EQ(HostServices, nullptr);

  // A reader called while no table is stored fails with the handle cell at 0.
  const TReadRequest request{nullptr};
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(1);
  EXPECT_LT(ReadDirectImage(&request, 0, &cell), 0);
  EXPECT_EQ(cell, nullptr);

  EXPECT_EQ(Initialize(&first, 1), d0);
  EXPECT_EQ(HostServices, &first);
  EXPECT_EQ(Initialize(nullptr, 2), d0);
  EXPECT_EQ(HostServices, &first);
  EXPECT_EQ(Initialize(&second, 7), d0);
  EXPECT_EQ(HostServices, &second);

  EXPECT_EQ(CGVwIdvTerminate(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(HostServices, &second);
}

TEST(Descriptor, HoldsTheMagicTheAboutRecordAndTheReaders) {
  EXPECT_EQ(kDescriptor.Magic, 0x00123458u);
  ASSERT_NE(kDescriptor.ExtraText, nullptr);
  EXPECT_EQ(kDescriptor.ExtraText[0], '\0');
  EXPECT_EQ(kDescriptor.Readers[0], &ReadDirectImage);
  EXPECT_EQ(kDescriptor.Readers[1], &ReadTiledImage);
  EXPECT_EQ(kDescriptor.Readers[2], &ReadPitchedImage);

  const TPluginAbout& about = *kDescriptor.About;
  EXPECT_STREQ(about.Title, "\x83\x5C\x83\x89\x83\x7E\x83\x63");  // ソラミツ in Shift-JIS
  EXPECT_EQ(about.Version, 0x0101u);
  EXPECT_STREQ(about.Date, "1998/12/20");
  EXPECT_NE(std::strstr(about.Copyright, "(C)"), nullptr);

  const TCatalogNode* root = kDescriptor.Root;
  EXPECT_TRUE(root[0].IsFolder());
  EXPECT_STREQ(root[0].Caption, about.Title);
  EXPECT_TRUE(root[1].IsTerminator());
}

}  // namespace
}  // namespace mirotel
