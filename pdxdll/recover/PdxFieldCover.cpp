// The field model's dynamic programme (PdxFieldModel.h): the cheapest way to cover the record's
// offsets with fields, with or without a field count.
#include <algorithm>
#include <vector>

#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxModelCodes.h"

using namespace pdxmodel;

namespace {

// The cheapest state of a window of offsets that slides forward, the earliest of equals first:
// a queue of offsets whose values rise from front to back, each offset pushed at most once.
class WindowMin {
 public:
  explicit WindowMin(size_t capacity) : offset_(capacity), value_(capacity) {}
  void push(uint32_t o, Cost v) {
    while (tail_ > head_ && value_[tail_ - 1] > v) --tail_;
    offset_[tail_] = o;
    value_[tail_] = v;
    ++tail_;
  }
  void dropBefore(uint32_t first) {
    while (head_ < tail_ && offset_[head_] < first) ++head_;
  }
  bool empty() const { return head_ == tail_; }
  uint32_t offset() const { return offset_[head_]; }
  Cost value() const { return value_[head_]; }

 private:
  std::vector<uint32_t> offset_;
  std::vector<Cost> value_;
  size_t head_ = 0, tail_ = 0;
};

// The field that reaches an offset: the cheapest, and of equals the one from the earliest
// offset, then the first kind (typed kinds in their order, text, memo, bytes).
struct Candidate {
  Cost cost = PdxFieldModel::kInfinite;
  uint32_t from = UINT32_MAX, rank = UINT32_MAX, type = 0, width = 0;
  void offer(Cost c, uint32_t o, uint32_t r, uint32_t t, uint32_t w) {
    if (c < cost || (c == cost && (o < from || (o == from && r < rank)))) *this = Candidate{c, o, r, t, w};
  }
};

}  // namespace

PdxFieldModel::CoverCosts PdxFieldModel::coverCosts(uint32_t from, uint32_t span) const {
  CoverCosts c;
  c.from = from;
  c.span = span;
  const size_t kinds = sizeof kTypedKinds / sizeof kTypedKinds[0];
  c.typed.resize(kinds * span);
  for (size_t k = 0; k < kinds; ++k)
    for (uint32_t o = 0; o < span; ++o) c.typed[k * span + o] = typedCost(kTypedKinds[k], from + o);
  c.leaders.resize(hints_.memoFile ? span : 0);
  c.mismatches.resize(c.leaders.size());
  for (uint32_t o = 0; o < c.leaders.size(); ++o) {
    c.leaders[o] = leaderCost(from + o);
    if (c.leaders[o] < kInfinite) inlineMismatches(from + o, c.mismatches[o]);
  }
  // A text's or a bytes field's cost is a part that its first column fixes plus a part that its
  // end fixes, so that the cheapest of all widths is the cheapest of a window of openings.
  c.textOpen.resize(span);
  c.textClose.resize(span + 1);
  for (uint32_t o = 0; o < span; ++o)
    c.textOpen[o] = textFirst_[from + o] - textPrefix_[from + o + 1] - reopenPrefix_[from + o + 1];
  for (uint32_t e = 0; e <= span; ++e) c.textClose[e] = textPrefix_[from + e] + reopenPrefix_[from + e];
  return c;
}

void PdxFieldModel::coverRow(const CoverCosts &c, const Cost *here, Cost *to, uint32_t left, Last *lastOf) const {
  // Every field from a state of here to the offset it ends at, the cheapest kept in to. With a
  // field count (left fields still to place), a state is left only when the fields left can
  // still fit the bytes left. Without one, to is here: each offset is final before any field
  // leaves it, as every field is at least a byte wide.
  const uint32_t span = c.span, from = c.from;
  const size_t kinds = sizeof kTypedKinds / sizeof kTypedKinds[0];
  auto leaves = [&](uint32_t o) {
    return here[o] < kInfinite && (!left || (span - o >= left && (uint64_t)(span - o) <= (uint64_t)left * kMaxWidth));
  };
  WindowMin texts(span), bytes(span);
  for (uint32_t e = 1; e <= span; ++e) {
    if (leaves(e - 1)) {
      texts.push(e - 1, here[e - 1] + c.textOpen[e - 1]);
      bytes.push(e - 1, here[e - 1] - bytesPrefix_[from + e - 1]);
    }
    const uint32_t first = e > kMaxWidth ? e - kMaxWidth : 0;
    texts.dropBefore(first);
    bytes.dropBefore(first);
    if (left > 1 && span - e < left - 1) continue;
    Candidate best;
    for (size_t t = 0; t < kinds; ++t) {
      const uint32_t w = typeWidth(kTypedKinds[t]);
      if (w == 0 || w > e || !leaves(e - w)) continue;
      const Cost typed = c.typed[t * span + e - w];
      if (typed < kInfinite) best.offer(here[e - w] + typed + kFieldCost, e - w, (uint32_t)t, kTypedKinds[t], w);
    }
    if (!texts.empty())
      best.offer(texts.value() + c.textClose[e] + kFieldCost, texts.offset(), (uint32_t)kinds, pdx::kTypeAlpha,
                 e - texts.offset());
    if (e >= kMemoLeader && !c.leaders.empty() && c.leaders[e - kMemoLeader] < kInfinite) {
      // A memo field ends with its leader; the text before it, held in the record, may be
      // of any width the leader's records allow.
      const uint32_t lead = e - kMemoLeader;
      const std::vector<uint32_t> &mismatches = c.mismatches[lead];
      const uint32_t widest = std::min<uint32_t>(std::min(lead, kMaxWidth - kMemoLeader), (uint32_t)mismatches.size() - 1);
      for (uint32_t o = lead - widest; o <= lead; ++o)
        if (leaves(o))
          best.offer(here[o] + c.leaders[lead] + memoTextCost(from + o, from + lead) +
                         (Cost)mismatches[lead - o] * kMismatch + kFieldCost,
                     o, (uint32_t)kinds + 1, pdx::kTypeMemo, e - o);
    }
    if (!bytes.empty())
      best.offer(bytes.value() + bytesPrefix_[from + e] + bytesFieldCost() + kFieldCost, bytes.offset(),
                 (uint32_t)kinds + 2, pdx::kTypeBytes, e - bytes.offset());
    if (best.cost < to[e]) {
      to[e] = best.cost;
      lastOf[e] = Last{(uint8_t)best.type, (uint8_t)best.width};
    }
  }
}

bool PdxFieldModel::bestCover(uint32_t from, uint32_t count, std::vector<Choice> &out, Cost *total) const {
  out.clear();
  if (from > L_) return false;
  const uint32_t span = L_ - from;
  // With a field count the programme keeps a row of states per count: the cheapest way to cover
  // the first o bytes with k fields. Only the last row's costs are kept, and each state's last
  // field in two bytes, so that a table of the format's most fields and bytes stays within some
  // megabytes.
  const uint32_t rows = count ? count + 1 : 1;
  if (count > span || count > kMaxFields || (uint64_t)rows * (span + 1) > kMaxStates) return false;
  // A count whose programme would weigh more widths than a table of the format's widest records
  // with a few dozen fields is left to the data.
  const uint64_t widths = (uint64_t)std::min(span, kMaxWidth) * (hints_.memoFile ? 2 : 1);
  if (count && (uint64_t)rows * (span + 1) * widths > kMaxCountWork) return false;
  const CoverCosts costs = coverCosts(from, span);
  std::vector<Cost> here(span + 1, kInfinite), there(span + 1, kInfinite);
  std::vector<Last> how((size_t)rows * (span + 1));
  here[0] = 0;
  if (!count) coverRow(costs, here.data(), here.data(), 0, how.data());
  for (uint32_t k = 0; k < count; ++k) {
    std::fill(there.begin(), there.end(), kInfinite);
    coverRow(costs, here.data(), there.data(), count - k, how.data() + (size_t)(k + 1) * (span + 1));
    here.swap(there);
  }
  // Back from the end along the choices.
  if (here[span] >= kInfinite) return false;
  if (total) *total = here[span];
  uint32_t k = count, o = span;
  while (o > 0) {
    const Last c = how[(size_t)k * (span + 1) + o];
    if (c.width == 0 || c.width > o || (count && k == 0)) return false;
    out.push_back(Choice{c.type, c.width});
    o -= c.width;
    if (count) --k;
  }
  std::reverse(out.begin(), out.end());
  return true;
}
