// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "host/bake.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::host {

namespace {
using InitializeProc = Status(MIROTEL_STDCALL*)(const THostContext*, const std::uint32_t*, const TPluginDescriptor**);
using TerminateProc = Status(MIROTEL_STDCALL*)(const void*, const void*, const void*);

#ifdef _WIN32
// GetProcAddress gives a generic function pointer; the exports are data-pointer sized.
void* ProcAddress(HMODULE module, const char* name) {
  FARPROC proc = GetProcAddress(module, name);
  void* address = nullptr;
  static_assert(sizeof(proc) == sizeof(address));
  std::memcpy(&address, &proc, sizeof(address));
  return address;
}

std::string LastErrorText() {
  DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text ? text : ("error " + std::to_string(code));
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}
#endif

#ifndef _WIN32
// Where `path` is the default module and missing, the other places that were looked at.
std::string MissingDefaultNote(const std::filesystem::path& path) {
  const std::vector<std::filesystem::path> places = DefaultModulePaths();
  std::error_code ignored;
  if (places.size() < 2 || path != places.front() || std::filesystem::exists(path, ignored)) return {};
  std::string note = " (nor is there one in ";
  for (std::size_t i = 1; i < places.size(); ++i) {
    if (i > 1 && places[i] == places[i - 1]) continue;
    if (i > 1) note += " or ";
    note += text::ShownPath(places[i].parent_path());
  }
  return note + "; name one with --module PATH)";
}
#endif
}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::filesystem::path& path, const THostServices* services,
                                                 std::string& error) {
  std::unique_ptr<PluginModule> module(new PluginModule());  // the constructor is private
  module->path_ = path;
  void* initialize = nullptr;
  // A bare name would make the loader search its library path: always name the file itself.
  std::error_code absolute_error;
  const std::filesystem::path file = std::filesystem::absolute(path, absolute_error);
  const std::filesystem::path& load_path = absolute_error ? path : file;
#ifdef _WIN32
  HMODULE handle = LoadLibraryW(load_path.wstring().c_str());
  if (!handle) {
    error = "cannot load module " + text::ShownPath(path) + ": " + LastErrorText();
    return nullptr;
  }
  module->handle_ = handle;
  initialize = ProcAddress(handle, "CGVwIdvInitialize");
#else
  // The loader maps the segments the headers name without asking whether the file holds them;
  // touching one past the end of a file cut short kills the process (SIGBUS).
  if (std::ifstream in{load_path, std::ios::binary}) {
    // Where the length is known (a regular file), the headers are read from the file's first
    // bytes and the segments they name held against its length: the module's own bytes (half a
    // megabyte with its debugging information) are not read at every start. Headers that lie
    // further in, and files of no known length, are read whole.
    constexpr std::size_t kHead = 4096;
    std::vector<std::uint8_t> bytes;
    std::error_code size_error;
    const std::uintmax_t length = std::filesystem::is_regular_file(load_path, size_error)
                                      ? std::filesystem::file_size(load_path, size_error)
                                      : 0;
    const bool known = !size_error && length > 0 && length <= (std::uintmax_t{1} << 30);
    if (known) {
      bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(length, kHead)));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    ModuleFileMap map;
    std::string why;
    // A file that has shrunk since its length was taken is held against the bytes there are.
    const std::uint64_t held = bytes.size() < std::min<std::uintmax_t>(length, kHead) ? bytes.size() : length;
    bool read = known && ModuleFileMap::Read(bytes, held, map, why);
    if (!read && (!known || (bytes.size() == kHead && length > kHead))) {
      if (known) {
        in.clear();
        in.seekg(0);
      }
      bytes.assign(std::istreambuf_iterator<char>(in), {});
      read = ModuleFileMap::Read(bytes, map, why);
    }
    if (!read && why.find("past the end") != std::string::npos) {
      error = "cannot load module " + text::PathText(path) + ": " + why;
      return nullptr;
    }
  }
  void* handle = dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = "cannot load module " + text::ShownPath(path) + ": " + (reason ? text::Shown(reason) : std::string("unknown reason"));
    error += MissingDefaultNote(path);
    return nullptr;
  }
  module->handle_ = handle;
  initialize = dlsym(handle, "CGVwIdvInitialize");
#endif
  if (!initialize) {
    error = "cannot load module " + text::ShownPath(path) + ": it does not export CGVwIdvInitialize";
    return nullptr;
  }
  THostContext context{nullptr, services};
  const std::uint32_t mode = services ? 1u : 2u;
  const TPluginDescriptor* descriptor = nullptr;
  auto init = reinterpret_cast<InitializeProc>(initialize);
  if (init(&context, &mode, &descriptor) != 0 || !descriptor || descriptor->Magic != kDescriptorMagic) {
    error = "cannot load module " + text::ShownPath(path) + ": it is not a mirotel plug-in (no descriptor)";
    return nullptr;
  }
  module->descriptor_ = descriptor;
  return module;
}

PluginModule::~PluginModule() {
  if (!handle_) return;
#ifdef _WIN32
  if (descriptor_) {
    if (auto terminate = reinterpret_cast<TerminateProc>(ProcAddress(static_cast<HMODULE>(handle_), "CGVwIdvTerminate")))
      terminate(nullptr, nullptr, nullptr);
  }
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  if (descriptor_) {
    if (auto terminate = reinterpret_cast<TerminateProc>(dlsym(handle_, "CGVwIdvTerminate")))
      terminate(nullptr, nullptr, nullptr);
  }
  dlclose(handle_);
#endif
}

std::uintptr_t PluginModule::LoadBias() const {
#ifdef _WIN32
  return reinterpret_cast<std::uintptr_t>(handle_);  // the HMODULE is the image's base
#else
  const link_map* map = nullptr;
  if (handle_ == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 0;
  return static_cast<std::uintptr_t>(map->l_addr);
#endif
}

std::vector<std::filesystem::path> DefaultModulePaths() {
#ifdef _WIN32
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  std::filesystem::path self(std::wstring(buffer, n));
  return {self.parent_path() / "mirotel.norv"};
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = self.parent_path();
  return {folder / "mirotel.norv", (folder / MIROTEL_MODULE_DIR_FROM_COMMAND / "mirotel.norv").lexically_normal(),
          std::filesystem::path(MIROTEL_MODULE_DIR) / "mirotel.norv"};
#endif
}

std::filesystem::path DefaultModulePath() {
  const std::vector<std::filesystem::path> places = DefaultModulePaths();
  for (const std::filesystem::path& place : places) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(place, ec)) return place;
  }
  return places.front();
}

std::optional<std::string> ModuleFileVersion(const std::filesystem::path& path) {
#ifdef _WIN32
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (info->dwSignature != 0xFEEF04BD) return std::nullopt;
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace mirotel::host
