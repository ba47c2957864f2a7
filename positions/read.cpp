// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a positions file: the JSON document (positions/document.h), its shape checked
// into records, each refusal saying where the value it refuses stands.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include "catalog/catalogue.h"
#include "positions/document.h"
#include "positions/positions.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::positions {
namespace {

using json::Value;

constexpr std::string_view kFormatName = "mirotel positions";
// 64 << 20 is 67,108,864 bytes; the shift back by 20 in ReadPositionsFile turns it into the 64 of
// the message.
constexpr std::uint64_t kMaxPositionsBytes = 64u << 20;  // far beyond any real file

// Every shape check below refuses through this throw, which ParsePositions catches and turns into
// a line and column. Being noreturn, it lets Members::Get end without a return after it.
[[noreturn]] void FailAt(const Value& value, const std::string& message) { throw json::Failure{value.Offset, message}; }

const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "true or false";
    case Value::Kind::Number: return "a number";
    case Value::Kind::String: return "a string";
    case Value::Kind::Array: return "an array";
    case Value::Kind::Object: return "an object";
  }
  return "?";
}

// Hands back the same value it was given, so a check can stand inside the expression that uses the
// value. The reference lives only as long as the document.
const Value& Require(const Value& value, Value::Kind kind, const std::string& what) {
  if (value.Type != kind) FailAt(value, what + " must be " + KindName(kind) + ", not " + KindName(value.Type));
  return value;
}

// The members of an object, each from `allowed` only (the document holds each name once).
class Members {
 public:
  // The object's kind is checked in the initialiser, before the loop reads its members. Unknown
  // names are refused here, at construction, so they are reported ahead of any missing or
  // ill-formed member.
  Members(const Value& object, const std::string& what, std::initializer_list<std::string_view> allowed)
      : object_(Require(object, Value::Kind::Object, what)), what_(what) {
    for (const json::Member& member : object_.Members) {
      if (std::find(allowed.begin(), allowed.end(), member.Name) == allowed.end()) {
        std::string list;
        for (std::string_view a : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(a) + "\"";
        FailAt(member.Item, what + " has an unknown member \"" + text::Shown(member.Name) + "\" (it takes " + list + ")");
      }
    }
  }
  // Null means the member is absent, which is how callers treat the optional ones; a member
  // written as null is still found and returned.
  const Value* Find(std::string_view name) const {
    for (const json::Member& member : object_.Members) {
      if (member.Name == name) return &member.Item;
    }
    return nullptr;
  }
  const Value& Get(std::string_view name) const {
    if (const Value* v = Find(name)) return *v;
    // An absent member has no place of its own, so the refusal points at the start of the object
    // that should hold it.
    FailAt(object_, what_ + " lacks \"" + std::string(name) + "\"");
  }

 private:
  const Value& object_;
  // A copy, so the label stays as it was at construction: RecordOf extends its own string later,
  // and a missing member is still reported under the shorter "entries[0]".
  std::string what_;
};

// A plain decimal integer in [0, max].
std::uint64_t Integer(const Value& value, const std::string& what, std::uint64_t max) {
  Require(value, Value::Kind::Number, what);
  const std::string& t = value.Text;
  // Goes by the characters as written, not the value: 1e3 and 5.0 are refused although both are
  // whole.
  if (t.find_first_of(".eE") != std::string::npos) FailAt(value, what + " must be a whole number, not " + t);
  // Reading the first character is sound because the parser stores at least one for a number. The
  // sign alone decides, so -0 is refused too.
  if (t[0] == '-') FailAt(value, what + " must not be negative (" + t + ")");
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // With sign, point and exponent ruled out, what remains is size. 18446744073709551616 overflows
  // 64 bits and sets ec, while a number that fits is compared with max; both get the same message.
  if (ec != std::errc() || end != t.data() + t.size() || n > max)
    FailAt(value, what + " is " + t + ", more than " + std::to_string(max));
  return n;
}

std::string Text(const Value& value, const std::string& what) { return Require(value, Value::Kind::String, what).Text; }

std::string FieldNameList() {
  std::string list;
  for (std::string_view name : kStandInFieldNames) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

std::vector<PositionField> FieldsOf(const Value& value, const std::string& what) {
  Require(value, Value::Kind::Object, what);
  std::vector<PositionField> fields;
  for (const json::Member& member : value.Members) {
    // Zero stands for "no such name", so it must not be the number of a real field.
    const std::uint32_t field = StandInFieldNamed(member.Name);
    if (field == 0) {
      FailAt(member.Item, what + " names \"" + text::Shown(member.Name) + "\", which is no position field (" +
                              FieldNameList() + ")");
    }
    // The limit 0xFFFFFFFF passed to Integer is what makes the narrowing to 32 bits lossless.
    // Fields keep the order in which the file gives them.
    fields.push_back({static_cast<StandInField>(field),
                      static_cast<std::uint32_t>(Integer(member.Item, what + " \"" + member.Name + "\"", 0xFFFFFFFFu))});
  }
  return fields;
}

bool IsHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::vector<GameFileId> GameOf(const Value& game) {
  std::vector<GameFileId> files;
  for (const json::Member& member : Require(game, Value::Kind::Object, "\"game\"").Members) {
    const std::string what = "game file \"" + text::Shown(member.Name) + "\"";
    if (!text::IsBareFileName(member.Name)) FailAt(member.Item, what + " is not a bare file name");
    const Members members(member.Item, what, {"size", "sha256"});
    GameFileId id;
    id.Name = member.Name;
    // The limit is the type's own maximum, so only a number that does not fit 64 bits is refused
    // as too large.
    id.Size = Integer(members.Get("size"), what + " \"size\"", std::numeric_limits<std::uint64_t>::max());
    const Value& digest = members.Get("sha256");
    id.Sha256 = Text(digest, what + " \"sha256\"");
    if (!IsHexDigest(id.Sha256)) FailAt(digest, what + " \"sha256\" must be 64 hex digits");
    // Either case is accepted in the file but lower case is kept, as GameFileId promises; its
    // member-wise equality would otherwise tell "AB" from "ab".
    std::transform(id.Sha256.begin(), id.Sha256.end(), id.Sha256.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    files.push_back(std::move(id));
  }
  return files;
}

PositionCandidate CandidateOf(const Value& item, const std::string& what) {
  const Members members(item, what, {"fields", "score", "why"});
  PositionCandidate candidate;
  candidate.Fields = FieldsOf(members.Get("fields"), what + " \"fields\"");
  const Value& score = members.Get("score");
  // The counterpart of writing NaN as null. The member must still be present: Get refuses a
  // candidate without one.
  if (score.Type == Value::Kind::Null) {
    candidate.Score = std::numeric_limits<double>::quiet_NaN();
  } else {
    Require(score, Value::Kind::Number, what + " \"score\"");
    const auto [end, ec] = std::from_chars(score.Text.data(), score.Text.data() + score.Text.size(), candidate.Score);
    // A number too small for a double is reported by from_chars as out of range as well, so 1e-400
    // is refused rather than read as 0.
    if (ec != std::errc() || !std::isfinite(candidate.Score))
      FailAt(score, what + " \"score\" " + score.Text + " is out of range");
  }
  if (const Value* why = members.Find("why")) candidate.Why = Text(*why, what + " \"why\"");
  return candidate;
}

// The label is taken by value because it grows once the index is known. The set is shared by all
// records of one file, which is how a repeated index is noticed.
PositionRecord RecordOf(const Value& item, std::string what, std::set<int>& indices) {
  const Members members(item, what, {"index", "path", "status", "method", "evidence", "fields", "candidates"});
  PositionRecord record;
  const Value& index = members.Get("index");
  // The bound keeps the cast to int lossless; it is looser than the walk's own range, since no
  // catalogue is consulted here.
  record.Index = static_cast<int>(Integer(index, what + " \"index\"", 100000));
  if (record.Index == 0) FailAt(index, what + " \"index\" must be 1 or more");
  // From here on messages carry both numbers, as in "entries[0] (entry 5)": the place in the
  // array, counted from 0, and the index the record gives.
  what += " (entry " + std::to_string(record.Index) + ")";
  if (!indices.insert(record.Index).second) FailAt(index, what + ": a second record for this entry");
  const Value& path = Require(members.Get("path"), Value::Kind::Array, what + " \"path\"");
  if (path.Items.empty()) FailAt(path, what + " \"path\" is empty");
  for (const Value& caption : path.Items) record.Path.push_back(Text(caption, what + " \"path\" item"));
  const Value& status = members.Get("status");
  const std::string status_text = Text(status, what + " \"status\"");
  if (status_text == "measured") {
    record.State = PositionStatus::Measured;
  } else if (status_text == "unresolved") {
    record.State = PositionStatus::Unresolved;
  } else {
    FailAt(status, what + " \"status\" is \"" + text::Shown(status_text) + "\"; it is \"measured\" or \"unresolved\"");
  }
  if (const Value* method = members.Find("method")) record.Method = Text(*method, what + " \"method\"");
  if (const Value* evidence = members.Find("evidence")) record.Evidence = Text(*evidence, what + " \"evidence\"");
  // Required whatever the status; an unresolved record may give an empty object, a measured one
  // may not.
  const Value& fields = members.Get("fields");
  record.Fields = FieldsOf(fields, what + " \"fields\"");
  if (record.State == PositionStatus::Measured && record.Fields.empty())
    FailAt(fields, what + " is measured but its \"fields\" are empty");
  if (const Value* candidates = members.Find("candidates")) {
    Require(*candidates, Value::Kind::Array, what + " \"candidates\"");
    // Candidates are counted from 1 in messages, unlike entries.
    for (std::size_t c = 0; c < candidates->Items.size(); ++c)
      record.Candidates.push_back(CandidateOf(candidates->Items[c], what + " candidate " + std::to_string(c + 1)));
  }
  return record;
}

PositionsFile Interpret(const Value& document) {
  PositionsFile file;
  const Members top(document, "the document", {"format", "version", "game", "entries"});
  // Format and version are settled before any game file or entry is interpreted, so a document of
  // another kind is not reported by some detail of its records.
  const Value& format = top.Get("format");
  if (Text(format, "\"format\"") != kFormatName)
    FailAt(format, "\"format\" is \"" + text::Shown(format.Text) + "\"; a positions file says \"" + std::string(kFormatName) + "\"");
  const Value& version = top.Get("version");
  if (Integer(version, "\"version\"", 0xFFFFFFFFu) != 1)
    FailAt(version, "version " + version.Text + " is not known here (this program reads version 1)");
  file.Game = GameOf(top.Get("game"));
  const Value& entries = Require(top.Get("entries"), Value::Kind::Array, "\"entries\"");
  std::set<int> indices;
  for (std::size_t k = 0; k < entries.Items.size(); ++k)
    file.Entries.push_back(RecordOf(entries.Items[k], "entries[" + std::to_string(k) + "]", indices));
  return file;
}

}  // namespace

bool ParsePositions(std::string_view text, PositionsFile& out, std::string& error) {
  out = PositionsFile{};
  try {
    // The result is assigned only when the whole document has passed. The parsed tree is a
    // temporary that lasts to the end of this statement, long enough for the references Members
    // keeps into it.
    out = Interpret(json::Parse(text));
    return true;
  } catch (const json::Failure& failure) {
    error = json::Where(text, failure.Offset) + ": " + failure.Message;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  out = PositionsFile{};
  return false;
}

bool ReadPositionsFile(const std::filesystem::path& path, PositionsFile& out, std::string& error) {
  out = PositionsFile{};
  std::error_code ec;
  // Asked first because some systems let a directory be opened as a stream and fail only on
  // reading. An error of this query counts as "not a directory" and leaves the refusal to the open
  // below.
  if (std::filesystem::is_directory(path, ec)) {
    error = text::ShownPath(path) + ": is a directory, not a positions file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = text::ShownPath(path) + ": cannot be opened";
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  // The last, short block makes read fail yet still leaves its bytes in gcount. A file of 70,000
  // bytes comes as 65,536 and then 4,464; the next read gets none and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so the text held never exceeds the limit by more than one buffer.
    if (text.size() > kMaxPositionsBytes) {
      error = text::ShownPath(path) + ": more than " + std::to_string(kMaxPositionsBytes >> 20) +
              " MiB, too long for a positions file";
      return false;
    }
  }
  // Reaching the end sets only the eof and fail bits; bad means the reading itself broke, and a
  // text cut short must not go on to the parser.
  if (in.bad()) {
    error = text::ShownPath(path) + ": cannot be read";
    return false;
  }
  if (!ParsePositions(text, out, error)) {
    error = text::ShownPath(path) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace mirotel::positions
