/*
 * Finds which prints are alike and joins them into groups. matchPictures enters the coarse hash of
 * each valid window into a HashIndex for its edge and height, builds the indexes, then lets
 * threads query them and confirm the candidates with printDistance. Each thread fills its own
 * list; mergedPairs makes one sorted list of them, and groupsOf joins its pairs by union-find. An
 * index needs its adds first, then build, then near; after build the threads just read it, so they
 * share it without a lock.
 */
#include "similar/grouping.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

#include "shell/job.h"

namespace similar {
namespace {
constexpr size_t kScanBelow = 4096;  // smaller sets are compared one by one

// Calls f with every value of `bits` bits within `radius` flips of value.
template <typename F>
void flips(quint32 value, int bits, int radius, int from, F&& f) {
    f(value);
    if (radius == 0) return;
    // Starting the next level at b + 1 flips bits in ascending order, so a combination comes up
    // once: 11 bits at radius 2 give 1 + 11 + 55 = 67 values.
    for (int b = from; b < bits; ++b) flips(value ^ (quint32(1) << b), bits, radius - 1, b + 1, f);
}
}  // namespace

void HashIndex::add(quint64 hash, quint32 id) {
    hashes_.push_back(hash);
    ids_.push_back(id);
}

void HashIndex::build(int radius) {
    radius_ = radius;
    chunks_.clear();
    // With chunks_ left empty near() scans the hashes, which still needs radius_, so that is set
    // before this return.
    if (hashes_.size() < kScanBelow) return;
    // About as many bits per chunk as it takes to tell the entries apart, so a chunk value is shared by
    // few of them.
    const int wanted = std::clamp(int(std::lround(std::log2(double(hashes_.size())))), 10, 16);
    // Rounded up so that the chunks cover all 64 bits: 5000 hashes give wanted 12 and six chunks.
    // At radius 10 chunkRadius_ is then 1, and no match is lost: six chunks each 2 or more bits
    // off would make at least 12.
    const int count = (64 + wanted - 1) / wanted;
    chunkRadius_ = radius / count;
    for (int c = 0; c < count; ++c) {
        Chunk ch;
        // Where 64 does not divide evenly the widths differ by one bit: six chunks start at 0, 10,
        // 21, 32, 42 and 53.
        ch.shift = c * 64 / count;
        ch.bits = (c + 1) * 64 / count - ch.shift;
        const quint64 mask = (quint64(1) << ch.bits) - 1;
        ch.offsets.assign((size_t(1) << ch.bits) + 1, 0);
        // A counting sort: value v is counted in slot v + 1, so the running sum leaves the start
        // of v in slot v and its end in slot v + 1.
        for (quint64 h : hashes_) ++ch.offsets[size_t((h >> ch.shift) & mask) + 1];
        std::partial_sum(ch.offsets.begin(), ch.offsets.end(), ch.offsets.begin());
        ch.entries.resize(hashes_.size());
        // A copy of the starts that moves on as entries are placed; offsets itself must stay as it
        // is for near().
        std::vector<quint32> fill(ch.offsets.begin(), ch.offsets.end() - 1);
        for (quint32 i = 0; i < hashes_.size(); ++i) ch.entries[fill[size_t((hashes_[i] >> ch.shift) & mask)]++] = i;
        chunks_.push_back(std::move(ch));
    }
}

void HashIndex::near(quint64 hash, std::vector<std::pair<quint32, int>>& out) const {
    if (chunks_.empty()) {
        for (size_t i = 0; i < hashes_.size(); ++i)
            if (const int d = distance(hash, hashes_[i]); d <= radius_) out.emplace_back(ids_[i], d);
        return;
    }
    // out may already hold the hits of earlier calls, as in matchPictures, so the sort and the
    // removal of repeats begin here.
    const size_t start = out.size();
    for (const Chunk& ch : chunks_) {
        const quint32 value = quint32((hash >> ch.shift) & ((quint64(1) << ch.bits) - 1));
        flips(value, ch.bits, chunkRadius_, 0, [&](quint32 v) {
            for (quint32 k = ch.offsets[v]; k < ch.offsets[v + 1]; ++k) {
                const quint32 i = ch.entries[k];
                if (const int d = distance(hash, hashes_[i]); d <= radius_) out.emplace_back(ids_[i], d);
            }
        });
    }
    // An entry close on several chunks was found once for each.
    std::sort(out.begin() + qsizetype(start), out.end());
    out.erase(std::unique(out.begin() + qsizetype(start), out.end()), out.end());
}

std::vector<Pair> matchPictures(const std::vector<PicturePrint>& prints, Limits limits, int threads,
                                const StopToken* stop) {
    // One index per edge and window height; a picture enters the two tallest heights it holds and asks
    // at its tallest, so a picture cut by up to one step finds the uncut one and the other way round.
    std::map<std::pair<int, int>, HashIndex> indexes;
    for (size_t i = 0; i < prints.size(); ++i) {
        const PicturePrint& p = prints[i];
        if (!p.usable()) continue;
        for (int anchor = 0; anchor < 2; ++anchor)
            for (int k = 0; k < 2 && p.step - k >= 0; ++k)
                if (const WindowHash& w = p.windows[size_t(anchor)][size_t(k)]; w.valid)
                    indexes[{anchor, p.step - k}].add(w.plain, quint32(i));
    }
    for (auto& [key, index] : indexes) index.build(limits.coarse);

    threads = std::max(1, threads);
    std::vector<std::vector<Pair>> found(static_cast<size_t>(threads));
    std::atomic<size_t> next{0};
    auto work = [&](int t) {
        std::vector<std::pair<quint32, int>> hits;
        std::vector<Pair>& mine = found[size_t(t)];
        for (;;) {
            // The shared counter gives each picture to one thread, whichever is free.
            const size_t i = next.fetch_add(1);
            if (i >= prints.size() || (stop && stop->stopRequested())) return;
            const PicturePrint& p = prints[i];
            if (!p.usable()) continue;
            hits.clear();
            for (int anchor = 0; anchor < 2; ++anchor) {
                const WindowHash& w = p.windows[size_t(anchor)][0];
                // find instead of the index operator, which would insert a missing key into the
                // map the threads share.
                const auto index = indexes.find({anchor, p.step});
                if (!w.valid || index == indexes.end()) continue;
                // A picture of step 9 asks at 9 and finds one of step 10, which is entered at 10
                // and 9. The taller one asks at 10 and does not find the shorter, so a hit from
                // one side must be enough for a pair.
                index->second.near(w.plain, hits);
                index->second.near(w.mirrored, hits);
            }
            // Both edges and both orientations may bring up the same picture; sorted, its hits are
            // neighbours and the repeats are skipped below.
            std::sort(hits.begin(), hits.end());
            for (size_t h = 0; h < hits.size(); ++h) {
                const int j = int(hits[h].first);
                if (j == int(i) || (h > 0 && hits[h - 1].first == hits[h].first)) continue;
                // Close in the coarse bits: the fine ones decide.
                if (const int d = printDistance(p, prints[size_t(j)], limits.coarse); d <= limits.total)
                    mine.push_back({std::min(int(i), j), std::max(int(i), j), d});
            }
        }
    };
    onThreads(threads, work);
    return mergedPairs(found);
}

void onThreads(int threads, const std::function<void(int)>& work) {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool) t.join();
}

std::vector<Pair> mergedPairs(const std::vector<std::vector<Pair>>& found) {
    std::vector<Pair> all;
    for (const auto& f : found) all.insert(all.end(), f.begin(), f.end());
    // Distance is the last key, so the first of several equal pairs, the one std::unique keeps, is
    // the closest.
    std::sort(all.begin(), all.end(), [](const Pair& x, const Pair& y) {
        return std::tie(x.a, x.b, x.distance) < std::tie(y.a, y.b, y.distance);
    });
    // Each pair once, with its smallest distance (both files of a pair may have found it).
    all.erase(
        std::unique(all.begin(), all.end(), [](const Pair& x, const Pair& y) { return x.a == y.a && x.b == y.b; }),
        all.end());
    return all;
}

std::vector<std::vector<int>> groupsOf(int count, const std::vector<Pair>& pairs) {
    std::vector<int> parent(static_cast<size_t>(std::max(0, count)));
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int x) {
        while (parent[size_t(x)] != x) x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    };
    for (const Pair& p : pairs) {
        const int a = root(p.a), b = root(p.b);
        // The smaller index becomes the root. Of five files, the pairs (1, 3) and (3, 4) both lead
        // to root 1 and give the group {1, 3, 4}; files 0 and 2 stay alone and are left out.
        if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
    }
    std::vector<int> slot(parent.size(), -1);
    std::vector<int> members(parent.size(), 0);
    for (int i = 0; i < count; ++i) ++members[size_t(root(i))];
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < count; ++i) {
        const int r = root(i);
        if (members[size_t(r)] < 2) continue;
        if (slot[size_t(r)] < 0) {
            slot[size_t(r)] = int(groups.size());
            groups.emplace_back();
        }
        groups[size_t(slot[size_t(r)])].push_back(i);
    }
    return groups;
}


}  // namespace similar
