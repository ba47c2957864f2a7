// SPDX-License-Identifier: GPL-3.0-or-later
// A process that the system refuses some calls, as a system without them would: for tests of
// the ways the command takes where a file system or a kernel lacks what it prefers. A seccomp
// filter answers the refused calls with the error number such a system gives; it stays over
// the command the process then starts, and over nothing else.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_host {

enum class Refused {
  UnnamedFiles,         // open with O_TMPFILE: EOPNOTSUPP, as NFS, FAT or an older kernel says
  NamingByDescriptor,   // linkat with AT_EMPTY_PATH: ENOENT, as an older kernel says without CAP_DAC_READ_SEARCH
  Linking,              // every linkat: ENOENT, as where /proc is missing as well
  ExclusiveCreation,    // open with O_EXCL: EACCES, so that no named temporary can be made
};

// The bit of O_TMPFILE of its own (the C library's O_TMPFILE also holds O_DIRECTORY).
inline constexpr std::uint32_t kTmpFileBit = 020000000;

// Installs the filter in the calling process; false where the system has no seccomp filters
// or is not x86-64 (the test then says so and skips).
inline bool RefuseCalls(const std::vector<Refused>& refused) {
#if defined(__x86_64__)
  std::vector<sock_filter> program;
  const auto load = [&](std::uint32_t offset) { program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
  const auto argument = [](int n) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n); };
  load(offsetof(seccomp_data, arch));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // One rule: call `number` (with `flags` set in its argument `arg`, where `flags` is not 0)
  // fails with `error`.
  const auto rule = [&](long number, int arg, std::uint32_t flags, int error) {
    load(offsetof(seccomp_data, nr));
    const std::uint8_t past = flags ? 3 : 1;  // the rule's other instructions
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, past));
    if (flags) {
      load(argument(arg));  // the low half, on a little-endian machine
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flags, 0, 1));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)));
  };
  for (const Refused what : refused) {
    switch (what) {
      case Refused::UnnamedFiles:
        rule(SYS_openat, 2, kTmpFileBit, EOPNOTSUPP);
        rule(SYS_open, 1, kTmpFileBit, EOPNOTSUPP);
        break;
      case Refused::NamingByDescriptor:
        rule(SYS_linkat, 4, AT_EMPTY_PATH, ENOENT);
        break;
      case Refused::Linking:
        rule(SYS_linkat, 0, 0, ENOENT);
        rule(SYS_link, 0, 0, ENOENT);
        break;
      case Refused::ExclusiveCreation:
        rule(SYS_openat, 2, O_EXCL, EACCES);
        rule(SYS_open, 1, O_EXCL, EACCES);
        break;
    }
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  (void)refused;
  return false;
#endif
}

}  // namespace testing_host
