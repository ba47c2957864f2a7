// SPDX-License-Identifier: GPL-3.0-or-later
// Functions of a shared library opened at run time (dlopen), looked up by name.
#pragma once

#include <dlfcn.h>

namespace mirotel::platform {

// Sets `function` to the library's function `name`; false, leaving it as it was, where the
// library has none.
template <typename Function>
bool FindFunction(void* library, const char* name, Function& function) noexcept {
  void* address = dlsym(library, name);
  if (address == nullptr) return false;
  function = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace mirotel::platform
