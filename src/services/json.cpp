/*
 * Reads and writes values inside a JSON tree by textual key. A key is first split into steps; then
 * one walk looks a value up without changing the tree, another creates what the path lacks, and a
 * third removes the last step's target. Getters convert what they find and fall back to an empty,
 * zero or false value, while setters given an unusable key do nothing and report nothing. A load
 * replaces the tree only after the whole text parsed as an object; a failed one leaves an empty
 * object.
 */
#include "services/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "services/http.h"

using Json = nlohmann::ordered_json;

namespace {

// Highest index a key may name, counted from 1: 1048576.
constexpr qlonglong kMaxIndex = 1 << 20;

// One step of a key: a member name, or a list index counted from 0.
using Step = std::variant<std::string, size_t>;

// Parses a key into steps; false for a malformed path. See json.h for the key forms.
bool parseKey(const QString& key, std::vector<Step>& steps) {
    // A true result means at least one step, which erase() relies on when it takes the last one.
    steps.clear();
    if (key.startsWith(QStringLiteral("////"))) {
        steps.emplace_back(key.mid(2).toStdString());
        return true;
    }
    if (!key.startsWith(QStringLiteral("//"))) {
        // Dots and brackets have no meaning here: "a.b" is one member of that name, and an empty
        // key is the member "".
        steps.emplace_back(key.toStdString());
        return true;
    }
    const QString path = key.mid(2);
    qsizetype i = 0;
    const qsizetype n = path.size();
    // True where a name must or may start: at the beginning and after a dot. "//list[2].num" gives
    // the name "list", the index 1 and the name "num".
    bool expectName = true;
    while (i < n) {
        if (path[i] == QLatin1Char('[')) {
            const qsizetype close = path.indexOf(QLatin1Char(']'), i);
            if (close < 0) return false;
            bool ok = false;
            // Blanks inside the brackets are accepted, so "[ 2 ]" equals "[2]"; "[]" and "[x]"
            // fail the conversion.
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
    // Refuses a bare "//", which has no steps, and a trailing dot as in "//a.", where a name is
    // still due.
    return !steps.empty() && !expectName;
}

// Null for a malformed key, a missing member, an index past the end or a step that does not fit
// the value's type. The result points into root, so it must not be kept across a change to the
// tree.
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
    // The whole key is parsed before the walk starts, so a malformed one leaves nothing half
    // created.
    std::vector<Step> steps;
    if (!parseKey(key, steps)) return nullptr;
    Json* cur = &root;
    for (const Step& s : steps) {
        if (const auto* name = std::get_if<std::string>(&s)) {
            // Below the root, a value of another type is replaced and its content lost: setting
            // "//a.b" while a holds 5 turns a into an object with the member b. Members created by
            // the line below start as null and take their type here on the next step.
            if (!cur->is_object()) {
                if (cur == &root) return nullptr;
                *cur = Json::object();
            }
            cur = &(*cur)[*name];
        } else {
            const size_t index = std::get<size_t>(s);
            // The list is filled with nulls up to the index: "[3]" on an empty list adds three,
            // and the third becomes the target.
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

// Removes the value under key, or does nothing when the path does not lead to one. Removing a list
// element moves the later ones down, so after erasing "//list[1]" the former second element is
// "//list[1]".
void erase(Json& root, const QString& key) {
    std::vector<Step> steps;
    if (!parseKey(key, steps)) return;
    Json* cur = &root;
    // Stops one step short of the end, because erasing needs the parent. The presence checks
    // matter: operator[] on a non-const object would insert the missing member.
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        const Step& s = steps[i];
        if (const auto* name = std::get_if<std::string>(&s)) {
            if (!cur->is_object() || !cur->contains(*name)) return;
            cur = &(*cur)[*name];
        } else {
            const size_t index = std::get<size_t>(s);
            if (!cur->is_array() || index >= cur->size()) return;
            cur = &(*cur)[index];
        }
    }
    const Step& last = steps.back();
    if (const auto* name = std::get_if<std::string>(&last)) {
        if (cur->is_object()) cur->erase(*name);
    } else if (cur->is_array() && std::get<size_t>(last) < cur->size()) {
        cur->erase(std::get<size_t>(last));
    }
}

// Non-ASCII characters are written as they are. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the default handler would throw. An indent of -1 gives a single line.
QString dump(const Json& j, int indent = -1) {
    return QString::fromStdString(j.dump(indent, ' ', false, Json::error_handler_t::replace));
}

// Strings come without quotes and null as empty text; anything else is compact JSON, such as
// "true" or "[1,2]".
QString valueText(const Json& j) {
    if (j.is_string()) return QString::fromStdString(j.get_ref<const std::string&>());
    if (j.is_null()) return {};
    return dump(j);
}

// Lenient conversion: true counts as 1, and text is parsed after trimming, so " 12.5 " gives 12.5.
// Text that is no number, null, lists, objects and a missing value give 0.
double number(const Json* j) {
    if (!j) return 0;
    if (j->is_number()) return j->get<double>();
    if (j->is_boolean()) return j->get<bool>() ? 1 : 0;
    if (j->is_string()) return QString::fromStdString(j->get_ref<const std::string&>()).trimmed().toDouble();
    return 0;
}

// Leaves out untouched on failure, so a caller can try again with other bytes and must clear it
// itself if it wants an empty table.
bool parseObject(const QByteArray& utf8, Json& out) {
    QByteArray text = utf8;
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    Json parsed = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    out = std::move(parsed);
    return true;
}

}  // namespace

// The root is a list, so the key must begin with an index. On an empty list "//[2].name" gives a
// null followed by an object with that member; a plain "name" changes nothing.
void JsonList::setText(const QString& key, const QString& value) {
    if (Json* j = make(json_, key)) *j = value.toStdString();
}

void JsonList::setInt(const QString& key, qint64 value) {
    if (Json* j = make(json_, key)) *j = value;
}

void JsonTable::clear() {
    // An object rather than a default null value, because make() refuses to put members into any
    // other root.
    json_ = Json::object();
}

bool JsonTable::loadJson(const QString& text) {
    if (parseObject(text.toUtf8(), json_)) return true;
    clear();
    return false;
}

QString JsonTable::toJson(bool indented) const {
    return dump(json_, indented ? 4 : -1);
}

// Joins the top-level members as name=value pairs in insertion order; a nested list or object
// becomes its compact JSON text.
QString JsonTable::toFormText(const QString& charset) const {
    const bool utf8 = charset.compare(QStringLiteral("UTF-8"), Qt::CaseInsensitive) == 0 ||
                      charset.compare(QStringLiteral("UTF8"), Qt::CaseInsensitive) == 0;
    QStringEncoder encoder(utf8 ? "UTF-8" : charset.toLatin1().constData());
    // An unknown charset name falls back to UTF-8.
    if (!encoder.isValid()) encoder = QStringEncoder(QStringEncoder::Utf8);
    auto encode = [&encoder](const QString& s) { return http::percentEncodeBytes(encoder.encode(s)); };
    QStringList fields;
    if (!json_.is_object()) return {};
    for (auto it = json_.begin(); it != json_.end(); ++it)
        fields << encode(QString::fromStdString(it.key())) + QLatin1Char('=') + encode(valueText(it.value()));
    return fields.join(QLatin1Char('&'));
}

QString JsonTable::getText(const QString& key) const {
    const Json* j = find(json_, key);
    return j ? valueText(*j) : QString();
}

int JsonTable::getInt(const QString& key) const {
    const double v = number(find(json_, key));
    // Text such as "nan" converts to a NaN. It and values outside int's range are caught first,
    // since casting them to int is undefined; the rest are cut toward zero, so 12.7 gives 12.
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

float JsonTable::getDecimal(const QString& key) const {
    return float(number(find(json_, key)));
}

// Unlike the numeric getters, this does not read text: the string "true" or "1" gives false.
bool JsonTable::getBool(const QString& key) const {
    const Json* j = find(json_, key);
    if (!j) return false;
    if (j->is_boolean()) return j->get<bool>();
    if (j->is_number()) return j->get<double>() != 0;
    return false;
}

QDateTime JsonTable::getTime(const QString& key) const {
    const Json* j = find(json_, key);
    if (!j || !j->is_string()) return {};
    return QDateTime::fromString(QString::fromStdString(j->get_ref<const std::string&>()), Qt::ISODateWithMs);
}

void JsonTable::setText(const QString& key, const QString& value) {
    if (Json* j = make(json_, key)) *j = value.toStdString();
}

void JsonTable::setInt(const QString& key, qint64 value) {
    if (Json* j = make(json_, key)) *j = value;
}

void JsonTable::setBool(const QString& key, bool value) {
    if (Json* j = make(json_, key)) *j = value;
}

void JsonTable::setTime(const QString& key, const QDateTime& value) {
    if (Json* j = make(json_, key)) *j = value.toString(Qt::ISODateWithMs).toStdString();
}

void JsonTable::setList(const QString& key, const JsonList& list) {
    // Stores a copy, so later changes to list do not reach this table.
    if (Json* j = make(json_, key)) *j = list.json();
}

void JsonTable::remove(const QString& key) {
    erase(json_, key);
}

int JsonTable::count(const QString& key) const {
    const Json* j = find(json_, key);
    return j && j->is_array() ? int(j->size()) : 0;
}

// Top-level names, unescaped: a member called "//x" is listed as that and must be read back with
// the key "////x".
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = toJson(true).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // The data goes to a temporary file that replaces path only on commit, so after a failed
        // write the previous file is still there.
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
    // The parser rejects invalid UTF-8, so text in another encoding normally fails here and goes
    // on to the second attempt.
    if (parseObject(bytes, json_)) return true;
    // Files written by older tools may be in the legacy Chinese code page.
    QStringDecoder gb("GB18030");
    const QString text = gb.decode(bytes);
    if (!gb.hasError() && parseObject(text.toUtf8(), json_)) return true;
    clear();
    return false;
}
