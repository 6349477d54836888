#include "text/html_cost.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/job.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isAlpha(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// The tokens of a page as the HTML tokenizer reads them, in one pass: comments, doctypes and other
// "<!" and "<?" markup passed over, attribute values quoted or not (a ">" inside quotes ends
// nothing), a tag cut off by the end of the page dropped. Text that is no markup, such as "a < b",
// stays text.
class TagReader {
   public:
    // Cut: a tag the page ends inside; the parser drops it, but has read its attributes.
    enum class Kind { Text, Start, End, Cut, Done };
    struct Attribute {
        QByteArrayView name;  // as written
        QByteArrayView value;
    };

    explicit TagReader(QByteArrayView page) : p_(page.data()), n_(page.size()) {}

    Kind next();
    qsizetype position() const { return i_; }
    qsizetype textLength() const { return text_; }  // Text: its bytes
    QByteArrayView text() const { return QByteArrayView(p_ + i_ - text_, text_); }
    const std::string& name() const { return name_; }  // Start, End: lower case
    int attributeCount() const { return count_; }      // every attribute, repeated names too
    bool selfClosing() const { return selfClosing_; }  // ends with "/>"
    QByteArrayView attributeText() const { return attributeText_; }
    const std::vector<Attribute>& attributes() const { return attributes_; }  // the first few

    // After a start tag whose content the tokenizer takes as plain text (a script, a style): passes
    // over that text and the end tag that closes it, or over the rest of the page. The bytes passed.
    qsizetype skipRawText();
    qsizetype skipRest() {
        const qsizetype rest = n_ - i_;
        i_ = n_;
        return rest;
    }

   private:
    static constexpr size_t kKeptAttributes = 32;

    qsizetype find(char c, qsizetype from) const {
        if (from >= n_) return -1;
        const void* hit = std::memchr(p_ + from, c, size_t(n_ - from));
        return hit ? static_cast<const char*>(hit) - p_ : -1;
    }
    qsizetype afterBogusComment(qsizetype from) const {
        const qsizetype gt = find('>', from);
        return gt < 0 ? n_ : gt + 1;
    }
    qsizetype afterComment(qsizetype at) const;
    bool readTag(qsizetype at);

    const char* p_;
    qsizetype n_;
    qsizetype i_ = 0;
    qsizetype text_ = 0;
    std::string name_;
    int count_ = 0;
    bool selfClosing_ = false;
    QByteArrayView attributeText_;
    std::vector<Attribute> attributes_;
};

TagReader::Kind TagReader::next() {
    text_ = 0;
    while (i_ < n_) {
        if (p_[i_] != '<') {
            const qsizetype lt = find('<', i_);
            const qsizetype end = lt < 0 ? n_ : lt;
            text_ += end - i_;
            i_ = end;
            continue;
        }
        const qsizetype at = i_;
        const char c1 = at + 1 < n_ ? p_[at + 1] : '\0';
        const char c2 = at + 2 < n_ ? p_[at + 2] : '\0';
        if (c1 == '!' || c1 == '?') {
            if (text_ > 0) return Kind::Text;
            const bool comment = c1 == '!' && c2 == '-' && at + 3 < n_ && p_[at + 3] == '-';
            i_ = comment ? afterComment(at) : afterBogusComment(at + 2);
            continue;
        }
        if (c1 == '/' && at + 2 < n_) {
            if (text_ > 0) return Kind::Text;
            if (isAlpha(c2)) return readTag(at + 2) ? Kind::End : Kind::Cut;
            i_ = c2 == '>' ? at + 3 : afterBogusComment(at + 2);  // "</>" is dropped
            continue;
        }
        if (isAlpha(c1)) {
            if (text_ > 0) return Kind::Text;
            return readTag(at + 1) ? Kind::Start : Kind::Cut;
        }
        ++text_;  // a "<" that opens nothing
        ++i_;
    }
    return text_ > 0 ? Kind::Text : Kind::Done;
}

// "<!-->" and "<!--->" are whole; otherwise the comment ends at "-->" or "--!>".
qsizetype TagReader::afterComment(qsizetype at) const {
    qsizetype j = at + 4;
    if (j < n_ && p_[j] == '>') return j + 1;
    if (j + 1 < n_ && p_[j] == '-' && p_[j + 1] == '>') return j + 2;
    const std::string_view page(p_, size_t(n_));
    for (;;) {
        const size_t k = page.find("--", size_t(j));
        if (k == std::string_view::npos) return n_;
        const qsizetype end = qsizetype(k);
        if (end + 2 < n_ && p_[end + 2] == '>') return end + 3;
        if (end + 3 < n_ && p_[end + 2] == '!' && p_[end + 3] == '>') return end + 4;
        j = end + 1;
    }
}

// Reads a tag from the first letter of its name to its ">"; false (and the page read to its end)
// when the page ends inside it.
bool TagReader::readTag(qsizetype at) {
    name_.clear();
    count_ = 0;
    selfClosing_ = false;
    attributes_.clear();
    qsizetype i = at;
    while (i < n_ && !isSpace(p_[i]) && p_[i] != '/' && p_[i] != '>') name_.push_back(lower(p_[i++]));
    const qsizetype from = i;
    auto finish = [&](qsizetype gt) {
        attributeText_ = QByteArrayView(p_ + from, gt - from);
        i_ = gt + 1;
        return true;
    };
    for (;;) {
        while (i < n_ && isSpace(p_[i])) ++i;
        if (i >= n_) break;
        if (p_[i] == '>') return finish(i);
        if (p_[i] == '/') {
            ++i;
            if (i < n_ && p_[i] == '>') {
                selfClosing_ = true;
                return finish(i);
            }
            continue;
        }
        const qsizetype nameAt = i++;  // the first character is part of the name whatever it is
        while (i < n_ && !isSpace(p_[i]) && p_[i] != '/' && p_[i] != '>' && p_[i] != '=') ++i;
        const QByteArrayView attributeName(p_ + nameAt, i - nameAt);
        QByteArrayView value;
        ++count_;
        while (i < n_ && isSpace(p_[i])) ++i;
        if (i < n_ && p_[i] == '=') {
            ++i;
            while (i < n_ && isSpace(p_[i])) ++i;
            if (i >= n_) break;
            if (p_[i] == '"' || p_[i] == '\'') {
                const qsizetype close = find(p_[i], i + 1);
                if (close < 0) break;
                value = QByteArrayView(p_ + i + 1, close - i - 1);
                i = close + 1;
            } else if (p_[i] != '>') {
                const qsizetype valueAt = i;
                while (i < n_ && !isSpace(p_[i]) && p_[i] != '>') ++i;
                value = QByteArrayView(p_ + valueAt, i - valueAt);
            }
        }
        if (attributes_.size() < kKeptAttributes) attributes_.push_back({attributeName, value});
    }
    i_ = n_;
    return false;
}

qsizetype TagReader::skipRawText() {
    const std::string end = name_;
    const qsizetype from = i_;
    for (qsizetype j = i_;;) {
        const qsizetype lt = find('<', j);
        if (lt < 0) break;
        j = lt + 1;
        const qsizetype at = lt + 2;
        const qsizetype after = at + qsizetype(end.size());
        if (lt + 1 >= n_ || p_[lt + 1] != '/' || after >= n_) continue;
        bool same = true;
        for (size_t k = 0; k < end.size() && same; ++k) same = lower(p_[at + qsizetype(k)]) == end[k];
        if (!same || !(isSpace(p_[after]) || p_[after] == '/' || p_[after] == '>')) continue;
        if (!readTag(at)) return n_ - from;
        return lt - from;
    }
    return skipRest();
}

// What the parser does with a tag name, as far as its cost depends on it.
enum Flag : quint32 {
    kVoid = 1u << 0,         // no content, never open
    kSpecial = 1u << 1,      // ends the search of an end tag for its element
    kScope = 1u << 2,        // an element looked for "in scope" is not looked for below this
    kButtonScope = 1u << 3,  // the same for a <p> to close
    kListScope = 1u << 4,    // the same for </li>
    kTableScope = 1u << 5,   // the same for the parts of a table
    kFormatting = 1u << 6,   // kept in the list of formatting elements and reopened in later blocks
    kRawText = 1u << 7,      // content is text up to the end tag
    kClosesP = 1u << 8,      // a start tag that closes an open <p> first
    kScopeEnd = 1u << 9,     // an end tag that closes everything above its element within scope
    kHeading = 1u << 10,
    kMarker = 1u << 11,       // formatting elements opened outside do not reach inside
    kBreakout = 1u << 12,     // leaves svg and math content
    kNotAdp = 1u << 13,       // special, but not address, div or p (where <li> looks for an open <li>)
    kNoReopen = 1u << 14,     // a start tag before which the parser does not reopen formatting elements
    kTablePart = 1u << 15,    // caption, col, colgroup, tbody, td, tfoot, th, thead, tr
    kHeadContent = 1u << 16,  // belongs in the head (and so says nothing about a template's content)
};

struct NameFlags {
    const char* name;
    quint32 flags;
};

// Taken from the parser's behaviour. Where it is not certain, the flags lean to the costlier
// reading: more special and scope names (end tags close less), fewer names that close elements.
constexpr quint32 kSpecialScope = kSpecial | kNotAdp | kScope | kButtonScope | kListScope;
constexpr quint32 kBlock = kSpecial | kNotAdp | kClosesP | kScopeEnd | kNoReopen;
constexpr quint32 kSpecialNoReopen = kSpecial | kNotAdp | kNoReopen;
constexpr quint32 kCell = kSpecialScope | kMarker | kNoReopen | kTablePart;
const NameFlags kNames[] = {
    {"a", kFormatting},
    {"address", kSpecial | kClosesP | kScopeEnd | kNoReopen},
    {"applet", kSpecialScope | kMarker},
    {"area", kSpecial | kNotAdp | kVoid},
    {"article", kBlock},
    {"aside", kBlock},
    {"b", kFormatting | kBreakout},
    {"base", kSpecialNoReopen | kVoid | kHeadContent},
    {"basefont", kSpecialNoReopen | kVoid | kHeadContent},
    {"bgsound", kSpecialNoReopen | kVoid | kHeadContent},
    {"big", kFormatting | kBreakout},
    {"blockquote", kBlock | kBreakout},
    {"body", kSpecialNoReopen | kBreakout},
    {"br", kSpecial | kNotAdp | kVoid | kBreakout},
    {"button", kSpecial | kNotAdp | kButtonScope | kScopeEnd},
    {"caption", kCell},
    {"center", kBlock | kBreakout},
    {"code", kFormatting | kBreakout},
    {"col", kSpecial | kNotAdp | kVoid | kNoReopen | kTablePart},
    {"colgroup", kSpecial | kNotAdp | kNoReopen | kTablePart},
    {"dd", kSpecial | kNotAdp | kClosesP | kNoReopen | kBreakout},
    {"details", kBlock},
    {"dialog", kSpecial | kNotAdp},
    {"dir", kBlock},
    {"div", kSpecial | kClosesP | kScopeEnd | kNoReopen | kBreakout},
    {"dl", kBlock | kBreakout},
    {"dt", kSpecial | kNotAdp | kClosesP | kNoReopen | kBreakout},
    {"em", kFormatting | kBreakout},
    {"embed", kSpecial | kNotAdp | kVoid | kBreakout},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"font", kFormatting},
    {"footer", kBlock},
    {"form", kSpecialNoReopen},
    {"frame", kSpecialNoReopen | kVoid},
    {"frameset", kSpecialScope | kTableScope | kNoReopen},
    {"h1", kSpecialNoReopen | kClosesP | kHeading | kBreakout},
    {"h2", kSpecialNoReopen | kClosesP | kHeading | kBreakout},
    {"h3", kSpecialNoReopen | kClosesP | kHeading | kBreakout},
    {"h4", kSpecialNoReopen | kClosesP | kHeading | kBreakout},
    {"h5", kSpecialNoReopen | kClosesP | kHeading | kBreakout},
    {"h6", kSpecialNoReopen | kClosesP | kHeading | kBreakout},
    {"head", kSpecialNoReopen | kBreakout},
    {"header", kBlock},
    {"hgroup", kBlock},
    {"hr", kSpecialNoReopen | kVoid | kClosesP | kBreakout},
    {"html", kSpecialScope | kTableScope | kNoReopen},
    {"i", kFormatting | kBreakout},
    {"iframe", kSpecialNoReopen | kRawText},
    {"image", kSpecial | kNotAdp | kVoid},
    {"img", kSpecial | kNotAdp | kVoid | kBreakout},
    {"input", kSpecial | kNotAdp | kVoid},
    {"isindex", kSpecialNoReopen},
    {"keygen", kSpecial | kNotAdp | kVoid},
    {"li", kSpecialNoReopen | kClosesP | kBreakout},
    {"link", kSpecialNoReopen | kVoid | kHeadContent},
    {"listing", kBlock | kBreakout},
    {"main", kBlock},
    {"marquee", kSpecialScope | kMarker},
    {"math", 0},
    {"menu", kBlock | kBreakout},
    {"menuitem", kSpecialNoReopen},
    {"meta", kSpecialNoReopen | kVoid | kBreakout | kHeadContent},
    {"nav", kBlock},
    {"nobr", kFormatting | kBreakout},
    {"noembed", kSpecialNoReopen | kRawText},
    {"noframes", kSpecialNoReopen | kRawText | kHeadContent},
    {"noscript", kSpecial | kNotAdp},
    {"object", kSpecialScope | kMarker},
    {"ol", kBlock | kListScope | kBreakout},
    {"optgroup", 0},
    {"option", 0},
    {"p", kSpecial | kClosesP | kNoReopen | kBreakout},
    {"param", kSpecialNoReopen | kVoid},
    {"plaintext", kSpecialNoReopen | kClosesP | kRawText},
    {"pre", kBlock | kBreakout},
    {"rb", kNoReopen},
    {"rp", kNoReopen},
    {"rt", kNoReopen},
    {"rtc", kNoReopen},
    {"ruby", kBreakout},
    {"s", kFormatting | kBreakout},
    {"script", kSpecialNoReopen | kRawText | kHeadContent},
    {"search", kSpecial | kNotAdp},
    {"section", kBlock},
    {"select", kSpecialScope | kTableScope},
    {"small", kFormatting | kBreakout},
    {"source", kSpecialNoReopen | kVoid},
    {"span", kBreakout},
    {"strike", kFormatting | kBreakout},
    {"strong", kFormatting | kBreakout},
    {"style", kSpecialNoReopen | kRawText | kHeadContent},
    {"sub", kBreakout},
    {"summary", kBlock},
    {"sup", kBreakout},
    {"svg", 0},
    {"table", kSpecialScope | kTableScope | kNoReopen | kBreakout},
    {"tbody", kSpecialNoReopen | kTablePart},
    {"td", kCell},
    {"template", kSpecialScope | kTableScope | kMarker | kNoReopen | kHeadContent},
    {"textarea", kSpecialNoReopen | kRawText},
    {"tfoot", kSpecialNoReopen | kTablePart},
    {"th", kCell},
    {"thead", kSpecialNoReopen | kTablePart},
    {"title", kSpecialNoReopen | kRawText | kHeadContent},
    {"tr", kSpecialNoReopen | kTablePart},
    {"track", kSpecialNoReopen | kVoid},
    {"tt", kFormatting | kBreakout},
    {"u", kFormatting | kBreakout},
    {"ul", kBlock | kListScope | kBreakout},
    {"var", kBreakout},
    {"wbr", kSpecial | kNotAdp | kVoid},
    {"xmp", kSpecial | kNotAdp | kClosesP | kRawText},
};

// What one reopened element costs the parser (a new node, its attributes copied), in steps.
constexpr qint64 kNodeCost = 3000;
// Comparing two attribute names, or an open element with the names a scope check stops at, costs a
// few steps.
constexpr qint64 kAttributeCompare = 4;
constexpr qint64 kScopeStep = 16;

enum Space : quint8 { kHtml, kSvg, kMath };
enum class Content : quint8 { Undecided, Body, Table, Columns };

// Follows the parser through the page: which elements are open (and whether in svg or math), which
// formatting elements it keeps and reopens, and roughly what each token costs it. The rules are the
// parser's own (gumbo 0.10), taken from how it treats each tag; in some corners of broken markup it
// still differs from the parser by a few levels.
class PageModel {
   public:
    explicit PageModel(const StopToken* stop) : stop_(stop) { segments_.emplace_back(); }

    HtmlCost run(QByteArrayView page) {
        TagReader reader(page);
        qsizetype nextStopCheck = kStopCheckBytes;
        for (;;) {
            if (reader.position() >= nextStopCheck) {
                if (stop_ && stop_->stopRequested()) {
                    cost_.stopped = true;
                    break;
                }
                nextStopCheck = reader.position() + kStopCheckBytes;
            }
            const TagReader::Kind kind = reader.next();
            if (kind == TagReader::Kind::Done) break;
            if (kind == TagReader::Kind::Text)
                text(reader);
            else if (kind == TagReader::Kind::Start)
                start(reader);
            else if (kind == TagReader::Kind::End)
                end(reader);
            else
                attributes(reader.attributeCount());
            if (cost_.depth > kHtmlMaxNesting || cost_.attributes > kHtmlMaxAttributes || cost_.work > kHtmlMaxWork)
                break;
        }
        return cost_;
    }

   private:
    static constexpr qsizetype kStopCheckBytes = 64 << 10;

    struct Open {
        int name;
        int previousSame;  // the next open element of this name below, -1
        int formatting;    // its entry in the list of formatting elements, -1
        Space space;
        bool marker;       // opened a new part of that list
        bool integration;  // in svg or math, a point where HTML rules apply again
        // The nearest element at or below this one with the flag (or in HTML), -1; and the special ones.
        int lastSpecial, lastNotAdp, lastScope, lastButtonScope, lastListScope, lastTableScope, lastHtml;
        int specials;
        // A template: how its content is read, told by its first tag.
        Content content = Content::Undecided;
    };
    // An entry of the list of formatting elements: open while its element is; a closed one is built
    // again (reopened) by the next text or tag that asks for it.
    struct Entry {
        int name;
        int open;  // position in the stack, -1 when closed
        qint64 weight;
        QByteArray identity;
        bool alive = true;
    };
    struct Same {
        std::deque<int> entries;
        int alive = 0;
    };
    // The list from one marker to the next.
    struct Segment {
        std::vector<int> entries;  // in list order; removed ones linger until compacted
        std::unordered_map<int, std::vector<int>> byName;
        std::unordered_map<int, int> aliveByName;
        QHash<QByteArray, Same> identical;
        int alive = 0;
    };

    int intern(const std::string& name, quint32 flags = 0) {
        const QByteArray key = QByteArray::fromRawData(name.data(), qsizetype(name.size()));
        if (const auto it = ids_.constFind(key); it != ids_.constEnd()) return *it;
        const int id = int(flags_.size());
        ids_.insert(QByteArray(name.data(), qsizetype(name.size())), id);
        flags_.push_back(flags);
        top_.push_back(-1);
        return id;
    }
    int id(const char* name) { return intern(std::string(name)); }
    quint32 flags(int name) const { return flags_[size_t(name)]; }
    int topOf(int name) const { return top_[size_t(name)]; }
    int topOf(std::initializer_list<int> names) const {
        int q = -1;
        for (int n : names) q = qMax(q, topOf(n));
        return q;
    }
    int depth() const { return int(stack_.size()); }
    // Whether an element with the flag stands above position at (not at it).
    bool above(int Open::*last, int at) const { return !stack_.empty() && stack_.back().*last > at; }
    Segment& segment() { return segments_.back(); }

    static bool hasAttribute(const TagReader& reader, std::initializer_list<const char*> names, QByteArray* value) {
        for (const TagReader::Attribute& a : reader.attributes())
            for (const char* n : names)
                if (a.name.compare(QByteArrayView(n), Qt::CaseInsensitive) == 0) {
                    if (value) *value = a.value.toByteArray();
                    return true;
                }
        return false;
    }

    void push(int name, Space space = kHtml, bool integration = false) {
        const quint32 f = space == kHtml ? flags(name) : foreignFlags(name, space);
        const int at = int(stack_.size());
        const Open* below = stack_.empty() ? nullptr : &stack_.back();
        auto last = [&](bool is, int Open::*field) { return is ? at : below ? below->*field : -1; };
        const bool marker = space == kHtml && (f & kMarker);
        const Open o{.name = name,
                     .previousSame = topOf(name),
                     .formatting = -1,
                     .space = space,
                     .marker = marker,
                     .integration = integration,
                     .lastSpecial = last((f & kSpecial) != 0, &Open::lastSpecial),
                     .lastNotAdp = last((f & kNotAdp) != 0, &Open::lastNotAdp),
                     .lastScope = last((f & kScope) != 0, &Open::lastScope),
                     .lastButtonScope = last((f & kButtonScope) != 0, &Open::lastButtonScope),
                     .lastListScope = last((f & kListScope) != 0, &Open::lastListScope),
                     .lastTableScope = last((f & kTableScope) != 0, &Open::lastTableScope),
                     .lastHtml = last(space == kHtml, &Open::lastHtml),
                     .specials = (below ? below->specials : 0) + ((f & kSpecial) ? 1 : 0)};
        stack_.push_back(o);
        top_[size_t(name)] = at;
        if (marker) segments_.emplace_back();
        cost_.depth = qMax(cost_.depth, depth());
    }
    // Elements in svg and math are special and stop scope checks only where they are integration
    // points; the names they share with HTML elements count for nothing.
    quint32 foreignFlags(int name, Space space) const {
        const bool point = space == kMath ? name == mi_ || name == mo_ || name == mn_ || name == ms_ ||
                                                name == mtext_ || name == annotationXml_
                                          : name == foreignObject_ || name == desc_ || name == title_;
        return point ? kSpecialScope : 0;
    }

    void pop() {
        const Open o = stack_.back();
        stack_.pop_back();
        top_[size_t(o.name)] = o.previousSame;
        if (o.formatting >= 0) entries_[size_t(o.formatting)].open = -1;
        if (o.marker) {
            for (int e : segment().entries) remove(e);
            segments_.pop_back();
        }
        closedSince_ = true;
    }
    void popTo(int at) {  // at and everything above it
        while (int(stack_.size()) > at) pop();
    }

    void remove(int e) {
        Entry& entry = entries_[size_t(e)];
        if (!entry.alive) return;
        entry.alive = false;
        Segment& s = segment();
        --s.alive;
        --s.aliveByName[entry.name];
        --s.identical[entry.identity].alive;
        entry.identity.clear();
        if (entry.open >= 0) stack_[size_t(entry.open)].formatting = -1;
        closedSince_ = true;
    }
    int lastAlive(int name) {
        auto it = segment().byName.find(name);
        if (it == segment().byName.end()) return -1;
        std::vector<int>& list = it->second;
        while (!list.empty() && !entries_[size_t(list.back())].alive) list.pop_back();
        return list.empty() ? -1 : list.back();
    }

    void pushFormatting(int name, const TagReader& reader) {
        Segment& s = segment();
        const qint64 k = reader.attributeCount();
        // The parser compares the new element with each of its kind since the last marker, attribute by attribute.
        cost_.work += s.alive + qint64(s.aliveByName[name]) * (1 + k * k);
        const QByteArray identity = QByteArray(reader.name().data(), qsizetype(reader.name().size())) + '\0' +
                                    reader.attributeText().toByteArray();
        Same& same = s.identical[identity];
        // At most three alike (same name and attributes) are kept; the oldest goes.
        while (!same.entries.empty() && !entries_[size_t(same.entries.front())].alive) same.entries.pop_front();
        if (same.alive >= 3) remove(same.entries.front());
        push(name);
        addEntry(name, 1 + k, identity);
    }
    void addEntry(int name, qint64 weight, const QByteArray& identity) {
        const int e = int(entries_.size());
        entries_.push_back({name, depth() - 1, weight, identity});
        stack_.back().formatting = e;
        Segment& s = segment();
        s.entries.push_back(e);
        s.byName[name].push_back(e);
        ++s.aliveByName[name];
        ++s.alive;
        Same& same = s.identical[identity];
        same.entries.push_back(e);
        ++same.alive;
    }

    // The parser's reconstruction: when the last entry (since the last marker) is closed, it builds
    // that entry and every closed one before it back to the last open one again, each as a new
    // element inside the current one.
    void reopen() {
        if (!closedSince_) return;
        closedSince_ = false;
        Segment& s = segment();
        std::vector<int>& list = s.entries;
        if (list.size() > 16 && list.size() > 2 * size_t(s.alive)) {
            std::vector<int> kept;
            for (int e : list)
                if (entries_[size_t(e)].alive) kept.push_back(e);
            list.swap(kept);
        }
        size_t from = list.size();
        while (from > 0) {
            const Entry& entry = entries_[size_t(list[from - 1])];
            if (entry.alive && entry.open >= 0) break;
            --from;
        }
        for (size_t i = from; i < list.size(); ++i) {
            Entry& entry = entries_[size_t(list[i])];
            if (!entry.alive) continue;
            cost_.work += kScopeStep * depth() + entry.weight * kNodeCost;
            push(entry.name);
            entry.open = depth() - 1;
            stack_.back().formatting = list[i];
        }
    }

    // What each character costs: the parser looks for the last formatting element (since the last
    // marker) among the open elements, from the bottom up.
    qint64 characterCost() {
        std::vector<int>& list = segment().entries;
        while (!list.empty() && !entries_[size_t(list.back())].alive) list.pop_back();
        if (list.empty()) return 1;
        const int open = entries_[size_t(list.back())].open;
        return open >= 0 ? open + 1 : depth();
    }

    // The adoption agency: an end tag of a formatting element (or the start tag of a second <a>).
    // False when the list holds no such element and the end tag is taken like any other.
    bool adopt(int name) {
        if (!stack_.empty() && stack_.back().name == name && stack_.back().space == kHtml &&
            stack_.back().formatting < 0) {
            pop();
            return true;
        }
        const int e = lastAlive(name);
        if (e < 0) return false;
        cost_.work += 8 * (kScopeStep * depth() + segment().alive);
        const int at = entries_[size_t(e)].open;
        if (at < 0) {
            remove(e);
            return true;
        }
        if (above(&Open::lastScope, at)) return true;
        const int specials = stack_.back().specials - stack_[size_t(at)].specials;
        if (specials == 0) {
            popTo(at);
            remove(e);
            return true;
        }
        // Each special element above takes a round that copies the element into it (at most eight).
        cost_.work += qint64(qMin(specials, 8)) * 4 * kNodeCost * entries_[size_t(e)].weight;
        if (specials < 8) {
            // The last round finds no special element above the copy and closes all above the topmost one.
            remove(e);
            popTo(stack_.back().lastSpecial + 1);
        } else {
            // The copy stays open above the eighth; taken as closed here, it is built again on the top.
            stack_[size_t(at)].formatting = -1;
            entries_[size_t(e)].open = -1;
            closedSince_ = true;
        }
        return true;
    }

    void closeP() {
        const int p = topOf(p_);
        if (p >= 0 && !above(&Open::lastButtonScope, p)) popTo(p);
    }
    void popInScope(int at, int Open::*boundary) {
        if (at >= 0 && !above(boundary, at)) popTo(at);
    }
    // Rows and cells are the table's business: outside a table the parser drops them. A template
    // reads its content as a table's when its first tag is a part of one, else as a body's.
    int tableRoot() const { return qMax(topOf(table_), topOf(template_)); }
    bool tableContext() const {
        const int root = tableRoot();
        return root >= 0 && (stack_[size_t(root)].name == table_ || stack_[size_t(root)].content == Content::Table);
    }
    bool columnGroupTemplate() const {
        return !stack_.empty() && stack_.back().name == template_ && stack_.back().content == Content::Columns;
    }
    void closeCell() { popInScope(topOf({td_, th_}), &Open::lastTableScope); }
    void closeRow() { popInScope(topOf(tr_), &Open::lastTableScope); }
    // What the parser closes to put a row into a table, and the body it adds itself.
    void rowContext() {
        const int section = topOf({tbody_, thead_, tfoot_});
        if (section >= 0 && !above(&Open::lastTableScope, section))
            popTo(section + 1);
        else
            push(tbody_);
    }
    void clearToTable() {
        const int root = tableRoot();
        if (root >= 0 && !above(&Open::lastTableScope, root)) popTo(root + 1);
    }
    // In a select the parser takes little more than options (and ignores the rest); a frameset page
    // holds nothing but framesets and frames.
    bool inSelect() const { return topOf(select_) > topOf(template_); }
    bool bodyRules() const { return !framesetMode_ && !inSelect(); }
    // Whether the parser takes a token by the HTML rules rather than those of svg and math content.
    bool htmlRules(bool character, int name) const {
        if (stack_.empty() || stack_.back().space == kHtml) return true;
        const Open& top = stack_.back();
        if (top.integration) return true;
        if (top.space == kMath) {
            if (top.name == annotationXml_) return !character && name == svg_;
            const bool text =
                top.name == mi_ || top.name == mo_ || top.name == mn_ || top.name == ms_ || top.name == mtext_;
            return text && (character || (name != mglyph_ && name != malignmark_));
        }
        return false;
    }
    bool integrationPoint(int name, Space space, const TagReader& reader) const {
        if (space == kSvg) return name == foreignObject_ || name == desc_ || name == title_;
        if (space != kMath || name != annotationXml_) return false;
        QByteArray encoding;
        if (!hasAttribute(reader, {"encoding"}, &encoding)) return false;
        encoding = encoding.trimmed().toLower();
        return encoding == "text/html" || encoding == "application/xhtml+xml";
    }

    // Each attribute is compared with those before it on its tag.
    void attributes(int count) {
        cost_.attributes = qMax(cost_.attributes, count);
        cost_.work += qint64(count) * (count - 1) / 2 * kAttributeCompare;
    }

    void text(TagReader& reader) {
        const qsizetype bytes = reader.textLength();
        const QByteArrayView t = reader.text();
        const bool blank = std::all_of(t.begin(), t.end(), isSpace);
        if (!blank) framesetOk_ = false;
        if (!htmlRules(true, -1) || !bodyRules() || columnGroupTemplate()) {
            cost_.work += bytes;
            return;
        }
        if (!blank && !stack_.empty() && stack_.back().name == colgroup_) pop();
        // Blanks right inside a table (not in a cell) are put there as they are; anything else is
        // moved out in front of the table by the body's rules.
        if (!stack_.empty() &&
            (stack_.back().name == table_ || stack_.back().name == tbody_ || stack_.back().name == thead_ ||
             stack_.back().name == tfoot_ || stack_.back().name == tr_)) {
            if (blank) {
                cost_.work += bytes;
                return;
            }
        }
        reopen();
        cost_.work += qint64(bytes) * characterCost();
    }

    void start(TagReader& reader) {
        const int name = intern(reader.name());
        attributes(reader.attributeCount());
        // Scope checks look through the open elements.
        cost_.work += kScopeStep * depth() + segment().alive;
        if (!htmlRules(false, name)) {
            const bool breakout = (flags(name) & kBreakout) ||
                                  (name == font_ && hasAttribute(reader, {"color", "face", "size"}, nullptr));
            if (!breakout) {
                const Space space = stack_.back().space;
                if (!reader.selfClosing()) push(name, space, integrationPoint(name, space, reader));
                return;
            }
            // The tag leaves the foreign content and is taken again by the HTML rules.
            while (!stack_.empty() && stack_.back().space != kHtml && !htmlRules(false, name)) pop();
        }
        htmlStart(reader, name);
    }

    // A select in a table ends where a part of the table (or the table itself) starts or ends.
    bool endsSelectInTable(int name) const {
        return name == table_ || name == caption_ || name == tbody_ || name == thead_ || name == tfoot_ ||
               name == tr_ || name == td_ || name == th_;
    }

    // A select's rules: options nest in it, a script runs, a template opens a part of its own; a
    // select, input or textarea ends it, and so does a part of a table around it; the rest is dropped.
    void selectStart(TagReader& reader, int name) {
        const int select = topOf(select_);
        if (name == option_ || name == optgroup_) {
            if (stack_.back().name == option_) pop();
            if (name == optgroup_ && stack_.back().name == optgroup_) pop();
            push(name);
        } else if (name == select_) {
            popTo(select);
        } else if (name == input_ || name == keygen_ || name == textarea_ ||
                   (endsSelectInTable(name) && tableContext())) {
            popTo(select);
            htmlStart(reader, name);
        } else if (name == script_) {
            reader.skipRawText();
        } else if (name == template_) {
            push(name);
        }
    }

    // A frameset page: framesets nest and hold frames; everything else is dropped.
    void framesetStart(TagReader& reader, int name) {
        if (name == frameset_)
            push(name);
        else if (name == noframes_)
            reader.skipRawText();
    }

    // Elements after which the parser no longer lets a frameset replace the body.
    bool endsFramesetChance(int name, const TagReader& reader) const {
        static const char* const kNames[] = {"pre",     "listing", "li",    "dd",       "dt",  "button", "applet",
                                             "marquee", "object",  "table", "area",     "br",  "embed",  "img",
                                             "keygen",  "wbr",     "hr",    "textarea", "xmp", "iframe", "select"};
        const QByteArrayView n(reader.name().data(), qsizetype(reader.name().size()));
        for (const char* k : kNames)
            if (n == QByteArrayView(k)) return true;
        QByteArray type;
        return name == input_ && !(hasAttribute(reader, {"type"}, &type) && type.toLower() == "hidden");
    }

    void htmlStart(TagReader& reader, int name) {
        if (framesetMode_) return framesetStart(reader, name);
        if (inSelect()) return selectStart(reader, name);
        if (name == frameset_) {
            // Before the page's body has content, a frameset takes the place of the body.
            if (framesetOk_ && topOf(template_) < 0) {
                popTo(0);
                framesetMode_ = true;
                push(name);
            }
            return;
        }
        if (endsFramesetChance(name, reader)) framesetOk_ = false;
        if (!stack_.empty() && stack_.back().name == colgroup_ && name != col_ && name != template_) pop();
        const quint32 f = flags(name);
        if (!stack_.empty() && stack_.back().name == template_ && stack_.back().content == Content::Undecided &&
            !(flags(name) & kHeadContent)) {
            stack_.back().content = name == col_ ? Content::Columns : (f & kTablePart) ? Content::Table : Content::Body;
        }
        // A template of columns takes nothing but columns (and templates).
        if (columnGroupTemplate() && name != col_ && name != template_) return;
        // The parser reopens formatting elements after the elements a tag closes, before it opens its own.
        const bool reopens = !(f & kNoReopen);
        if (name == html_ || name == head_ || name == body_) return;
        if (name == svg_ || name == math_) {
            if (reopens && bodyRules()) reopen();
            if (!reader.selfClosing()) push(name, name == svg_ ? kSvg : kMath);
            return;
        }
        if (name == li_) {
            popInScope(topOf(li_), &Open::lastNotAdp);
        } else if (name == dd_ || name == dt_) {
            popInScope(topOf({dd_, dt_}), &Open::lastNotAdp);
        }
        if (f & kClosesP) closeP();
        if ((f & kHeading) && !stack_.empty() && (flags(stack_.back().name) & kHeading) && stack_.back().space == kHtml)
            pop();

        if (name == a_) {
            if (const int e = lastAlive(a_); e >= 0) {
                adopt(a_);
                remove(e);
            }
        } else if (name == nobr_) {
            if (reopens && bodyRules()) reopen();
            if (topOf(name) >= 0 && !above(&Open::lastScope, topOf(name))) adopt(name);
        } else if (name == button_) {
            popInScope(topOf(name), &Open::lastScope);
        } else if ((name == option_ || name == optgroup_) && !stack_.empty() && stack_.back().name == option_) {
            pop();
        }
        if (reopens && bodyRules()) reopen();
        if (f & kFormatting) {
            pushFormatting(name, reader);
            return;
        }
        if (name == table_ && tableContext() && topOf({td_, th_, caption_}) < tableRoot()) {
            // A table started right inside a table (not in a cell or caption) ends that one first;
            // inside a template it is dropped.
            if (stack_[size_t(tableRoot())].name != table_) return;
            popTo(tableRoot());
        }
        if (f & kTablePart) {
            if (!tableContext()) return;
            closeCell();
            if (name == td_ || name == th_) {
                const int row = topOf(tr_);
                if (row >= 0 && !above(&Open::lastTableScope, row)) {
                    popTo(row + 1);
                } else {
                    rowContext();
                    push(tr_);
                }
                push(name);
                return;
            }
            closeRow();
            if (name == tr_) {
                rowContext();
                push(tr_);
                return;
            }
            if (name != caption_ && name != colgroup_ && name != col_)
                popInScope(topOf({tbody_, thead_, tfoot_}), &Open::lastTableScope);
            clearToTable();
            push(name == col_ ? colgroup_ : name);
            return;
        }
        if (name == form_) {
            const bool inTemplate = topOf(template_) >= 0;
            if (formOpen_ && !inTemplate) return;  // the parser ignores a form inside a form
            if (!inTemplate) formOpen_ = true;
        }
        if (f & kRawText) {
            // Its text is read to the end tag that closes it; a <plaintext> reads to the end.
            if (name == plaintext_) {
                push(name);
                const qsizetype rest = reader.skipRest();
                if (bodyRules()) {
                    reopen();
                    cost_.work += qint64(rest) * characterCost();
                }
            } else {
                reader.skipRawText();
            }
            return;
        }
        if (f & kVoid) return;
        push(name);
    }

    void end(const TagReader& reader) {
        attributes(reader.attributeCount());  // the tokenizer reads them on end tags too
        const int name = intern(reader.name());
        cost_.work += kScopeStep * depth() + segment().alive;
        if (!stack_.empty() && stack_.back().space != kHtml) {
            // Foreign content: the nearest element of that name is closed if no HTML element is above it.
            const int q = topOf(name);
            if (q >= 0 && q > stack_.back().lastHtml) {
                popTo(q);
                return;
            }
        }
        if (framesetMode_) {
            if (name == frameset_ && !stack_.empty() && stack_.back().name == frameset_) pop();
            return;
        }
        if (inSelect()) return selectEnd(name);
        htmlEnd(name);
    }

    void selectEnd(int name) {
        const int select = topOf(select_);
        if (name == optgroup_) {
            if (stack_.back().name == option_ && depth() >= 2 && stack_[stack_.size() - 2].name == optgroup_) pop();
            if (stack_.back().name == optgroup_) pop();
        } else if (name == option_) {
            if (stack_.back().name == option_) pop();
        } else if (name == select_) {
            popTo(select);
        } else if (name == template_) {
            if (topOf(name) >= 0) popTo(topOf(name));
        } else if (endsSelectInTable(name) && tableContext() && topOf(name) >= 0 && topOf(name) >= tableRoot()) {
            popTo(select);
            htmlEnd(name);
        }
    }

    void htmlEnd(int name) {
        if (columnGroupTemplate() && name != template_) return;
        const quint32 f = flags(name);
        if (name == html_ || name == head_ || name == body_) return;
        if (name == br_) {
            if (bodyRules()) reopen();  // taken as <br>
            return;
        }
        if ((f & kFormatting) && adopt(name)) return;
        if (name == p_) {
            closeP();
        } else if (name == li_) {
            popInScope(topOf(li_), &Open::lastListScope);
        } else if (f & kHeading) {
            int q = -1;
            for (int h : headings_) q = qMax(q, topOf(h));
            popInScope(q, &Open::lastScope);
        } else if (name == form_) {
            if (topOf(template_) >= 0) {
                popInScope(topOf(name), &Open::lastScope);
            } else {
                // Only the form the parser keeps a pointer to is closed, and only while in scope.
                if (!formOpen_) return;
                formOpen_ = false;
                if (topOf(name) < 0 || above(&Open::lastScope, topOf(name))) return;
                // The parser takes the form out of the open elements after closing those with optional ends.
                auto implied = [&](int n) {
                    for (int i : {dd_, dt_, li_, option_, optgroup_, p_, rb_, rp_, rt_, rtc_})
                        if (n == i) return true;
                    return false;
                };
                while (!stack_.empty() && implied(stack_.back().name)) pop();
                if (!stack_.empty() && stack_.back().name == name) pop();
            }
        } else if (name == template_) {
            if (topOf(name) >= 0) popTo(topOf(name));
        } else if (name == table_ || name == tr_ || name == td_ || name == th_ || name == tbody_ || name == thead_ ||
                   name == tfoot_ || name == caption_) {
            popInScope(topOf(name), &Open::lastTableScope);
        } else if (name == colgroup_) {
            if (!stack_.empty() && stack_.back().name == name) pop();
        } else if (f & (kScopeEnd | kMarker) || name == dd_ || name == dt_ || name == select_) {
            popInScope(topOf(name), &Open::lastScope);
        } else {
            popInScope(topOf(name), &Open::lastSpecial);
        }
    }

    const StopToken* stop_;
    HtmlCost cost_;
    QHash<QByteArray, int> ids_;
    std::vector<quint32> flags_;
    std::vector<int> top_;  // per name: the position of its topmost open element, -1
    const bool named_ = [this] {
        for (const NameFlags& n : kNames) intern(n.name, n.flags);
        return true;
    }();
    std::vector<Open> stack_;
    std::vector<Entry> entries_;
    std::vector<Segment> segments_;
    bool closedSince_ = false;  // an element closed (or an entry went) since the last reopening
    bool formOpen_ = false;
    bool framesetOk_ = true;  // a frameset may still take the place of the body
    bool framesetMode_ = false;
    // The names the rules above ask for, looked up once (the table has put them in first).
    const int a_ = id("a"), p_ = id("p"), li_ = id("li"), dd_ = id("dd"), dt_ = id("dt"), tr_ = id("tr"),
              td_ = id("td"), th_ = id("th"), tbody_ = id("tbody"), thead_ = id("thead"), tfoot_ = id("tfoot"),
              caption_ = id("caption"), colgroup_ = id("colgroup"), col_ = id("col"), table_ = id("table"),
              template_ = id("template"), select_ = id("select"), option_ = id("option"), optgroup_ = id("optgroup"),
              input_ = id("input"), keygen_ = id("keygen"), textarea_ = id("textarea"), button_ = id("button"),
              nobr_ = id("nobr"), form_ = id("form"), frameset_ = id("frameset"), noframes_ = id("noframes"),
              script_ = id("script"), plaintext_ = id("plaintext"), br_ = id("br"), svg_ = id("svg"),
              math_ = id("math"), html_ = id("html"), head_ = id("head"), body_ = id("body"), rb_ = id("rb"),
              rp_ = id("rp"), rt_ = id("rt"), rtc_ = id("rtc"), font_ = id("font"), mi_ = id("mi"), mo_ = id("mo"),
              mn_ = id("mn"), ms_ = id("ms"), mtext_ = id("mtext"), mglyph_ = id("mglyph"),
              malignmark_ = id("malignmark"), annotationXml_ = id("annotation-xml"),
              foreignObject_ = id("foreignobject"), desc_ = id("desc"), title_ = id("title");
    const int headings_[6] = {id("h1"), id("h2"), id("h3"), id("h4"), id("h5"), id("h6")};
};

}  // namespace

HtmlCost htmlCost(QByteArrayView utf8, const StopToken* stop) {
    return PageModel(stop).run(utf8);
}

QString htmlRefusal(const HtmlCost& cost) {
    if (cost.depth > kHtmlMaxNesting) return QStringLiteral("标签嵌套过深（超过%1层）").arg(kHtmlMaxNesting);
    if (cost.attributes > kHtmlMaxAttributes)
        return QStringLiteral("标签的属性过多（一个标签超过%1个）").arg(kHtmlMaxAttributes);
    if (cost.work > kHtmlMaxWork)
        return QStringLiteral("页面结构过于复杂（未闭合的格式标签或嵌套太多），解析会耗时过长");
    return {};
}

namespace {

// The value after "charset=" in a Content-Type, as the HTML standard extracts it from a meta element.
QString charsetFromContent(const QString& content) {
    qsizetype at = 0;
    for (;;) {
        at = content.indexOf(QStringLiteral("charset"), at, Qt::CaseInsensitive);
        if (at < 0) return {};
        at += 7;
        while (at < content.size() && content[at].isSpace()) ++at;
        if (at < content.size() && content[at] == u'=') break;
    }
    ++at;
    while (at < content.size() && content[at].isSpace()) ++at;
    if (at >= content.size()) return {};
    const QChar quote = content[at];
    if (quote == u'"' || quote == u'\'') {
        const qsizetype end = content.indexOf(quote, at + 1);
        return end < 0 ? QString() : content.mid(at + 1, end - at - 1);
    }
    qsizetype end = at;
    while (end < content.size() && !content[end].isSpace() && content[end] != u';') ++end;
    return content.mid(at, end - at);
}

}  // namespace

QStringList htmlDeclaredCharsets(QByteArrayView bytes) {
    QStringList labels;
    TagReader reader(bytes);
    for (;;) {
        const TagReader::Kind kind = reader.next();
        if (kind == TagReader::Kind::Done) break;
        if (kind != TagReader::Kind::Start) continue;
        const std::string& name = reader.name();
        if (name == "meta") {
            QString charset, httpEquiv, content;
            for (const TagReader::Attribute& a : reader.attributes()) {
                const QByteArray n = a.name.toByteArray().toLower();
                const QString v = QString::fromLatin1(a.value);
                if (n == "charset" && charset.isNull())
                    charset = v;
                else if (n == "http-equiv" && httpEquiv.isNull())
                    httpEquiv = v;
                else if (n == "content" && content.isNull())
                    content = v;
            }
            if (charset.isNull() &&
                httpEquiv.trimmed().compare(QStringLiteral("content-type"), Qt::CaseInsensitive) == 0)
                charset = charsetFromContent(content);
            if (!charset.isEmpty()) labels << charset;
        } else if (name == "plaintext") {
            break;
        } else if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
                   name == "iframe" || name == "noembed" || name == "noframes") {
            reader.skipRawText();
        }
    }
    return labels;
}
