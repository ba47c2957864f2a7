// Writes every form of disc image the command reads, made from an ISO image, into a folder, and
// lists them one a line ("name<TAB>path"): tests/win32/run opens each with both commands.
//
//   disc_forms GAME.ISO OTHER.ISO FOLDER
#include <cstdio>
#include <exception>

#include "tests/disc/images.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: disc_forms GAME.ISO OTHER.ISO FOLDER\n");
    return 2;
  }
  try {
    for (const auto& [name, path] : mirotel::test::MakeForms(argv[1], argv[2], argv[3])) {
      std::printf("%s\t%s\n", name.c_str(), path.string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "disc_forms: %s\n", e.what());
    return 1;
  }
  return 0;
}
