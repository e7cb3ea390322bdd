/*
 * Keeps computed laws, point laws and outer laws in one hash map behind one mutex, bounded by
 * their size in bytes. Entries holding a result are also linked in a recency list, which lookups
 * reorder and eviction shortens from the back. An entry can instead be a claim, marking a key
 * whose result is still being made; it counts no bytes and stands outside the list. Filling or
 * abandoning a claim wakes the waiting threads.
 */
#include "lawcache.h"

LawCache& lawCache() {
    static LawCache cache;
    return cache;
}

// A negative size counts as 0, which drops every stored entry; claims stay, as eviction works
// through the list alone.
void LawCache::setCapacity(double bytes) {
    std::lock_guard<std::mutex> g(lock);
    limit = bytes < 0 ? 0 : bytes;
    evict();
}

double LawCache::capacity() const {
    std::lock_guard<std::mutex> g(lock);
    return limit;
}

void LawCache::clear() {
    std::lock_guard<std::mutex> g(lock);
    ages.clear();
    map.clear();
    held = 0;
}

double LawCache::bytesHeld() const {
    std::lock_guard<std::mutex> g(lock);
    return held;
}

std::size_t LawCache::entries() const {
    std::lock_guard<std::mutex> g(lock);
    return map.size();
}

// A claimed entry counts as missing, since it has no result yet. Splicing moves the list node
// itself, so the entry's saved iterator stays valid.
LawCache::Entry* LawCache::find(const LawKey& key) {
    auto it = map.find(key);
    if (it == map.end() || it->second.claimed) return nullptr;
    ages.splice(ages.begin(), ages, it->second.age);
    return &it->second;
}

LawCache::Entry* LawCache::findOrClaim(std::unique_lock<std::mutex>& g, const LawKey& key,
                                       bool& claimed, bool wait) {
    claimed = false;
    for (;;) {
        auto it = map.find(key);
        if (it == map.end()) break;
        if (!it->second.claimed) {
            ages.splice(ages.begin(), ages, it->second.age);
            return &it->second;
        }
        if (!wait) return nullptr;
        // Waiting releases the lock, so the entry may be filled or erased meanwhile; the key is
        // looked up afresh, and a waiter that finds it gone claims it.
        made.wait(g);
    }
    Entry e{LawPtr(), PointsPtr(), OuterPtr(), 0, ages.end()};
    e.claimed = true;
    map.emplace(key, e);
    claimed = true;
    return nullptr;
}

LawPtr LawCache::claimLaw(const LawKey& key, bool& claimed, bool wait) {
    std::unique_lock<std::mutex> g(lock);
    Entry* e = findOrClaim(g, key, claimed, wait);
    return e ? e->law : LawPtr();
}

PointsPtr LawCache::claimPoints(const LawKey& key, bool& claimed, bool wait) {
    std::unique_lock<std::mutex> g(lock);
    Entry* e = findOrClaim(g, key, claimed, wait);
    return e ? e->points : PointsPtr();
}

void LawCache::abandon(const LawKey& key) {
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = map.find(key);
        if (it != map.end() && it->second.claimed) map.erase(it);
    }
    made.notify_all();
}

LawPtr LawCache::findLaw(const LawKey& key) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = find(key);
    return e ? e->law : LawPtr();
}

PointsPtr LawCache::findPoints(const LawKey& key) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = find(key);
    return e ? e->points : PointsPtr();
}

LawCache::Entry* LawCache::store(const LawKey& key, LawPtr law, PointsPtr points,
                                 OuterPtr outer, std::size_t bytes) {
    if (Entry* e = find(key)) return e;
    bytes += sizeof(Entry) + 8 * key.size() + 64;
    // find() gave null, so an entry met here can only be a claim.
    auto claim = map.find(key);
    if (claim != map.end()) {
        // the caller's claim (or another thread's: either makes the same law)
        made.notify_all();
        if (static_cast<double>(bytes) > limit) {
            map.erase(claim);
            return nullptr;
        }
        claim->second = Entry{law, points, outer, bytes, ages.end()};
    } else {
        if (static_cast<double>(bytes) > limit) return nullptr;
        claim = map.emplace(key, Entry{law, points, outer, bytes, ages.end()}).first;
    }
    ages.push_front(&claim->first);
    claim->second.age = ages.begin();
    held += static_cast<double>(bytes);
    evict();
    // The new entry is at the front and fits the limit by itself, so eviction stops before
    // reaching it.
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

LawPtr LawCache::storeLaw(const LawKey& key, LawPtr law) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = store(key, law, PointsPtr(), OuterPtr(), law->bytes());
    // When the law is too large to keep, the caller still gets its own back.
    return e && e->law ? e->law : law;
}

PointsPtr LawCache::storePoints(const LawKey& key, PointsPtr points) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = store(key, LawPtr(), points, OuterPtr(), 8 * points->size());
    return e && e->points ? e->points : points;
}

OuterPtr LawCache::findOuter(const LawKey& key) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = find(key);
    return e ? e->outer : OuterPtr();
}

OuterPtr LawCache::storeOuter(const LawKey& key, OuterPtr outer) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = store(key, LawPtr(), PointsPtr(), outer, outer->bytes());
    return e && e->outer ? e->outer : outer;
}

// With a limit of 100 and 130 held, dropping entries of 20 and 15 leaves 95 and ends the loop. The
// list points at keys owned by the map, so the key is used before its node is erased.
void LawCache::evict() {
    while (held > limit && !ages.empty()) {
        const LawKey* oldest = ages.back();
        auto it = map.find(*oldest);
        held -= static_cast<double>(it->second.bytes);
        ages.pop_back();
        map.erase(it);
    }
}
