#include "text/html_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "shell/job.h"

namespace {

// The parser's structures hold pointers, sizes, integers and enums, nothing wider.
constexpr size_t kAlign = alignof(void*);
static_assert(alignof(GumboNode) <= kAlign && alignof(GumboAttribute) <= kAlign && alignof(GumboOutput) <= kAlign);

// A large block starts on a page of its own and a small one never does: that is how a release
// tells them apart without a header on every block or a lookup on every call.
constexpr uintptr_t kPage = 4096;
constexpr size_t kFirstChunk = 64 << 10;
constexpr size_t kMaxChunk = 4 << 20;
constexpr unsigned kStopCheckCalls = 4096;

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

ParserArena::ParserArena(size_t limit, const StopToken* stop) : limit_(limit), stop_(stop), chunkBytes_(kFirstChunk) {}

ParserArena::~ParserArena() {
    for (void* c = chunks_; c;) {
        void* before = *static_cast<void**>(c);
        std::free(c);
        c = before;
    }
    for (const auto& [p, bytes] : large_) std::free(p);
}

GumboOutput* ParserArena::parse(GumboOptions options, const char* data, size_t size, End* end) {
    options.allocator = &ParserArena::allocate;
    options.deallocator = &ParserArena::release;
    options.userdata = this;
    parsing_ = true;
    // The parser keeps no state outside its allocations, which all stay here: leaving it from inside
    // an allocation (longjmp through C frames only) loses nothing, and the destructor frees the lot.
    switch (setjmp(escape_)) {
        case 0:
            break;
        case int(End::OverLimit):
            parsing_ = false;
            *end = End::OverLimit;
            return nullptr;
        default:
            parsing_ = false;
            *end = End::Stopped;
            return nullptr;
    }
    GumboOutput* output = gumbo_parse_with_options(&options, data, size);
    parsing_ = false;
    *end = End::Parsed;
    return output;
}

void* ParserArena::allocate(void* arena, size_t bytes) {
    return static_cast<ParserArena*>(arena)->take(bytes);
}

void ParserArena::release(void* arena, void* p) {
    static_cast<ParserArena*>(arena)->give(p);
}

void* ParserArena::take(size_t bytes) {
    if (++calls_ % kStopCheckCalls == 0 && stop_ && stop_->stopRequested()) escape(End::Stopped);
    if (bytes > kLargeBlock) return large(bytes);
    const size_t n = roundUp(std::max<size_t>(bytes, 1), kAlign);
    if (reinterpret_cast<uintptr_t>(next_) % kPage == 0 && next_ != end_) next_ += kAlign;
    if (size_t(end_ - next_) < n) return newChunk(n);
    void* p = next_;
    next_ += n;
    return p;
}

void* ParserArena::newChunk(size_t n) {
    const size_t bytes = chunkBytes_;
    chunkBytes_ = std::min(chunkBytes_ * 2, kMaxChunk);
    reserve(bytes);
    auto* chunk = static_cast<char*>(std::malloc(bytes));
    if (!chunk) escape(End::OverLimit);
    *reinterpret_cast<void**>(chunk) = chunks_;
    chunks_ = chunk;
    next_ = chunk + sizeof(void*);
    end_ = chunk + bytes;
    // A chunk is far larger than a small block, so the first one always fits after the link.
    if (reinterpret_cast<uintptr_t>(next_) % kPage == 0) next_ += kAlign;
    void* p = next_;
    next_ += n;
    return p;
}

void* ParserArena::large(size_t bytes) {
    const size_t n = roundUp(bytes, kPage);
    reserve(n);
    void* p = std::aligned_alloc(kPage, n);
    if (!p) {
        reserved_ -= n;
        escape(End::OverLimit);
    }
    // Nothing may be thrown through the parser's frames: a failure here ends the parse like the bound.
    bool kept = false;
    try {
        large_.emplace(p, n);
        kept = true;
    } catch (const std::bad_alloc&) {
    }
    if (!kept) {
        std::free(p);
        escape(End::OverLimit);
    }
    return p;
}

void ParserArena::give(void* p) {
    if (reinterpret_cast<uintptr_t>(p) % kPage != 0 || !p) return;
    const auto it = large_.find(p);
    if (it == large_.end()) return;  // not ours, or released before
    reserved_ -= it->second;
    std::free(p);
    large_.erase(it);
}

void ParserArena::reserve(size_t bytes) {
    if (bytes > limit_ || reserved_ > limit_ - bytes) escape(End::OverLimit);
    reserved_ += bytes;
    peak_ = std::max(peak_, reserved_);
}

void ParserArena::escape(End why) {
    if (!parsing_) std::abort();  // only the parser allocates here
    std::longjmp(escape_, int(why));
}

HtmlTree::HtmlTree(const QByteArray& utf8, size_t memoryLimit, const StopToken* stop)
    : input_(utf8), arena_(memoryLimit, stop) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // errors are not used; keeping them costs memory on broken pages
    output_ = arena_.parse(options, input_.constData(), size_t(input_.size()), &end_);
}
