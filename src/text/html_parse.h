#pragma once

#include <gumbo.h>

#include <QByteArray>
#include <csetjmp>
#include <cstddef>
#include <unordered_map>

class StopToken;

// Memory for one run of the HTML parser, given back all at once when the run's tree goes. Blocks up
// to kLargeBlock bytes are cut from large chunks and their release is a no-op (the parser frees
// little before the end, and a block released twice costs nothing); larger ones (vectors and
// buffers that double as they grow) come from the system one by one and go back when released.
// Passing limit ends the parse at once instead of letting it take the machine's memory.
class ParserArena {
   public:
    static constexpr size_t kLargeBlock = 16 << 10;

    explicit ParserArena(size_t limit, const StopToken* stop = nullptr);
    ~ParserArena();
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;

    enum class End { Parsed, OverLimit, Stopped };
    // gumbo_parse_with_options with this arena behind the options' allocator; null unless Parsed.
    GumboOutput* parse(GumboOptions options, const char* data, size_t size, End* end);

    size_t reserved() const { return reserved_; }  // bytes taken from the system and not given back
    size_t peak() const { return peak_; }
    size_t limit() const { return limit_; }

   private:
    static void* allocate(void* arena, size_t bytes);
    static void release(void* arena, void* p);
    void* take(size_t bytes);
    void* newChunk(size_t bytes);
    void* large(size_t bytes);
    void give(void* p);
    void reserve(size_t bytes);
    [[noreturn]] void escape(End why);

    size_t limit_;
    const StopToken* stop_;
    char* next_ = nullptr;  // the free part of the newest chunk
    char* end_ = nullptr;
    size_t chunkBytes_;
    void* chunks_ = nullptr;  // the chunks, newest first; each begins with the link to the one before
    std::unordered_map<void*, size_t> large_;
    size_t reserved_ = 0;
    size_t peak_ = 0;
    unsigned calls_ = 0;
    std::jmp_buf escape_;
    bool parsing_ = false;
};

// A page parsed into a tree that lives in its own arena. The bytes are kept, as the tree points
// into them.
class HtmlTree {
   public:
    HtmlTree(const QByteArray& utf8, size_t memoryLimit, const StopToken* stop = nullptr);
    HtmlTree(const HtmlTree&) = delete;
    HtmlTree& operator=(const HtmlTree&) = delete;

    ParserArena::End end() const { return end_; }
    const GumboNode* root() const { return output_ ? output_->root : nullptr; }  // null unless Parsed
    const ParserArena& arena() const { return arena_; }

   private:
    QByteArray input_;
    ParserArena arena_;
    ParserArena::End end_ = ParserArena::End::Parsed;
    GumboOutput* output_ = nullptr;
};
