// Placeholder tree until the full catalogue lands.
#include "catalog/catalogue.h"

namespace mirotel {
namespace {
constexpr TCatalogNode kTopList[1] = {{}};
}
extern const TCatalogNode kRootList[2];
constexpr TCatalogNode kRootList[2] = {
    {kFolderFlags, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, TNodeParams(kTopList), "ソラミツ"},
    {},
};
std::span<const StandIn> StandIns() { return {}; }
}  // namespace mirotel
