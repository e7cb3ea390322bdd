// One bounded cache of null laws shared by the scan threads: least recently
// used out past its size in bytes. Laws are handed out as shared pointers,
// so a law evicted while a thread reads it stays alive until that thread is
// done; a law is a pure function of its key, so the p-values never depend
// on what the cache holds. A thread may claim a missing untied law or
// point law while it makes it: threads that want it meanwhile wait for it
// instead of making it again (the scan's threads meet the same laws at the
// same time). Plain C++, no R.
#ifndef ORDIX_LAWCACHE_H
#define ORDIX_LAWCACHE_H

#include <cstdint>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "conditionallaw.h"
#include "nulllaw.h"

using LawKey = std::vector<std::int64_t>;
using LawPtr = std::shared_ptr<const NullLaw>;
using PointsPtr = std::shared_ptr<const std::vector<double>>;
using OuterPtr = std::shared_ptr<const OuterLaw>;

struct LawKeyHash {
    std::size_t operator()(const LawKey& k) const {
        std::uint64_t h = 1469598103934665603ULL;
        for (std::int64_t v : k) {
            h ^= static_cast<std::uint64_t>(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            h *= 1099511628211ULL;
        }
        return static_cast<std::size_t>(h);
    }
};

class LawCache {
public:
    // size limit in bytes; a smaller limit evicts at once
    void setCapacity(double bytes);
    double capacity() const;
    // frees every law
    void clear();
    double bytesHeld() const;
    std::size_t entries() const;

    // the law of `key`, or null
    LawPtr findLaw(const LawKey& key);
    PointsPtr findPoints(const LawKey& key);
    OuterPtr findOuter(const LawKey& key);
    // keeps the law (or the point law) unless it alone exceeds the limit;
    // returns the one held under the key (an equal law another thread
    // stored first)
    LawPtr storeLaw(const LawKey& key, LawPtr law);
    PointsPtr storePoints(const LawKey& key, PointsPtr points);
    OuterPtr storeOuter(const LawKey& key, OuterPtr outer);
    // as findLaw() and findPoints(), but a law another thread has claimed is
    // waited for (with wait false: null, claimed not set), and a missing one
    // is claimed for the caller (claimed set): the caller then stores it, or
    // gives it up with abandon() (see Claim)
    LawPtr claimLaw(const LawKey& key, bool& claimed, bool wait = true);
    PointsPtr claimPoints(const LawKey& key, bool& claimed, bool wait = true);
    void abandon(const LawKey& key);

    // gives up a claim unless kept() was called (a failure while making the
    // law must not leave other threads waiting)
    class Claim {
    public:
        Claim(LawCache& c, const LawKey& k, bool active) : cache(c), key(k), active(active) {}
        ~Claim() {
            if (active) cache.abandon(key);
        }
        void kept() { active = false; }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        LawCache& cache;
        LawKey key;
        bool active;
    };

private:
    struct Entry {
        LawPtr law;
        PointsPtr points;
        OuterPtr outer;
        std::size_t bytes;
        std::list<const LawKey*>::iterator age;
        bool claimed = false;  // being made: not in `ages`, no bytes held
    };
    Entry* find(const LawKey& key);  // under the lock; marks it used
    // under the lock g: the entry, after waiting out a claim, or null with
    // the key claimed (or, with wait false, claimed by another thread)
    Entry* findOrClaim(std::unique_lock<std::mutex>& g, const LawKey& key, bool& claimed,
                       bool wait);
    Entry* store(const LawKey& key, LawPtr law, PointsPtr points, OuterPtr outer,
                 std::size_t bytes);
    void evict();

    mutable std::mutex lock;
    std::condition_variable made;  // a claim was filled or given up
    std::unordered_map<LawKey, Entry, LawKeyHash> map;
    std::list<const LawKey*> ages;  // most recently used first
    double limit = 256.0 * 1024 * 1024;
    double held = 0;
};

// The process's cache.
LawCache& lawCache();

#endif
