#include "sample/lzss_fit.h"

#include <algorithm>
#include <cstdio>

#include "codec/lzss_pack.h"

namespace mirotel::sample {
namespace {

std::string Hex(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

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
      item.Position = static_cast<std::uint16_t>(stream[i] | ((stream[i + 1] >> 4) << 8));
      item.Length = static_cast<std::uint8_t>((stream[i + 1] & 0x0Fu) + 3);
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
      decoded += (stream[i + 1] & 0x0Fu) + 3u;
      i += 2;
    }
    flags >>= 1;
  }
  return decoded;
}

bool FitLzss(std::span<const std::uint8_t> data, std::span<const StoredNeed> needs, FittedStream& out,
             std::string& error) {
  const std::vector<std::uint8_t> packed = codec::LzssPack(data);
  std::vector<LzssItem> items;
  if (!ParseLzss(packed, items)) {
    error = "the packer's stream ends inside an item";
    return false;
  }
  std::vector<Planned> plan;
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

  // Reads in the order of what they need; a read must also meet every larger need that a
  // shorter read than it is asked for.
  std::vector<StoredNeed> targets(needs.begin(), needs.end());
  std::stable_sort(targets.begin(), targets.end(),
                   [](const StoredNeed& a, const StoredNeed& b) { return a.Decoded < b.Decoded; });
  for (std::size_t i = targets.size(); i-- > 1;) {
    if (targets[i].Stored < targets[i - 1].Stored) {
      targets[i - 1].Stored = targets[i].Stored;
      targets[i - 1].Who = targets[i].Who;
    }
  }
  std::uint64_t longest = 0;
  for (const StoredNeed& n : needs) {
    longest = std::max(longest, n.Stored);
    if (n.Decoded > data.size()) {
      error = n.Who + ": needs " + Hex(n.Decoded) + " decoded bytes, the stream holds " + Hex(data.size());
      return false;
    }
  }

  // Where each read's stretch of items ends, and what the packer's items up to there cost.
  std::vector<std::size_t> ends(targets.size());
  std::vector<std::uint64_t> min_bytes(targets.size()), min_items(targets.size());
  {
    std::size_t next = 0;
    std::uint64_t b = 0, c = 0;
    for (std::size_t k = 0; k < targets.size(); ++k) {
      while (next < plan.size() && plan[next].Start < targets[k].Decoded) {
        std::uint64_t ib, ic;
        Cost(plan[next++], ib, ic);
        b += ib, c += ic;
      }
      ends[k] = next, min_bytes[k] = b, min_items[k] = c;
      const std::uint64_t end = b + FlagBytes(c);
      if (end > targets[k].Stored) {
        error = targets[k].Who + ": " + Hex(targets[k].Stored) + " stored bytes must decode to " +
                Hex(targets[k].Decoded) + " bytes, and the content packs to no fewer than " + Hex(end);
        return false;
      }
    }
  }
  // Spend room stretch by stretch: references become literals, first whole, then byte by
  // byte, as long as every read from this one on still decodes what it needs.
  std::uint64_t grown_bytes = 0, grown_items = 0;
  auto fits = [&](std::size_t from, std::uint64_t add_bytes, std::uint64_t add_items) {
    for (std::size_t k = from; k < targets.size(); ++k) {
      const std::uint64_t end =
          min_bytes[k] + grown_bytes + add_bytes + FlagBytes(min_items[k] + grown_items + add_items);
      if (end > targets[k].Stored) return false;
    }
    return true;
  };
  for (std::size_t j = 0; j < targets.size(); ++j) {
    const std::size_t first = j ? ends[j - 1] : 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = first; i < ends[j]; ++i) {
        Planned& p = plan[i];
        while (!p.Item.Literal && p.Spent < p.Item.Length) {
          const unsigned rest = p.Item.Length - p.Spent;
          const unsigned add = pass == 0 ? rest : (rest > 3 ? 1u : 3u);
          std::uint64_t b0, c0, b1, c1;
          Cost(p, b0, c0);
          Planned q = p;
          q.Spent = static_cast<std::uint8_t>(q.Spent + add);
          Cost(q, b1, c1);
          if (!fits(j, b1 - b0, c1 - c0)) break;
          p = q;
          grown_bytes += b1 - b0, grown_items += c1 - c0;
          if (pass == 0) break;
        }
      }
    }
  }
  std::uint64_t bytes = 0, count = 0;
  for (const Planned& p : plan) {
    std::uint64_t b, c;
    Cost(p, b, c);
    bytes += b, count += c;
  }

  // Write the stream; unused flag bits of the last group say "literal".
  std::vector<std::uint8_t>& s = out.Bytes;
  s.clear();
  s.reserve(static_cast<std::size_t>(std::max(longest, bytes + FlagBytes(count))));
  std::size_t flag_at = 0;
  unsigned in_group = 8;
  auto begin_item = [&](bool literal) {
    if (in_group == 8) {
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
      const unsigned pos = (p.Item.Position + p.Spent) & 0xFFFu;
      begin_item(false);
      s.push_back(static_cast<std::uint8_t>(pos));
      s.push_back(static_cast<std::uint8_t>(((pos >> 8) << 4) | (rest - 3)));
    }
  }
  out.Padding = 0;
  while (s.size() < longest) {  // literals that decode behind the data
    ++out.Padding;
    if (in_group == 8) {
      flag_at = s.size();
      s.push_back(0xFF);
      in_group = 0;
      continue;
    }
    s.push_back(0);
    ++in_group;
  }
  if (s.size() > longest) {
    error = "stream of " + Hex(s.size()) + " bytes is longer than its longest read " + Hex(longest);
    return false;
  }
  for (const StoredNeed& n : needs) {
    const std::uint64_t got = DecodedWithin(s, n.Stored);
    if (got < n.Decoded) {
      error = n.Who + ": " + Hex(n.Stored) + " stored bytes decode to " + Hex(got) + ", fewer than " + Hex(n.Decoded);
      return false;
    }
  }
  return true;
}

}  // namespace mirotel::sample
