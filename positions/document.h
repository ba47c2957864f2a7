// SPDX-License-Identifier: GPL-3.0-or-later
// A JSON document as the positions file's checks read it: every value with the byte offset
// where it starts, so that a check can say where a value it refuses stands. Parsed by the
// JSON library (nlohmann-json) through its event interface; what the library leaves to its
// user is done here: a name twice in one object is refused, nesting is bounded, and a
// refusal says in this program's words what was wrong and where.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirotel::positions::json {

struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } Type = Kind::Null;
  std::size_t Offset = 0;  // of the value's first byte in the text
  bool Boolean = false;
  std::string Text;  // the string, or a number's characters as written
  std::vector<Value> Items;
  std::vector<Member> Members;  // in the order written, each name once
};

struct Member {
  std::string Name;
  Value Item;
};

// A refusal: where in the text, and what is wrong there.
struct Failure {
  std::size_t Offset = 0;
  std::string Message;
};

inline constexpr int kMaxDepth = 32;  // nesting of arrays and objects

// The document of `text` (a UTF-8 byte-order mark in front is skipped). Throws Failure.
Value Parse(std::string_view text);

// "line L, column C" of a byte offset: lines counted from 1 by '\n', columns from 1 in
// characters (the continuation bytes of UTF-8 count with their first byte).
std::string Where(std::string_view text, std::size_t offset);

}  // namespace mirotel::positions::json
