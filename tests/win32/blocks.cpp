// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the fixture pictures through a module's reader table, as a host does: the service
// table handed over by CGVwIdvInitialize, one reader call per picture, the block taken over,
// compared with the expected block and written out for the comparison of the two builds.
#include "tests/win32/blocks.h"

#include <cstdio>
#include <cstring>

#include "platform/global_memory.h"
#include "tests/win32/check.h"
#include "tests/win32/fixtures.h"
#include "tests/win32/loader.h"

namespace probe {

using mirotel::Status;
using mirotel::TPluginDescriptor;

namespace {

// A sentinel the reader must overwrite with 0 (failure) or the handle (success).
HGLOBAL Sentinel() { return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(0x5A5A5A50u)); }

// What one reader call left behind. A handle from a successful call belongs to the caller, who has
// to free it.
struct Result {
  Status status = 0;
  HGLOBAL handle = nullptr;
  int popped = 0;
};

// The node's own flag bits choose the reader, so a test reaches another slot by changing the node.
// The cell starts at the sentinel, which lets callers tell a reader that wrote null from one that
// wrote nothing.
Result CallReader(const TPluginDescriptor& descriptor, const mirotel::TCatalogNode& node) {
  Result result;
  const mirotel::TReadRequest request{&node};
  HGLOBAL cell = Sentinel();
  const unsigned slot = node.Bits().ReaderSlot();
  result.status = CallBoundary(reinterpret_cast<void*>(descriptor.Readers[slot]), &request, 0xC0FFEEu, &cell,
                               result.popped);
  result.handle = cell;
  return result;
}

// Binary mode keeps newlines as single bytes on Windows, so the files of both builds can be
// compared byte for byte.
bool WriteFile(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes, 1, size, file) == size;
  // The close stands first so that it also runs after a short write, and its result counts because
  // buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

// Every line gets its own newline, so "a", "b" gives "a\nb\n" and an empty list gives an empty
// text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The first offset where two blocks differ, for the failure message.
std::string FirstDifference(const std::uint8_t* got, std::size_t got_size, const Bytes& want) {
  // Only the common length is compared byte by byte; a block that merely ends early is reported as
  // a size difference, and equal blocks give an empty text.
  const std::size_t size = std::min(got_size, want.size());
  for (std::size_t i = 0; i < size; ++i)
    if (got[i] != want[i])
      return "  first difference at offset " + std::to_string(i) + ": got " + Hex(got[i]) + ", expected " +
             Hex(want[i]);
  return got_size == want.size() ? std::string() : "  sizes differ";
}

// Reads the simple picture and frees its block; returns the status.
Status OpenSimple(const TPluginDescriptor& descriptor, const Fixtures& fixtures) {
  const Result result = CallReader(descriptor, *fixtures.Simple().node);
  if (result.status == 0 && result.handle) GlobalFree(result.handle);
  return result.status;
}

}  // namespace

// The groups depend on their order: the module keeps the service table between calls, so the
// readers are first tried with none stored, and the pictures later run on whichever table was
// stored last. Every way out passes through Finish, so the totals are printed even when loading
// fails.
int RunBlocks(const std::string& path, const std::string& out_dir) {
  MemoryHost host;
  const Fixtures fixtures(host);

  Group("loading the module");
  std::string error;
  auto module = Module::Open(path, error);
  if (!Record(module != nullptr, __FILE__, __LINE__, "module loads", "  " + error)) return Finish();
  auto* initialize = module->Symbol("CGVwIdvInitialize");
  auto* terminate = module->Symbol("CGVwIdvTerminate");
  if (!CHECK(initialize && terminate)) return Finish();
  GuardedPages pages;
  // Passed by address, so each later assignment to it sets the mode of the next initialize call.
  std::uint32_t mode = 2;
  const TPluginDescriptor* descriptor = nullptr;
  int popped = 0;
  CHECK_EQ(CallBoundary(initialize, pages.Unreadable(), reinterpret_cast<std::uintptr_t>(&mode), &descriptor, popped), 0);
  if (!CHECK(descriptor != nullptr)) return Finish();

  Group("readers before a service table is stored");
  // Mode 2 stores nothing: every reader fails without touching the host, the cell at 0.
  for (unsigned slot = 0; slot < 3; ++slot) {
    // A copy, so the shared fixture keeps its flags. Only the low four bits are replaced: flags
    // ending in 0x35 end in 0x32 for slot 2.
    mirotel::TCatalogNode node = *fixtures.Simple().node;
    node.Flags = (node.Flags & ~0xFu) | slot;
    const Result result = CallReader(*descriptor, node);
    CHECK(result.status < 0);
    CHECK(result.handle == nullptr);
    CHECK_EQ(result.popped, 12);
  }
  // Also the starting point for the counts below, which add up without a reset until the pictures
  // begin.
  CHECK_EQ(host.CallsOn(0) + host.CallsOn(1), 0);

  Group("the stored service table");
  // Both tables belong to the same host but are counted separately, which shows the one a reader
  // really used.
  mirotel::THostContext first{nullptr, host.Table(0)}, second{nullptr, host.Table(1)};
  mode = 1;
  CallBoundary(initialize, &first, reinterpret_cast<std::uintptr_t>(&mode), &descriptor, popped);
  CHECK_EQ(OpenSimple(*descriptor, fixtures), 0);
  // The cost of opening the simple picture once; later counts are multiples of it. If it is 5, the
  // second opening brings the first table to 10, and the two after the switch bring the second
  // table to 5 and then 10 while the first stays at 10.
  const int on_first = host.CallsOn(0);
  CHECK(on_first > 0);
  CHECK_EQ(host.CallsOn(1), 0);
  // Mode 2 leaves the first table in place even when a host record with another one is given.
  mode = 2;
  CallBoundary(initialize, &second, reinterpret_cast<std::uintptr_t>(&mode), &descriptor, popped);
  CHECK_EQ(OpenSimple(*descriptor, fixtures), 0);
  CHECK_EQ(host.CallsOn(0), 2 * on_first);
  CHECK_EQ(host.CallsOn(1), 0);
  // Another mode other than 2 replaces it.
  mode = 7;
  CallBoundary(initialize, &second, reinterpret_cast<std::uintptr_t>(&mode), &descriptor, popped);
  CHECK_EQ(OpenSimple(*descriptor, fixtures), 0);
  CHECK_EQ(host.CallsOn(0), 2 * on_first);
  CHECK_EQ(host.CallsOn(1), on_first);
  // CGVwIdvTerminate keeps it.
  CHECK_EQ(CallBoundary(terminate, nullptr, 0, nullptr, popped), 0);
  CHECK_EQ(OpenSimple(*descriptor, fixtures), 0);
  CHECK_EQ(host.CallsOn(1), 2 * on_first);
  CHECK_EQ(host.CallsOn(0), 2 * on_first);

  for (const Case& picture : fixtures.Pictures()) {
    Group("picture " + picture.name);
    // Clears the record of earlier calls, so the call list and the unexpected count below belong
    // to this picture alone.
    host.Reset();
    const Result result = CallReader(*descriptor, *picture.node);
    CHECK_EQ(result.status, picture.status);
    CHECK_EQ(result.popped, 12);
    // Null and the sentinel are not blocks, so they must not reach the lock and free calls below.
    if (!CHECK(result.handle != nullptr && result.handle != Sentinel())) continue;
#ifdef _WIN32
    // Handed over unlocked.
    CHECK_EQ(GlobalFlags(result.handle) & GMEM_LOCKCOUNT, UINT{0});
#endif
    CHECK_EQ(static_cast<std::size_t>(GlobalSize(result.handle)), picture.block.size());
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(result.handle));
    if (CHECK(bytes != nullptr)) {
      const std::size_t size = static_cast<std::size_t>(GlobalSize(result.handle));
      const bool same = size == picture.block.size() && std::memcmp(bytes, picture.block.data(), size) == 0;
      // Passes the size as well as the bytes, so the message can tell a wrong byte from a wrong
      // length. The files below are written even when this check fails, which leaves the faulty
      // block for inspection.
      Record(same, __FILE__, __LINE__, "block == expected block", FirstDifference(bytes, size, picture.block));
      // Needs the block's address, so it runs while the block is still locked.
      const std::vector<std::string> calls = host.Calls(bytes);
      CHECK_BYTES(Lines(calls), Lines(picture.calls));
      CHECK(WriteFile(out_dir + "/" + picture.name + ".dib", bytes, size));
      const std::string log = Lines(calls);
      CHECK(WriteFile(out_dir + "/" + picture.name + ".calls", log.data(), log.size()));
      GlobalUnlock(result.handle);
    }
    // GlobalFree returns null on success and the handle itself on failure.
    CHECK(GlobalFree(result.handle) == nullptr);
    CHECK_EQ(host.UnexpectedCalls(), 0);
  }

  Group("failing reader calls");
  std::string failures;
  for (const Case& failure : fixtures.Failures()) {
    host.Reset();
    const Result result = CallReader(*descriptor, *failure.node);
    const std::vector<std::string> calls = host.Calls(nullptr);
    // One combined check per failing call, so a single message can show the status, the cell and
    // both call lists together.
    const bool ok = result.status == failure.status && result.handle == nullptr && result.popped == 12 &&
                    Lines(calls) == Lines(failure.calls) && host.UnexpectedCalls() == 0;
    Record(ok, __FILE__, __LINE__, failure.name.c_str(),
           "  status " + std::to_string(result.status) + " (expected " + std::to_string(failure.status) +
               "), handle cell " + Hex(reinterpret_cast<std::uintptr_t>(result.handle)) + "\n  calls:\n" +
               Lines(calls) + "  expected calls:\n" + Lines(failure.calls));
    // Adds the name and actual status on one line, then the calls, whether or not the check
    // passed.
    failures += failure.name + " " + std::to_string(result.status) + "\n" + Lines(calls);
  }
  CHECK(WriteFile(out_dir + "/failures.calls", failures.data(), failures.size()));
  return Finish();
}

}  // namespace probe
