// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample/lzss_fit.h"

#include <algorithm>
#include <cstdio>

#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "text/format.h"

namespace mirotel::sample {
namespace {

// A packer item, of which the first `Spent` bytes are written as literals instead.
struct Planned {
  std::uint64_t Start;  // decoded position of its first byte
  LzssItem Item;
  std::uint8_t Spent = 0;
};

std::uint64_t FlagBytes(std::uint64_t items) { return (items + 7) / 8; }

// Bytes and items that a planned item becomes.
void Cost(const Planned& p, std::uint64_t& bytes, std::uint64_t& items) {
  if (p.Item.Literal) {
    bytes = 1, items = 1;
    return;
  }
  const unsigned rest = p.Item.Length - p.Spent;
  bytes = p.Spent + (rest ? 2 : 0);
  items = p.Spent + (rest ? 1 : 0);
}

}  // namespace

bool ParseLzss(std::span<const std::uint8_t> stream, std::vector<LzssItem>& items) {
  items.clear();
  unsigned flags = 0;
  std::size_t i = 0;
  while (i < stream.size()) {
    if ((flags & 0xFF00u) == 0) {
      flags = stream[i++] | 0xFF00u;
      if (i == stream.size()) return true;  // a flag byte with nothing behind it
    }
    LzssItem item;
    if (flags & 1u) {
      item.Byte = stream[i++];
    } else {
      if (i + 2 > stream.size()) return false;
      item.Literal = false;
      item.Position = static_cast<std::uint16_t>(codec::LzssReferencePosition(stream[i], stream[i + 1]));
      item.Length = static_cast<std::uint8_t>(codec::LzssReferenceLength(stream[i + 1]));
      i += 2;
    }
    items.push_back(item);
    flags >>= 1;
  }
  return true;
}

std::uint64_t DecodedWithin(std::span<const std::uint8_t> stream, std::uint64_t stored) {
  std::uint64_t decoded = 0;
  unsigned flags = 0;
  std::uint64_t i = 0;
  const std::uint64_t end = std::min<std::uint64_t>(stored, stream.size());
  while (i < end) {
    if ((flags & 0xFF00u) == 0) flags = stream[i++] | 0xFF00u;
    if (i >= end) break;
    if (flags & 1u) {
      i += 1, decoded += 1;
    } else {
      if (i + 2 > end) break;
      decoded += codec::LzssReferenceLength(stream[i + 1]);
      i += 2;
    }
    flags >>= 1;
  }
  return decoded;
}

namespace {

// The packer's stream of `data` as a plan of items, each at its decoded position.
bool PackedPlan(std::span<const std::uint8_t> data, FittedStream& out, std::vector<Planned>& plan, std::string& error) {
  const std::vector<std::uint8_t> packed = codec::LzssPack(data);
  out.Packed = packed.size();
  std::vector<LzssItem> items;
  if (!ParseLzss(packed, items)) {
    error = "the packer's stream ends inside an item";
    return false;
  }
  plan.reserve(items.size());
  std::uint64_t position = 0;
  for (const LzssItem& item : items) {
    plan.push_back({position, item, 0});
    position += item.Length;
  }
  if (position != data.size()) {
    error = "the packer's stream decodes to " + std::to_string(position) + " bytes instead of " +
            std::to_string(data.size());
    return false;
  }
  return true;
}

// Reads in the order of what they need; a read must also meet every larger need that a
// shorter read than it is asked for.
std::vector<StoredNeed> Targets(std::span<const StoredNeed> needs) {
  std::vector<StoredNeed> targets(needs.begin(), needs.end());
  std::stable_sort(targets.begin(), targets.end(),
                   [](const StoredNeed& a, const StoredNeed& b) { return a.Decoded < b.Decoded; });
  for (std::size_t i = targets.size(); i-- > 1;) {
    if (targets[i].Stored < targets[i - 1].Stored) {
      targets[i - 1].Stored = targets[i].Stored;
      targets[i - 1].Who = targets[i].Who;
      targets[i - 1].Capacity = 0;  // a bound of the shorter read only
    }
  }
  return targets;
}

// The longest read, in `longest`; false where a need cannot be met by any stream of the data.
bool CheckNeeds(std::span<const StoredNeed> needs, std::uint64_t data_size, std::uint64_t& longest, std::string& error) {
  longest = 0;
  for (const StoredNeed& n : needs) {
    longest = std::max(longest, n.Stored);
    if (n.Capacity && n.Decoded > n.Capacity) {
      error = n.Who + ": needs " + text::Hex(n.Decoded) + " decoded bytes, more than its buffer's " + text::Hex(n.Capacity);
      return false;
    }
    if (n.Decoded > data_size) {
      error = n.Who + ": needs " + text::Hex(n.Decoded) + " decoded bytes, the stream holds " + text::Hex(data_size);
      return false;
    }
  }
  return true;
}

// The stretch of items of each read (from the end of the one before to its own end), what the
// packer's items of the stretches up to there cost, and what spending references has added to
// each stretch.
struct Stretches {
  std::vector<std::size_t> Ends;
  std::vector<std::uint64_t> MinBytes, MinItems;
  std::vector<std::uint64_t> GrownBytes, GrownItems;  // per stretch

  // Bytes and items up to the end of stretch k, where stretch `at` grows by the given amounts.
  std::pair<std::uint64_t, std::uint64_t> EndOf(std::size_t k, std::size_t at, std::uint64_t add_bytes,
                                                std::uint64_t add_items) const {
    std::uint64_t b = MinBytes[k], c = MinItems[k];
    for (std::size_t i = 0; i <= k; ++i) b += GrownBytes[i], c += GrownItems[i];
    if (at <= k) b += add_bytes, c += add_items;
    return std::pair{b, c};
  }
  // Whether every read from `at` on still holds its stretches when stretch `at` grows so.
  bool Fits(const std::vector<StoredNeed>& targets, std::size_t at, std::uint64_t add_bytes, std::uint64_t add_items) const {
    for (std::size_t k = at; k < targets.size(); ++k) {
      const auto [b, c] = EndOf(k, at, add_bytes, add_items);
      if (b + FlagBytes(c) > targets[k].Stored) return false;
    }
    return true;
  }
};

// Where each read's stretch of items ends, and what the packer's items up to there cost; false
// where the content packs to more than a read holds.
bool MeasureStretches(const std::vector<Planned>& plan, const std::vector<StoredNeed>& targets, Stretches& st,
                      std::string& error) {
  st.Ends.assign(targets.size(), 0);
  st.MinBytes.assign(targets.size(), 0);
  st.MinItems.assign(targets.size(), 0);
  st.GrownBytes.assign(targets.size(), 0);
  st.GrownItems.assign(targets.size(), 0);
  std::size_t next = 0;
  std::uint64_t b = 0, c = 0;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    while (next < plan.size() && plan[next].Start < targets[k].Decoded) {
      std::uint64_t ib, ic;
      Cost(plan[next++], ib, ic);
      b += ib, c += ic;
    }
    st.Ends[k] = next, st.MinBytes[k] = b, st.MinItems[k] = c;
    const std::uint64_t end = b + FlagBytes(c);
    if (end > targets[k].Stored) {
      error = targets[k].Who + ": " + text::Hex(targets[k].Stored) + " stored bytes must decode to " +
              text::Hex(targets[k].Decoded) + " bytes, and the content packs to no fewer than " + text::Hex(end);
      return false;
    }
  }
  return true;
}

// What read j (target t, its stretch ending at decoded byte `stretch_end`) decodes when
// stretch `at` grows by the given amounts.
std::uint64_t DecodedByRead(const std::vector<Planned>& plan, const Stretches& st, std::size_t j, const StoredNeed& t,
                            std::uint64_t stretch_end, std::size_t at, std::uint64_t add_bytes, std::uint64_t add_items) {
  auto [b, items_now] = st.EndOf(j, at, add_bytes, add_items);
  std::uint64_t stored = b + FlagBytes(items_now);
  std::uint64_t decoded = stretch_end;
  auto take = [&](std::uint64_t item_bytes, std::uint64_t length) {
    const std::uint64_t cost = item_bytes + (items_now % 8 == 0 ? 1 : 0);
    if (stored + cost > t.Stored) return false;
    stored += cost, decoded += length, ++items_now;
    return decoded <= t.Capacity;
  };
  for (std::size_t i = st.Ends[j]; i < plan.size(); ++i) {
    const Planned& p = plan[i];
    if (p.Item.Literal) {
      if (!take(1, 1)) return decoded;
      continue;
    }
    for (unsigned k = 0; k < p.Spent; ++k) {
      if (!take(1, 1)) return decoded;
    }
    if (p.Item.Length > p.Spent && !take(2, p.Item.Length - p.Spent)) return decoded;
  }
  while (take(1, 1)) {  // padding literals
  }
  return decoded;
}

// Spend room where a read would otherwise decode more than its reader's buffer holds:
// references in front of the read's end become literals, so that less of what follows (the
// next data, or the padding) falls within the read. The read's own stretch goes first, then
// the stretches before it, nearest first; every read must still decode what it needs.
// Where no read has a limit, the packer's stream stays as it is.
void KeepReadsInBuffers(std::vector<Planned>& plan, const std::vector<StoredNeed>& targets, std::uint64_t data_size,
                        Stretches& st) {
  for (std::size_t j = 0; j < targets.size(); ++j) {
    const StoredNeed& t = targets[j];
    if (t.Capacity == 0) continue;
    const std::uint64_t stretch_end = st.Ends[j] < plan.size() ? plan[st.Ends[j]].Start : data_size;
    for (std::size_t at = j + 1; at-- > 0;) {
      if (DecodedByRead(plan, st, j, t, stretch_end, at, 0, 0) <= t.Capacity) break;
      std::vector<std::size_t> refs;
      std::vector<std::uint64_t> add_bytes{0}, add_items{0};
      for (std::size_t i = at ? st.Ends[at - 1] : 0; i < st.Ends[at]; ++i) {
        if (plan[i].Item.Literal || plan[i].Spent) continue;
        refs.push_back(i);
        add_bytes.push_back(add_bytes.back() + plan[i].Item.Length - 2u);
        add_items.push_back(add_items.back() + plan[i].Item.Length - 1u);
      }
      // The most references that may be spent, then the fewest that keep the read in its buffer.
      std::size_t lo = 0, hi = refs.size();
      while (lo < hi) {
        const std::size_t m = (lo + hi + 1) / 2;
        if (st.Fits(targets, at, add_bytes[m], add_items[m])) lo = m; else hi = m - 1;
      }
      hi = lo, lo = 0;
      while (lo < hi) {
        const std::size_t m = (lo + hi) / 2;
        if (DecodedByRead(plan, st, j, t, stretch_end, at, add_bytes[m], add_items[m]) <= t.Capacity) hi = m; else lo = m + 1;
      }
      for (std::size_t k = 0; k < lo; ++k) plan[refs[k]].Spent = plan[refs[k]].Item.Length;
      st.GrownBytes[at] += add_bytes[lo], st.GrownItems[at] += add_items[lo];
    }
  }
}

// The code grows to the longest read behind every shorter read's stretch, from its end
// backwards: a whole reference spent adds Length - 2 bytes and Length - 1 items, the first k
// of its bytes spent (the rest still a reference of 3 or more) k of each. `bytes` and `count`
// are the plan's bytes and items, kept up to date.
void GrowToLongest(std::vector<Planned>& plan, const std::vector<StoredNeed>& targets, const Stretches& st,
                   std::uint64_t longest, std::uint64_t& bytes, std::uint64_t& count) {
  const std::size_t from = targets.size() > 1 ? st.Ends[targets.size() - 2] : 0;
  for (std::size_t i = plan.size(); i-- > from && bytes + FlagBytes(count) < longest;) {
    Planned& p = plan[i];
    if (p.Item.Literal || p.Spent) continue;
    const unsigned length = p.Item.Length;
    if (bytes + length - 2 + FlagBytes(count + length - 1) <= longest) {
      p.Spent = static_cast<std::uint8_t>(length);
      bytes += length - 2, count += length - 1;
      continue;
    }
    for (unsigned k = 1; k + 3 <= length; ++k) {
      if (bytes + k + FlagBytes(count + k) == longest) {
        p.Spent = static_cast<std::uint8_t>(k);
        bytes += k, count += k;
        break;
      }
    }
  }
}

// Writes the plan's stream into out.Bytes, padded with literals to `longest`; unused flag bits
// of the last group say "literal" unless the style says otherwise.
void WriteStream(const std::vector<Planned>& plan, std::span<const std::uint8_t> data, const FitStyle& style,
                 std::uint64_t longest, std::uint64_t bytes, std::uint64_t count, FittedStream& out) {
  std::uint32_t random = style.Seed | 1u;  // xorshift32
  const auto next = [&random] {
    random ^= random << 13, random ^= random >> 17, random ^= random << 5;
    return random;
  };

  std::vector<std::uint8_t>& s = out.Bytes;
  s.clear();
  s.reserve(static_cast<std::size_t>(std::max(longest, bytes + FlagBytes(count))));
  std::size_t flag_at = 0;
  unsigned in_group = codec::kLzssItemsPerFlagByte;
  auto begin_item = [&](bool literal) {
    if (in_group == codec::kLzssItemsPerFlagByte) {
      flag_at = s.size();
      s.push_back(0xFF);
      in_group = 0;
    }
    if (!literal) s[flag_at] = static_cast<std::uint8_t>(s[flag_at] & ~(1u << in_group));
    ++in_group;
  };
  for (const Planned& p : plan) {
    if (p.Item.Literal) {
      begin_item(true);
      s.push_back(p.Item.Byte);
      continue;
    }
    for (unsigned k = 0; k < p.Spent; ++k) {
      begin_item(true);
      s.push_back(data[p.Start + k]);
    }
    const unsigned rest = p.Item.Length - p.Spent;
    if (rest) {
      const unsigned pos = (p.Item.Position + p.Spent) & (codec::kLzssWindowSize - 1);
      begin_item(false);
      s.push_back(static_cast<std::uint8_t>(pos));
      s.push_back(codec::LzssReferenceHigh(pos, rest));
    }
  }
  out.Padding = 0;
  while (s.size() < longest) {  // literals that decode behind the data
    ++out.Padding;
    if (in_group == codec::kLzssItemsPerFlagByte) {
      flag_at = s.size();
      s.push_back(0xFF);
      in_group = 0;
      continue;
    }
    std::uint8_t fill = 0;
    switch (style.Padding) {
      case FitStyle::Fill::Zeros: break;
      case FitStyle::Fill::Ones: fill = 0xFF; break;
      case FitStyle::Fill::Random: fill = static_cast<std::uint8_t>(next() >> 24); break;
      case FitStyle::Fill::Repeat:  // the data's last 16 bytes over and over
        if (!data.empty()) fill = data[data.size() - 1 - std::min<std::size_t>(data.size() - 1, 15 - out.Padding % 16)];
        break;
    }
    s.push_back(fill);
    ++in_group;
  }
  if (in_group < 8 && style.LastFlags != FitStyle::Bits::Literal) {
    // Flag bits behind the last item: no item follows them within the stream.
    const unsigned unused = 0xFFu << in_group & 0xFFu;
    const unsigned bits = style.LastFlags == FitStyle::Bits::Reference ? 0u : next() >> 24;
    s[flag_at] = static_cast<std::uint8_t>((s[flag_at] & ~unused) | (bits & unused));
  }
}

// The written stream against the reads: no longer than the longest, each decoding what it needs.
bool CheckFitted(std::span<const std::uint8_t> s, std::span<const StoredNeed> needs, std::uint64_t longest,
                 std::string& error) {
  if (s.size() > longest) {
    error = "stream of " + text::Hex(s.size()) + " bytes is longer than its longest read " + text::Hex(longest);
    return false;
  }
  for (const StoredNeed& n : needs) {
    const std::uint64_t got = DecodedWithin(s, n.Stored);
    if (got < n.Decoded) {
      error = n.Who + ": " + text::Hex(n.Stored) + " stored bytes decode to " + text::Hex(got) + ", fewer than " + text::Hex(n.Decoded);
      return false;
    }
  }
  return true;
}

}  // namespace

bool FitLzss(std::span<const std::uint8_t> data, std::span<const StoredNeed> needs, FittedStream& out,
             std::string& error, const FitStyle& style) {
  std::vector<Planned> plan;
  if (!PackedPlan(data, out, plan, error)) return false;
  const std::vector<StoredNeed> targets = Targets(needs);
  std::uint64_t longest = 0;
  if (!CheckNeeds(needs, data.size(), longest, error)) return false;
  Stretches stretches;
  if (!MeasureStretches(plan, targets, stretches, error)) return false;
  KeepReadsInBuffers(plan, targets, data.size(), stretches);
  std::uint64_t bytes = 0, count = 0;
  for (const Planned& p : plan) {
    std::uint64_t b, c;
    Cost(p, b, c);
    bytes += b, count += c;
  }
  if (style.Grow && !targets.empty()) GrowToLongest(plan, targets, stretches, longest, bytes, count);
  WriteStream(plan, data, style, longest, bytes, count, out);
  return CheckFitted(out.Bytes, needs, longest, error);
}

}  // namespace mirotel::sample
