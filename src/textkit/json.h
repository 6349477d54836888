#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

class StopToken;

namespace textkit {

namespace json {

// Deeper nesting is refused on reading: writing, copying and comparing a document recurse once per
// level, and no answer or file of this program comes anywhere near it.
constexpr int kMaxDepth = 256;

enum class Read { Ok, NotJson, TooDeep, Stopped };

// Reads JSON text (UTF-8, a leading byte-order mark skipped) into out in one pass whose time grows
// with the text's size only: member order kept, a repeated member's last value taking its first
// place. Nesting deeper than kMaxDepth ends the reading before it is built, and so does a stop.
// out changes only on Ok.
Read parse(QByteArrayView text, nlohmann::ordered_json& out, const StopToken* stop = nullptr);

// Why a reading failed, to follow a subject in a line ("文本服务的应答" + reason): empty for Ok.
QString reason(Read result);

}  // namespace json

// Keys: a plain member name, or a "//" path of '.'-separated members with "[n]" indexes from 1
// ("//list[2].num"); "////x" is the plain member "//x". Setting through a path creates what is missing.
class JsonList {
public:
    void setText(const QString& key, const QString& value);  // key like "//[1].name"
    void setInt(const QString& key, qint64 value);
    const nlohmann::ordered_json& json() const { return json_; }

private:
    nlohmann::ordered_json json_ = nlohmann::ordered_json::array();
};

// Appends text as a JSON string spelled as JsonTable writes it (quote, backslash and control characters
// escaped, the rest as UTF-8), for files written line by line without a document per line.
void appendJsonString(QByteArray& out, const QString& text);

// A JSON object whose member order is insertion order.
class JsonTable {
public:
    void clear();
    // False (and empty) when not a JSON object; why, when given, receives the reason (json::reason).
    bool loadJson(const QString& text, QString* why = nullptr);
    QString toJson(bool indented = true) const;
    QString toFormText(const QString& charset = QStringLiteral("UTF-8")) const;

    QString getText(const QString& key) const;
    int getInt(const QString& key) const;
    bool getBool(const QString& key) const;
    QDateTime getTime(const QString& key) const;
    void setText(const QString& key, const QString& value);
    void setInt(const QString& key, qint64 value);
    void setBool(const QString& key, bool value);
    void setTime(const QString& key, const QDateTime& value);
    void setList(const QString& key, const JsonList& list);
    void remove(const QString& key);
    int count(const QString& key) const;
    QStringList keys() const;

    bool saveFile(const QString& path) const;  // atomic; creates missing folders
    bool loadFile(const QString& path);

    const nlohmann::ordered_json& json() const { return json_; }

private:
    nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
};

}  // namespace textkit
