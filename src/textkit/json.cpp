/*
 * Parses, edits and writes JSON behind JsonTable and JsonList. Text goes through json::parse,
 * whose Builder turns the parser's events into a tree and stops at a depth limit or on a stop
 * request; the result replaces the caller's document after the whole text was read. Getters and
 * setters share one key syntax: parseKey splits a key into steps, find follows them without
 * changing anything, make creates what is missing, and erase removes the last step. A bad key
 * reads as a missing value and makes a setter do nothing.
 */
#include "textkit/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "shell/job.h"
#include "textkit/text.h"

namespace textkit {

using Json = nlohmann::ordered_json;

namespace {

// The largest index a key may name, 1048576, counted from 1 as it is written in the key.
constexpr qlonglong kMaxIndex = 1 << 20;

// One step of a key: a member name, or a list index counted from 0.
using Step = std::variant<std::string, size_t>;

// Parses a key into steps; false for a malformed path. See json.h for the key forms.
bool parseKey(const QString& key, std::vector<Step>& steps) {
    steps.clear();
    // Tested before the "//" form, which would match too. One pair of slashes is dropped, so
    // "////a" names the member "//a".
    if (key.startsWith(QStringLiteral("////"))) {
        steps.emplace_back(key.mid(2).toStdString());
        return true;
    }
    // Without the prefix the whole key is one member name, dots and brackets included: "a.b" is a
    // member called "a.b", not b inside a.
    if (!key.startsWith(QStringLiteral("//"))) {
        steps.emplace_back(key.toStdString());
        return true;
    }
    const QString path = key.mid(2);
    qsizetype i = 0;
    const qsizetype n = path.size();
    // True at the start and after a dot. "//a.b[2]" gives the steps "a", "b" and index 1, while
    // "//a..b" and "//a[1]b" are refused.
    bool expectName = true;
    while (i < n) {
        if (path[i] == QLatin1Char('[')) {
            const qsizetype close = path.indexOf(QLatin1Char(']'), i);
            if (close < 0) return false;
            bool ok = false;
            const qlonglong index = path.mid(i + 1, close - i - 1).trimmed().toLongLong(&ok);
            // A larger index is a typo or hostile input; setting it would pad a list with millions of nulls.
            if (!ok || index < 1 || index > kMaxIndex) return false;
            steps.emplace_back(size_t(index - 1));
            i = close + 1;
            expectName = false;
            continue;
        }
        if (path[i] == QLatin1Char('.')) {
            if (expectName) return false;  // empty member name
            ++i;
            expectName = true;
            continue;
        }
        if (!expectName) return false;  // "a[1]b"
        qsizetype end = i;
        while (end < n && path[end] != QLatin1Char('.') && path[end] != QLatin1Char('[')) ++end;
        steps.emplace_back(path.mid(i, end - i).toStdString());
        i = end;
        expectName = false;
    }
    // Refuses a bare "//", which has no steps, and a path ending in a dot, such as "//a.".
    return !steps.empty() && !expectName;
}

// Returns a pointer into root, so it holds until root is next changed. Null means a bad key, a
// missing member or element, or a step that does not fit the value it meets; a stored JSON null is
// found and gives a valid pointer.
const Json* find(const Json& root, const QString& key) {
    std::vector<Step> steps;
    if (!parseKey(key, steps)) return nullptr;
    const Json* cur = &root;
    for (const Step& s : steps) {
        if (const auto* name = std::get_if<std::string>(&s)) {
            if (!cur->is_object()) return nullptr;
            auto it = cur->find(*name);
            if (it == cur->end()) return nullptr;
            cur = &*it;
        } else {
            const size_t index = std::get<size_t>(s);
            if (!cur->is_array() || index >= cur->size()) return nullptr;
            cur = &(*cur)[index];
        }
    }
    return cur;
}

// Walks to the value under key, creating objects and list elements on the way. Null for a bad key,
// and for a key whose first step does not fit the root: a table stays an object, a list a list.
Json* make(Json& root, const QString& key) {
    std::vector<Step> steps;
    if (!parseKey(key, steps)) return nullptr;
    Json* cur = &root;
    for (const Step& s : steps) {
        if (const auto* name = std::get_if<std::string>(&s)) {
            // Below the root a value of another type is overwritten: with {"a":5}, the key "//a.b"
            // drops the 5 and leaves a as an object holding b.
            if (!cur->is_object()) {
                if (cur == &root) return nullptr;
                *cur = Json::object();
            }
            cur = &(*cur)[*name];
        } else {
            const size_t index = std::get<size_t>(s);
            // Missing places are filled with nulls: when a does not exist, "//a[3]" makes it a
            // list of three nulls and returns the third.
            if (!cur->is_array()) {
                if (cur == &root) return nullptr;
                *cur = Json::array();
            }
            while (cur->size() <= index) cur->push_back(nullptr);
            cur = &(*cur)[index];
        }
    }
    return cur;
}

// Unlike make, creates nothing on the way: a path that leads nowhere leaves root as it was.
// Removing a list element moves the later ones down by one index.
void erase(Json& root, const QString& key) {
    std::vector<Step> steps;
    if (!parseKey(key, steps)) return;
    Json* cur = &root;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        const Step& s = steps[i];
        if (const auto* name = std::get_if<std::string>(&s)) {
            // The contains check has to come first, since operator[] on a non-const object would
            // add the missing member.
            if (!cur->is_object() || !cur->contains(*name)) return;
            cur = &(*cur)[*name];
        } else {
            const size_t index = std::get<size_t>(s);
            if (!cur->is_array() || index >= cur->size()) return;
            cur = &(*cur)[index];
        }
    }
    // There is a last step, because parseKey returns false for a key without steps.
    const Step& last = steps.back();
    if (const auto* name = std::get_if<std::string>(&last)) {
        if (cur->is_object()) cur->erase(*name);
    } else if (cur->is_array() && std::get<size_t>(last) < cur->size()) {
        cur->erase(std::get<size_t>(last));
    }
}

// An indent of -1 puts everything on one line. Characters outside ASCII are written as they are,
// and invalid UTF-8 is replaced instead of making dump throw.
QString dump(const Json& j, int indent = -1) {
    return QString::fromStdString(j.dump(indent, ' ', false, Json::error_handler_t::replace));
}

// A string comes without quotes and null as empty text; anything else is its compact JSON, such as
// true or [1,2].
QString valueText(const Json& j) {
    if (j.is_string()) return QString::fromStdString(j.get_ref<const std::string&>());
    if (j.is_null()) return {};
    return dump(j);
}

// Text is read as a number too: " 12.5 " gives 12.5, while "12px" gives 0, as do null, lists,
// objects and a missing value.
double number(const Json* j) {
    if (!j) return 0;
    if (j->is_number()) return j->get<double>();
    if (j->is_boolean()) return j->get<bool>() ? 1 : 0;
    if (j->is_string()) return QString::fromStdString(j->get_ref<const std::string&>()).trimmed().toDouble();
    return 0;
}

// Builds the document from the parser's events. The library's own builder finds each member of an
// ordered object by a linear search, which makes an object of n members cost n*n; here an object
// of many members gets a hash index of its names while it is read.
class Builder {
   public:
    // root is written to during the parse and must outlive the builder; stop may be null.
    Builder(Json& root, const StopToken* stop) : root_(root), stop_(stop) {}

    // The functions from here to parse_error are the ones nlohmann's SAX parser calls; returning
    // false from one ends the parse.
    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(Json::number_integer_t v) { return value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
    bool string(Json::string_t& v) { return value(std::move(v)); }
    bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Kept until the member's value arrives. One key is enough at any depth, since place uses it
    // up before a nested container brings keys of its own.
    bool key(Json::string_t& k) {
        key_ = std::move(k);
        return tick();
    }
    // Not called when one of the handlers above ended the parse, so a result of Stopped or TooDeep
    // is not overwritten here.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        result_ = json::Read::NotJson;
        return false;
    }

    json::Read result() const { return result_; }

   private:
    // Below this many members a linear search is as quick as hashing.
    static constexpr size_t kIndexFrom = 16;
    // A container still being read. Its node pointer stays good because new values go to the
    // innermost open container, so the parent's storage cannot grow and move this node before it
    // is closed.
    struct Open {
        Json* node;
        std::unordered_map<std::string_view, size_t> index;  // member name -> place, for large objects
    };

    // Asks for a stop on every 4096th event, which keeps the check cheap on large input.
    bool tick() {
        if (stop_ && ++events_ % 4096 == 0 && stop_->stopRequested()) {
            result_ = json::Read::Stopped;
            return false;
        }
        return true;
    }

    // Puts v where the next value goes: the root, the end of the open list, or the member named by the
    // last key (replacing the value of a member read before, in its place).
    Json* place(Json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& top = open_.back();
        if (top.node->is_array()) {
            top.node->get_ref<Json::array_t&>().push_back(std::move(v));
            return &top.node->get_ref<Json::array_t&>().back();
        }
        // Reaches the vector beneath the ordered object, so that a member can be appended without
        // the object's own search through all names.
        auto& members = static_cast<Json::object_t::Container&>(top.node->get_ref<Json::object_t&>());
        if (members.size() < kIndexFrom) {
            for (auto& m : members)
                if (m.first == key_) return &(m.second = std::move(v));
        } else {
            // Empty when the 17th member arrives and again after each clear below; it is then
            // rebuilt from all the names read so far.
            if (top.index.empty())
                for (size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].first, i);
            if (const auto it = top.index.find(key_); it != top.index.end())
                return &(members[it->second].second = std::move(v));
        }
        const bool indexed = !top.index.empty();
        // The names the index points into live in the members, which move when the list grows.
        if (indexed && members.size() == members.capacity()) top.index.clear();
        members.emplace_back(std::move(key_), std::move(v));
        // Skipped right after a clear: an index holding just this name would no longer be empty,
        // so it would not be rebuilt, and repeats of the older names would be added as new
        // members.
        if (!top.index.empty()) top.index.emplace(members.back().first, members.size() - 1);
        return &members.back().second;
    }

    bool value(Json&& v) {
        place(std::move(v));
        return tick();
    }

    bool open(Json&& container) {
        // Checked before the container is placed: kMaxDepth containers may be open at once, and
        // the next one ends the parse.
        if (open_.size() >= size_t(json::kMaxDepth)) {
            result_ = json::Read::TooDeep;
            return false;
        }
        open_.push_back({place(std::move(container)), {}});
        return tick();
    }

    // The container is already in its place in the tree; this drops its pointer and name index,
    // and the parent becomes current again.
    bool close() {
        open_.pop_back();
        return tick();
    }

    Json& root_;
    const StopToken* stop_;
    std::vector<Open> open_;
    std::string key_;
    size_t events_ = 0;
    json::Read result_ = json::Read::Ok;
};

// Valid JSON that is not an object, such as [1], counts as NotJson. On failure out keeps its old
// value, so the callers clear it themselves; why becomes empty on success.
bool parseObject(QByteArrayView utf8, Json& out, QString* why = nullptr) {
    Json parsed;
    json::Read r = json::parse(utf8, parsed);
    if (r == json::Read::Ok && !parsed.is_object()) r = json::Read::NotJson;
    if (why) *why = json::reason(r);
    if (r != json::Read::Ok) return false;
    out = std::move(parsed);
    return true;
}

}  // namespace

namespace json {

Read parse(QByteArrayView text, Json& out, const StopToken* stop) {
    // Skips a UTF-8 byte-order mark.
    if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
    Json parsed;
    Builder builder(parsed, stop);
    const bool ok = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    // A failed parse for which the builder noted no cause is reported as NotJson, so a failure
    // cannot come back as Ok.
    if (!ok) return builder.result() == Read::Ok ? Read::NotJson : builder.result();
    out = std::move(parsed);
    return Read::Ok;
}

// Text to show to the user; empty for Ok, so it can be asked for after any parse.
QString reason(Read result) {
    switch (result) {
        case Read::Ok:
            return {};
        case Read::NotJson:
            return QStringLiteral("不是 JSON");
        case Read::TooDeep:
            return QStringLiteral("嵌套超过%1层").arg(kMaxDepth);
        case Read::Stopped:
            return QStringLiteral("没有读完（已停止）");
    }
    return {};
}

}  // namespace json

// The same spelling as nlohmann's dump, so a file written either way reads back byte for byte.
void appendJsonString(QByteArray& out, const QString& text) {
    static const char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    qsizetype plain = 0;  // start of the bytes not yet copied
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // Unsigned, because the bytes of multi-byte characters are 0x80 and above; as negative
        // chars they would fail the next test and be escaped one by one.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the run of ordinary bytes before the special one in a single step, then starts
        // the next run behind it.
        out.append(utf8.constData() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
        }
    }
    out.append(utf8.constData() + plain, utf8.size() - plain);
    out += '"';
}

// A key that make refuses changes nothing, and the caller is not told. On a list the key has to
// begin with an index, as in "//[1]".
void JsonList::setText(const QString& key, const QString& value) {
    if (Json* j = make(json_, key)) *j = value.toStdString();
}

void JsonList::setInt(const QString& key, qint64 value) {
    if (Json* j = make(json_, key)) *j = value;
}

// An empty object and not null, because make refuses a member name on a root that is no object.
void JsonTable::clear() {
    json_ = Json::object();
}

// After a failure the table is empty and does not keep its former content. The monitor's handle
// relies on this: it ignores the result and takes an empty "data" for a failed answer.
bool JsonTable::loadJson(const QString& text, QString* why) {
    if (parseObject(text.toUtf8(), json_, why)) return true;
    clear();
    return false;
}

QString JsonTable::toJson(bool indented) const {
    return dump(json_, indented ? 4 : -1);
}

QString JsonTable::toFormText(const QString& charset) const {
    const bool utf8 = charset.compare(QStringLiteral("UTF-8"), Qt::CaseInsensitive) == 0 ||
                      charset.compare(QStringLiteral("UTF8"), Qt::CaseInsensitive) == 0;
    QStringEncoder encoder(utf8 ? "UTF-8" : charset.toLatin1().constData());
    // An unknown charset name falls back to UTF-8 instead of failing.
    if (!encoder.isValid()) encoder = QStringEncoder(QStringEncoder::Utf8);
    auto encode = [&encoder](const QString& s) { return percentEncodeBytes(encoder.encode(s)); };
    QStringList fields;
    if (!json_.is_object()) return {};
    // Fields follow the order of the members. A null member gives "name=", and a nested list or
    // object is sent as its compact JSON.
    for (auto it = json_.begin(); it != json_.end(); ++it)
        fields << encode(QString::fromStdString(it.key())) + QLatin1Char('=') + encode(valueText(it.value()));
    return fields.join(QLatin1Char('&'));
}

// A missing value, a null and an empty string all come back as empty text; the caller cannot tell
// them apart here.
QString JsonTable::getText(const QString& key) const {
    const Json* j = find(json_, key);
    return j ? valueText(*j) : QString();
}

int JsonTable::getInt(const QString& key) const {
    const double v = number(find(json_, key));
    // NaN would pass both range checks below, and converting it to int is undefined. It can come
    // from a string such as "nan".
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. Larger values were already
    // held to the range, so 3000000000 gives 2147483647.
    return int(v);
}

// Strings are not interpreted: the text "true" gives false, as does a missing value.
bool JsonTable::getBool(const QString& key) const {
    const Json* j = find(json_, key);
    if (!j) return false;
    if (j->is_boolean()) return j->get<bool>();
    if (j->is_number()) return j->get<double>() != 0;
    return false;
}

// Gives an invalid QDateTime for a missing value, one that is not a string, or text that is no ISO
// date.
QDateTime JsonTable::getTime(const QString& key) const {
    const Json* j = find(json_, key);
    if (!j || !j->is_string()) return {};
    return QDateTime::fromString(QString::fromStdString(j->get_ref<const std::string&>()), Qt::ISODateWithMs);
}

void JsonTable::setText(const QString& key, const QString& value) {
    if (Json* j = make(json_, key)) *j = value.toStdString();
}

// Stores all 64 bits, though getInt holds what it returns to the range of int.
void JsonTable::setInt(const QString& key, qint64 value) {
    if (Json* j = make(json_, key)) *j = value;
}

void JsonTable::setBool(const QString& key, bool value) {
    if (Json* j = make(json_, key)) *j = value;
}

// Keeps milliseconds, so getTime reads them back. An invalid time is stored as an empty string,
// which getTime returns as invalid again.
void JsonTable::setTime(const QString& key, const QDateTime& value) {
    if (Json* j = make(json_, key)) *j = value.toString(Qt::ISODateWithMs).toStdString();
}

// Stores a copy; later changes to list do not reach the table.
void JsonTable::setList(const QString& key, const JsonList& list) {
    if (Json* j = make(json_, key)) *j = list.json();
}

void JsonTable::remove(const QString& key) {
    erase(json_, key);
}

// Elements are then reached with keys counted from 1, "//a[1]" up to "//a[count]". An object gives
// 0, however many members it has.
int JsonTable::count(const QString& key) const {
    const Json* j = find(json_, key);
    return j && j->is_array() ? int(j->size()) : 0;
}

// In the order the members were read or added. A name that itself starts with "//" needs two more
// slashes in front before it is used as a key.
QStringList JsonTable::keys() const {
    QStringList out;
    if (!json_.is_object()) return out;
    for (auto it = json_.begin(); it != json_.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

bool JsonTable::saveFile(const QString& path) const {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves the earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = toJson(true).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool JsonTable::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        clear();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // UTF-8 has to be tried first: GB18030 can decode many UTF-8 bytes without an error but into
    // wrong characters, while the JSON parser rejects invalid UTF-8. A failed try leaves json_
    // alone, and the table is cleared when both fail.
    if (parseObject(bytes, json_)) return true;
    // Files written by older tools may be in the legacy Chinese code page.
    QStringDecoder gb("GB18030");
    const QString text = gb.decode(bytes);
    if (!gb.hasError() && parseObject(text.toUtf8(), json_)) return true;
    clear();
    return false;
}

}  // namespace textkit
