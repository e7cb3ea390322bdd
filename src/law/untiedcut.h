// Threshold scans by the default rule: the values of J at which an untied
// pair's exact p-value is surely at least the threshold, per multiset of
// group sizes, so that a pair whose J lies there needs neither its law nor
// a tail, and most laws are never built. Plain C++, no R.
//
// Why it is sound. Take the group sizes in ascending order s_1 .. s_k. Under
// the untied null J is the sum of the Mann-Whitney counts of each group
// against the groups before it, and these are independent (untiedlaw.h), so
// J = A + B with A the J of groups 1 .. k-1 (a point mass at 0 when k = 2)
// and B the Mann-Whitney count of group k against the rest, independent: the
// q-multinomial factors as [N; s_1..s_k] = [N - s_k; s_1..s_{k-1}] x
// [N; s_k, N - s_k]. Since {A >= a} and {B >= j - a} together imply J >= j,
//   P(J >= j) >= max_a P(A >= a) P(B >= j - a),
// and as the law is symmetric (reversing the response's order maps J to
// M - J, M the pairs in different groups), P(J <= j) = P(J >= M - j) has the
// same bound at M - j. Two ranges are formed from it, the second only for a
// multiset that has a pair outside the first:
//  1. from B alone: A is symmetric about its mean, so P(A >= a0) >= 1/2 at
//     a0 = floor(mean of A), and P(J >= j) >= P(B >= j - a0) / 2. B is one
//     Mann-Whitney law, shared by every multiset with the same largest
//     group and total, so most multisets need no law of their own at all;
//  2. the maximum over every a, with A's law (cheaper than J's: J's law is
//     A's convolved with B's).
// For threshold 1e-6 the first is within a factor of about 2-50 of the tail
// (the more the groups of A spread, the looser) and the second within about
// 3-5, so only pairs near the threshold in p take the full law.
//
// The bound is read from the computed tails of A and B, and the p-value it
// stands for is read from the computed tail of J's law. All three are sums
// and products of non-negative numbers (the recursions of untiedlaw.h,
// the convolutions, the running sums of the tails), each carrying a relative
// error below 1e-10 (far fewer than 1e5 roundings of 1.1e-16 on any path),
// plus values below the smallest normal double flushed to 0, which moves a
// tail by less than 1e-290. So when the computed bound is at least
// c (1 + 1e-6), with c the threshold (one-sided) or half of it (two-sided;
// the p-value is then twice the smaller tail, capped at 1) and the
// threshold at least kCutMinThreshold, the computed tail of J's law is at
// least c: the pair's p-value, as the
// law would give it, is at least the threshold and the pair is not kept.
// Pairs outside the range take the law and its tail as before, so the pairs
// kept and their p-values are exactly those of the full rule.
#ifndef ORDIX_UNTIEDCUT_H
#define ORDIX_UNTIEDCUT_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "nulllaw.h"

struct LawScratch;

// A thread's ranges by multiset of group sizes, for one threshold and side
// at a time: an open-addressed table, at most half full, grown up to
// kMaxSlots and then emptied (so its memory stays bounded). A pair's sizes
// are packed in level order, one byte each (so at most kGroups levels of at
// most 255 samples; the rule's untied pairs have at most 100): the key names
// the multiset of its non-zero bytes, which is all the range depends on.
struct UntiedCuts {
    static constexpr int kGroups = 8;
    static constexpr std::size_t kMinSlots = 1024, kMaxSlots = 65536;
    struct Slot {
        std::uint64_t key = 0;  // 0: empty (a pair has some group)
        std::int32_t lo = 1, hi = 0;    // range 1 (see above)
        std::int32_t lo2 = 1, hi2 = 0;  // range 2, once formed
        bool second = false;            // range 2 formed
    };
    std::vector<Slot> slots;
    std::size_t used = 0;
    // the last range 1 met in each lane of a tile: the columns of a tile
    // mostly share a lane's multiset, so most pairs read it here
    static constexpr int kLanes = 64;
    struct Last {
        std::uint64_t key = 0;
        double lo = 1, hi = 0;
    };
    Last last[kLanes];
    double threshold = -1;
    TailSide side = TailSide::TwoSided;
    // after a range was found to need a law another thread is making (see
    // find): further new keys are put off at once, this many times
    static constexpr int kQuietMisses = 256;
    int quiet = 0;

    // the slot of key, with range 1 formed by untiedSureRange() when new.
    // With wait false a new key whose range needs a law that another thread
    // is making gives null instead (the pair is asked again later), so that
    // the scan's threads, which meet the same laws at once when they start,
    // scan on rather than wait for each other.
    Slot* find(std::uint64_t key, LawScratch& w, bool wait) {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
        while (slots[at].key != key) {
            if (slots[at].key == 0) return fill(key, w, wait);
            at = (at + 1) & mask;
        }
        return &slots[at];
    }
    // empties the table unless it is for this threshold and side
    void prepare(double t, TailSide s) {
        if (t == threshold && s == side && !slots.empty()) return;
        threshold = t;
        side = s;
        clear(kMinSlots);
        for (Last& l : last) l = Last();
        quiet = 0;
    }

private:
    Slot* fill(std::uint64_t key, LawScratch& w, bool wait);
    void clear(std::size_t size);
};

// A pair's group sizes (level order, sizes[0 .. n - 1]) packed one byte each
// as UntiedCuts keys them; false when there are more than kGroups or one is
// above 255. unpackGroupSizes() gives them back (trailing empty groups left
// out, which no law depends on) and returns their number.
inline bool packGroupSizes(const std::int32_t* sizes, int n, std::uint64_t& key) {
    if (n > UntiedCuts::kGroups) return false;
    key = 0;
    for (int g = 0; g < n; ++g) {
        const std::uint32_t v = static_cast<std::uint32_t>(sizes[g]);
        if (v > 255) return false;
        key |= static_cast<std::uint64_t>(v) << (8 * g);
    }
    return true;
}
inline int unpackGroupSizes(std::uint64_t key, std::int32_t* sizes) {
    int n = 0;
    for (; key; key >>= 8) sizes[n++] = static_cast<std::int32_t>(key & 0xff);
    return n;
}

// Thresholds the ranges are formed for; outside, every pair takes its law.
constexpr double kCutMinThreshold = 1e-250;

// Range 1 or 2 ([lo, hi] of J, empty when lo > hi; unbounded, as the limits
// of int32, on the side a one-sided alternative never keeps) at which the
// p-value of an untied pair with the group sizes packed in `key` is surely
// at least `threshold` for the alternative `side`. With wait false, false
// (and no range) when a law it needs is being made by another thread.
bool untiedSureRange(std::uint64_t key, int range, TailSide side, double threshold,
                     LawScratch& w, std::int32_t& lo, std::int32_t& hi, bool wait = true);

#endif
