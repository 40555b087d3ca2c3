/*
 * Thins a time-ordered candidate list to a budget by repeatedly removing the interior candidate
 * whose key comes first in a hand-built binary heap, unlinking it and re-keying its neighbours. A
 * key ranks by tier, then by whether removal would leave a gap wider than the spacing limit, then
 * by a cost of changed cells times the time to the next survivor. Stale heap entries stay in place
 * and are skipped on pop by comparing a per-candidate version. The integer log keeps the cost, and
 * so the order, the same on every machine.
 */
#include "converter_engine/frame_export/selection_pruning.h"

#include "kestrova_base/text/saturating_int.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrova::engine {

namespace {

class PruneHeap {
public:
    struct Key {
        std::int64_t tier = 0;
        bool opensGap = false;
        std::int64_t cost = 0;
        std::int64_t index = 0;
        std::int64_t version = 0;
    };

    explicit PruneHeap(std::size_t capacity) { m_items.reserve(capacity); }

    // Sift-up: the new key rises while it comes before its parent.
    void push(const Key& key)
    {
        m_items.push_back(key);
        std::size_t k = m_items.size() - 1;
        while (k > 0) {
            const std::size_t parent = (k - 1) / 2;
            if (!comesFirst(m_items[k], m_items[parent]))
                break;
            std::swap(m_items[k], m_items[parent]);
            k = parent;
        }
    }

    std::optional<Key> pop()
    {
        if (m_items.empty())
            return std::nullopt;
        // The root is moved to the end and popped, then the new root sinks to the child that comes
        // first.
        std::swap(m_items.front(), m_items.back());
        const Key top = m_items.back();
        m_items.pop_back();
        std::size_t k = 0;
        for (;;) {
            std::size_t winner = k;
            const std::size_t left = 2 * k + 1;
            const std::size_t right = 2 * k + 2;
            if (left < m_items.size() && comesFirst(m_items[left], m_items[winner]))
                winner = left;
            if (right < m_items.size() && comesFirst(m_items[right], m_items[winner]))
                winner = right;
            if (winner == k)
                break;
            std::swap(m_items[k], m_items[winner]);
            k = winner;
        }
        return top;
    }

private:
    // Removed first: higher tier, then not opening a gap, then lower cost, then later position.
    static bool comesFirst(const Key& a, const Key& b)
    {
        if (a.tier != b.tier)
            return a.tier > b.tier;
        if (a.opensGap != b.opensGap)
            return !a.opensGap;
        if (a.cost != b.cost)
            return a.cost < b.cost;
        return a.index > b.index;
    }

    std::vector<Key> m_items;
};

std::int64_t microseconds(double seconds)
{
    const double scaled = std::round(seconds * 1'000'000.0);
    if (!std::isfinite(scaled))
        return 0;
    return static_cast<std::int64_t>(std::clamp(scaled, -4e18, 4e18));
}

} // namespace

std::int64_t fixedPointLog2(std::int64_t x)
{
    // x + 1 maps 0 to log 0, and e is ⌊log2 m⌋. v is m scaled so bit 31 leads, a mantissa in [1,
    // 2). Each squaring doubles the log. A square with bit 63 set means the mantissa passed 2, so
    // that fraction bit is 1 and the shift is one wider. Eight rounds give 1/256 steps. For
    // example, x = 3 gives m = 4, e = 2, r = 512, and v stays 2^31, so the result is 512.
    const std::uint64_t m = std::uint64_t(std::max<std::int64_t>(x, 0)) + 1;
    const int e = 63 - __builtin_clzll(m);
    std::int64_t r = std::int64_t(e) * 256;
    std::uint64_t v = e > 31 ? m >> (e - 31) : m << (31 - e);
    for (int b = 7; b >= 0; --b) {
        const std::uint64_t s = v * v;
        if (s >= (std::uint64_t(1) << 63)) {
            r |= std::int64_t(1) << b;
            v = s >> 32;
        } else {
            v = s >> 31;
        }
    }
    return r;
}

std::vector<bool> pruneToBudget(const std::vector<std::int64_t>& tiers, const std::vector<double>& times,
                                std::int64_t budget, const std::vector<FrameSelector::Candidate>& candidates,
                                std::int64_t cellDelta, double gapFactor)
{
    const auto n = std::int64_t(candidates.size());
    std::vector<bool> keep(candidates.size(), true);
    // A budget of 2 or less still prunes longer lists. Only interior candidates enter the heap, so
    // the loop then ends through its break with just the two endpoints kept.
    if ((budget >= 3 && n <= budget) || (budget <= 2 && n <= 2))
        return keep;

    std::vector<std::int64_t> t(candidates.size());
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = microseconds(times[i]);
    // The even spacing of `budget` frames over the whole span, widened by gapFactor. For example,
    // 10 s, budget 5 and factor 1.5 give 1e7 / 4 × 1.5 = 3,750,000 µs. A non-finite or huge value
    // becomes the maximum, so no removal counts as opening a gap.
    const double g = double(t.back() - t.front()) / double(std::max<std::int64_t>(budget - 1, 1)) * gapFactor;
    const std::int64_t gapLimit =
        std::isfinite(g) && g < 4e18 ? static_cast<std::int64_t>(std::max(g, -4e18)) : base::kInt64Max;

    std::vector<std::int64_t> prev(candidates.size());
    std::vector<std::int64_t> next(candidates.size());
    std::vector<std::int64_t> version(candidates.size(), 0);
    std::vector<std::int64_t> changed(candidates.size(), 0);
    // prev/next link the survivors. The −1 and n at the ends are never followed, because only
    // interior indices are keyed.
    for (std::int64_t i = 0; i < n; ++i) {
        prev[i] = i - 1;
        next[i] = i + 1;
    }
    // The cost is the log of the cells changed against the previous survivor times the time to the
    // next survivor, saturating rather than overflowing. Lower cost is removed earlier.
    auto keyOf = [&](std::int64_t i) {
        return PruneHeap::Key{tiers[i], gapLimit < t[next[i]] - t[prev[i]],
                              base::saturatingMul(fixedPointLog2(changed[i]), t[next[i]] - t[i]), i, version[i]};
    };
    auto changedAgainst = [&](std::int64_t i, std::int64_t other) {
        return FrameSelector::countChangedCells(candidates[i].thumbnail, candidates[other].thumbnail, cellDelta);
    };

    // Room for the n − 2 initial keys plus up to two re-keys per removal.
    PruneHeap heap(candidates.size() * 3);
    for (std::int64_t i = 1; i + 1 < n; ++i) {
        changed[i] = changedAgainst(i, i - 1);
        heap.push(keyOf(i));
    }
    std::int64_t remaining = n;
    while (remaining > budget) {
        std::optional<PruneHeap::Key> key;
        // Discards keys of removed candidates and keys pushed before the candidate's version last
        // moved.
        while ((key = heap.pop()) && !(keep[key->index] && version[key->index] == key->version)) {
        }
        if (!key)
            break;
        const std::int64_t i = key->index;
        keep[i] = false;
        const std::int64_t p = prev[i];
        const std::int64_t q = next[i];
        next[p] = q;
        prev[q] = p;
        // p gets a new next neighbour, so its gap flag and time term change. Its changed count,
        // taken against its own prev, does not. Index 0 is never keyed.
        if (p != 0) {
            ++version[p];
            heap.push(keyOf(p));
        }
        --remaining;
        if (q != n - 1) {
            ++version[q];
            // q now follows p, so its changed count is recounted against p before re-keying.
            changed[q] = changedAgainst(q, p);
            heap.push(keyOf(q));
        }
    }
    return keep;
}

} // namespace kestrova::engine
