// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/text.h"

#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace mirotel::text {

#ifdef _WIN32

namespace {
// Converts between Shift-JIS and UTF-8 with the platform's own converter: on Windows through
// UTF-16, with Widen and then Narrow, elsewhere in one step through iconv. Both branches define
// the same two public functions. Towards UTF-8 the conversion is lenient, towards Shift-JIS it
// gives up on the first failure.
std::wstring Widen(std::string_view text, UINT code_page, DWORD flags, bool& ok) {
  ok = true;
  if (text.empty()) return {};
  int n = MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    ok = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}
std::string Narrow(const std::wstring& wide, UINT code_page, bool& ok) {
  ok = true;
  if (wide.empty()) return {};
  BOOL lost = FALSE;
  // WideCharToMultiByte rejects a used-default-character pointer for CP_UTF8, so it is passed only
  // for other code pages, where it reports characters that had no form.
  BOOL* lost_ptr = code_page == CP_UTF8 ? nullptr : &lost;
  int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, lost_ptr);
  if (n <= 0 || lost) {
    ok = false;
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::string ShiftJisToUtf8(std::string_view shift_jis) {
  bool ok = false;
  std::wstring wide = Widen(shift_jis, 932, 0, ok);
  return Narrow(wide, CP_UTF8, ok);
}

std::optional<std::string> Utf8ToShiftJis(std::string_view utf8) {
  bool ok = false;
  std::wstring wide = Widen(utf8, CP_UTF8, MB_ERR_INVALID_CHARS, ok);
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here instead of being replaced.
  if (!ok) return std::nullopt;
  std::string out = Narrow(wide, 932, ok);
  if (!ok) return std::nullopt;
  return out;
}

#else

namespace {
// Converts with iconv; on an unconvertible byte either gives up or writes a replacement.
std::optional<std::string> Convert(std::string_view text, const char* to, const char* from, bool replace) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> chunk(4 * text.size() + 16);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    // iconv has moved in and in_left past what it converted, so the output before a bad byte is
    // kept.
    out.append(chunk.data(), dst);
    // A full chunk (E2BIG) is no error: the loop continues with the chunk emptied.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (!replace) {
        iconv_close(cd);
        return std::nullopt;
      }
      out += "\xEF\xBF\xBD";
      // Skips one byte after writing U+FFFD, so "A", a bad byte and "B" give A, U+FFFD, B, and the
      // loop always advances.
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}
}  // namespace

std::string ShiftJisToUtf8(std::string_view shift_jis) {
  return Convert(shift_jis, "UTF-8", "CP932", true).value_or(std::string{});
}

std::optional<std::string> Utf8ToShiftJis(std::string_view utf8) { return Convert(utf8, "CP932", "UTF-8", false); }

#endif

}  // namespace mirotel::text
