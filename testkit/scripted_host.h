// SPDX-License-Identifier: GPL-3.0-or-later
// A host for driving the readers in tests and fuzzing: serves game files from memory,
// records every service call with its argument and option records, converts palettes and
// writes bitmap headers as a viewer does, and fails any call with any status on request.
// Each host has a service table of its own, which reaches that host alone: a reader handed
// &host.Services() talks to `host`, whatever other hosts exist at the time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "abi/plugin_records.h"

namespace mirotel::testkit {

enum class Service { ReadFile, ConvertPalette, MakeBitmapHeader };

// One service call as the host saw it. Fields of the other services stay at their defaults.
struct HostCall {
  Service Kind{};
  Status Result = 0;
  bool OptionsGiven = false;     // an option record was passed
  bool StatusCellGiven = false;  // the HostStatus cell was passed
  // CGVwReadFile
  const void* Buffer = nullptr;
  const char* FileNamePointer = nullptr;
  std::string FileName;          // the text, copied at the call
  bool FileNameIsHostString = false;
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
  // ConvertPalette
  const void* Dest = nullptr;
  const void* Source = nullptr;
  std::uint32_t SourceIsBuffer = 0;
  std::uint32_t ColourCount = 0;
  std::uint32_t IntelOrder = 0;
  std::vector<std::uint8_t> SourceWords;  // the bytes the host converted (buffer or file)
  // MakeBitmapHeader
  const void* Block = nullptr;
  const TCatalogNode* Node = nullptr;
};

// The 40-byte bitmap information header for a picture, as MakeBitmapHeader writes it.
std::vector<std::uint8_t> BitmapHeader(unsigned pixel_format, std::uint16_t width, std::uint16_t height);

class ScriptedHost {
 public:
  // Statuses of the host's own failures.
  static constexpr Status kNoSuchFile = -20;
  static constexpr Status kShortFile = -21;
  static constexpr Status kBadArguments = -22;

  // The most hosts that exist at once (each takes one of the service tables below).
  static constexpr std::size_t kMostHosts = 8;

  // Takes a free service table; aborts when kMostHosts hosts exist already.
  ScriptedHost();
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // This host's service table, to hand to a reader.
  const THostServices& Services() const { return services_; }

  void AddFile(const std::string& name, std::vector<std::uint8_t> bytes) { files_[name] = std::move(bytes); }
  // With short reads allowed, a read that runs past a file's end gives the bytes that are
  // there and zeros behind them; otherwise it fails with kShortFile.
  void AllowShortReads(bool allow) { short_reads_ = allow; }

  // The n-th service call from now (1 = the next) returns `status` and does nothing else.
  void FailCall(std::size_t n, Status status);

  const std::vector<HostCall>& Calls() const { return calls_; }
  std::vector<Service> Kinds() const;
  void ClearCalls() { calls_.clear(); }

 private:
  // The services of the host in table `Slot`: a table holds plain functions, so each of the
  // kMostHosts tables has functions of its own that know which host they serve.
  template <std::size_t Slot>
  static Status MIROTEL_STDCALL ReadFileService(TArgs_CGVwReadFile00* args, const void* options, std::int32_t* cell);
  template <std::size_t Slot>
  static Status MIROTEL_STDCALL ConvertPaletteService(TPaletteArgs* args, TPaletteOpts* options, std::int32_t* cell);
  template <std::size_t Slot>
  static Status MIROTEL_STDCALL MakeBitmapHeaderService(THeaderArgs* args, const void* options, std::int32_t* cell);
  // The service table with the functions of table `slot`.
  static THostServices TableFor(std::size_t slot);

  Status ReadFileCall(TArgs_CGVwReadFile00* args, const void* options, std::int32_t* cell);
  Status ConvertPaletteCall(TPaletteArgs* args, TPaletteOpts* options, std::int32_t* cell);
  Status MakeBitmapHeaderCall(THeaderArgs* args, const void* options, std::int32_t* cell);

  Status ReadFile(HostCall& call, TArgs_CGVwReadFile00& args);
  Status ConvertPalette(HostCall& call, TPaletteArgs& args, const TPaletteOpts& options);
  Status MakeBitmapHeader(HostCall& call, THeaderArgs& args);
  // Copies `size` bytes of `name` from `offset` into out; a host status.
  Status FileBytes(const char* name, std::uint32_t offset, std::uint32_t size, std::uint8_t* out);
  bool ShouldFail(Status& status);
  // Records the start of a service call: its kind and whether options and a status cell came.
  HostCall& BeginCall(Service kind, const void* options, const std::int32_t* cell);

  std::size_t slot_ = 0;
  THostServices services_{};
  std::map<std::string, std::vector<std::uint8_t>> files_;
  bool short_reads_ = false;
  std::size_t fail_at_ = 0;
  Status fail_status_ = 0;
  std::vector<HostCall> calls_;
};

}  // namespace mirotel::testkit
