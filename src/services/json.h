#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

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

// A JSON object whose member order is insertion order.
class JsonTable {
public:
    void clear();
    bool loadJson(const QString& text);  // false (and empty) when not a JSON object
    QString toJson(bool indented = true) const;
    QString toFormText(const QString& charset = QStringLiteral("UTF-8")) const;

    QString getText(const QString& key) const;
    int getInt(const QString& key) const;
    float getDecimal(const QString& key) const;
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
