#pragma once

#include <QtGlobal>
#include <functional>
#include <vector>

#include "similar/fingerprint.h"

class StopToken;

namespace similar {

// 64-bit hashes searchable by Hamming distance without comparing every pair: multi-index hashing. The
// hash is cut into chunks; two hashes within radius agree within radius / chunks bits on at least one
// chunk, so only the entries sharing a chunk value near the query's are compared. Small sets are scanned.
class HashIndex {
   public:
    void add(quint64 hash, quint32 id);
    // Call once after the last add, before near().
    void build(int radius);
    // Appends (id, distance) of every entry within the radius of build(); any thread after build().
    void near(quint64 hash, std::vector<std::pair<quint32, int>>& out) const;
    size_t size() const { return hashes_.size(); }

   private:
    struct Chunk {
        int shift = 0, bits = 0;
        std::vector<quint32> offsets;  // 2^bits + 1 starts into entries
        std::vector<quint32> entries;  // positions into hashes_, by chunk value
    };
    std::vector<quint64> hashes_;
    std::vector<quint32> ids_;
    std::vector<Chunk> chunks_;
    int radius_ = 0;
    int chunkRadius_ = 0;
};

// Two files found alike, and how far apart their prints are (0: the same).
struct Pair {
    int a = 0, b = 0;
    int distance = 0;
};

// How close two pictures must be: their coarse bits (searched through the index) and all their bits.
struct Limits {
    int coarse = 10;
    int total = 30;
};
// Every pair of pictures within the limits (printDistance), found through one index of coarse bits per
// window height and edge. The work is spread over threads; stop ends it early (the pairs so far).
std::vector<Pair> matchPictures(const std::vector<PicturePrint>& prints, Limits limits, int threads,
                                const StopToken* stop = nullptr);

// The groups the pairs join (every file alike to one in the group is in it), each in index order, the
// groups in the order of their first file; files of no pair are in none.
std::vector<std::vector<int>> groupsOf(int count, const std::vector<Pair>& pairs);

// Runs work(0 .. threads - 1) side by side (work(0) on this thread) and waits for all of them.
void onThreads(int threads, const std::function<void(int)>& work);
// The pairs the threads found, sorted, each once with its smallest distance.
std::vector<Pair> mergedPairs(const std::vector<std::vector<Pair>>& found);

}  // namespace similar
