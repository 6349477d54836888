#include "shell/statefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <utility>

#include "shell/form.h"
#include "shell/utf8.h"

namespace statefile {
namespace {
const QString kFileName = QStringLiteral("morvane_bianjie.ini");

bool persisted(ControlKind k) {
    return k == ControlKind::Radio || k == ControlKind::Check || k == ControlKind::Edit || k == ControlKind::MultiEdit;
}
bool isBox(ControlKind k) {
    return k == ControlKind::Radio || k == ControlKind::Check;
}

// Line breaks as the file keeps them ("\r\n") and as the form does ("\n"), a line at a time:
// QString::replace moves the rest of the text once per batch of matches, which takes seconds on a
// title library of a few hundred thousand lines.
QString withCrLf(const QString& text) {
    QString out;
    out.reserve(text.size() + text.count(QLatin1Char('\n')));
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        out.append(QStringView(text).sliced(from, at - from));
        if (at == 0 || text[at - 1] != QLatin1Char('\r')) out.append(QLatin1Char('\r'));
        out.append(QLatin1Char('\n'));
        from = at + 1;
    }
    out.append(QStringView(text).sliced(from));
    return out;
}
QString withoutCr(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(u"\r\n"); at >= 0; at = text.indexOf(u"\r\n", at + 2)) {
        out.append(QStringView(text).sliced(from, at - from));
        from = at + 1;  // the line break stays, its '\r' goes
    }
    out.append(QStringView(text).sliced(from));
    return out;
}

// Bytes of the text in UTF-8, without making it.
qint64 utf8Size(QStringView text) {
    qint64 n = 0;
    for (const QChar c : text) n += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
    return n;
}
}  // namespace

QString userConfigFolder() {
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
#else
    // The XDG rules call a relative path here invalid: it would follow the working folder.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
    const QString home = QDir::homePath();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.config");
#endif
}

QString filePath(const QString& configFolder, const QString& runDir) {
    if (!configFolder.isEmpty()) return QDir(configFolder).filePath(kFileName);
    if (runDir.isEmpty()) return {};
    const QString data = QDir(runDir).filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    return data + QStringLiteral("/pz.json");
}

bool readPlain(const QByteArray& bytes, QHash<QString, Plain>* members) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    const auto blanks = [&] {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    };
    // A string from its opening quote on, decoded straight into its text: one pass, no copy between.
    // Escapes other than the one-letter ones (\uXXXX) are left to QJsonDocument, as is anything that is
    // not strict UTF-8 (overlong forms, surrogates, stray or missing continuation bytes).
    const auto string = [&](QString* out) {
        if (p == end || *p != '"') return false;
        const char* close = ++p;
        for (;; ++close) {
            close = static_cast<const char*>(std::memchr(close, '"', end - close));
            if (!close) return false;
            const char* slashes = close;
            while (slashes > p && slashes[-1] == '\\') --slashes;
            if ((close - slashes) % 2 == 0) break;  // not itself escaped
        }
        QString text(close - p, Qt::Uninitialized);  // never more UTF-16 units than bytes
        char16_t* o = reinterpret_cast<char16_t*>(text.data());
        char16_t* const begin = o;
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        const auto* const e = reinterpret_cast<const unsigned char*>(close);
        while (u < e) {
            const unsigned c = *u;
            if (c >= 0x20 && c < 0x80 && c != '\\') {
                *o++ = char16_t(c);
                ++u;
            } else if (c == '\\') {  // the closing quote is not escaped: a letter follows
                switch (u[1]) {
                    case '"': case '\\': case '/': *o++ = u[1]; break;
                    case 'b': *o++ = u'\b'; break;
                    case 'f': *o++ = u'\f'; break;
                    case 'n': *o++ = u'\n'; break;
                    case 'r':  // a Windows line break is one "\n" here
                        if (!(e - u >= 4 && u[2] == '\\' && u[3] == 'n')) *o++ = u'\r';
                        break;
                    case 't': *o++ = u'\t'; break;
                    default: return false;
                }
                u += 2;
            } else if (const int n = c >= 0x80 ? utf8::decodeSequence(u, e, o) : 0) {
                u += n;
            } else {
                return false;  // a control character, or not UTF-8
            }
        }
        text.resize(o - begin);
        *out = std::move(text);
        p = close + 1;
        return true;
    };
    blanks();
    if (p == end || *p != '{') return false;
    ++p;
    blanks();
    if (p < end && *p == '}') {
        ++p;
    } else {
        for (;;) {
            QString name;
            if (!string(&name)) return false;
            blanks();
            if (p == end || *p != ':') return false;
            ++p;
            blanks();
            Plain value;
            if (p < end && *p == '"') {
                value.isText = true;
                if (!string(&value.text)) return false;
            } else if (end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
                value.on = true;
                p += 4;
            } else if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
                p += 5;
            } else {
                return false;
            }
            if (members->contains(name)) return false;  // which one wins is QJsonDocument's to say
            members->insert(name, std::move(value));
            blanks();
            if (p == end) return false;
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p != ',') return false;
            ++p;
            blanks();
        }
    }
    blanks();
    return p == end;
}

namespace {
// A file read and checked, not yet in a form.
struct Contents {
    Restored result = Restored::Missing;
    QString reason;  // Refused: why
    struct Member {
        QString name;
        ControlKind kind;
        bool checked = false;
        QString text;  // with "\n" line breaks
    };
    QList<Member> members;  // in the order of the table
};

Contents read(const ControlTable& table, const QString& path, const QStringList& skip) {
    Contents out;
    const auto refuse = [&out](const QString& why) {
        out.result = Restored::Refused;
        out.reason = why;
        out.members.clear();
        return out;
    };
    QFile file(path);
    if (!file.exists()) return out;
    const QString tooLarge = QStringLiteral("文件超过%1MB").arg(kMaxBytes / (1024 * 1024));
    if (file.size() > kMaxBytes) return refuse(tooLarge);
    if (!file.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("无法读取"));
    QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) return refuse(tooLarge);

    const auto wrongType = [](const QString& name) { return QStringLiteral("“%1”的类型不对").arg(name); };
    QHash<QString, Plain> plain;
    if (readPlain(bytes, &plain)) {
        for (const ControlSpec& spec : table) {
            if (!persisted(spec.kind) || skip.contains(spec.name)) continue;
            const auto it = plain.find(spec.name);
            if (it == plain.end()) continue;
            if (isBox(spec.kind) == it->isText) return refuse(wrongType(spec.name));
            Contents::Member m{spec.name, spec.kind, it->on};
            if (it->isText) m.text = std::exchange(it->text, {});
            out.members.append(std::move(m));
        }
        out.result = Restored::Done;
        return out;
    }

    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    bytes = {};
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return refuse(QStringLiteral("不是有效的JSON"));
    const QJsonObject root = doc.object();
    doc = {};

    for (const ControlSpec& spec : table) {
        if (!persisted(spec.kind) || skip.contains(spec.name) || !root.contains(spec.name)) continue;
        const QJsonValue v = root.value(spec.name);
        if (isBox(spec.kind) ? !v.isBool() : !v.isString()) return refuse(wrongType(spec.name));
        Contents::Member m{spec.name, spec.kind};
        if (isBox(spec.kind)) m.checked = v.toBool();
        else m.text = withoutCr(v.toString());
        out.members.append(std::move(m));
    }
    out.result = Restored::Done;
    return out;
}

void apply(Form& form, const Contents& contents) {
    if (contents.result != Restored::Done) return;
    // Radios last and only those saved checked: checking one clears its group, so each group keeps one.
    for (const Contents::Member& m : contents.members) {
        if (m.kind == ControlKind::Check) form.setChecked(m.name, m.checked);
        if (m.kind == ControlKind::Edit || m.kind == ControlKind::MultiEdit) form.setText(m.name, m.text);
    }
    for (const Contents::Member& m : contents.members)
        if (m.kind == ControlKind::Radio && m.checked) form.setChecked(m.name, true);
}

}  // namespace

Restored restore(Form& form, const QString& path, const QStringList& skip, QString* reason) {
    const Contents contents = read(form.table(), path, skip);
    if (reason && contents.result == Restored::Refused) *reason = contents.reason;
    apply(form, contents);
    return contents.result;
}

bool save(const Form& form, const QString& path, const QStringList& skip, QList<LeftOut>* leftOut) {
    if (path.isEmpty()) return false;
    struct Member {
        QString name;
        QString text;
        qint64 bytes;  // the text in UTF-8
        qint64 share;  // its line in the file before escapes: never more than the written one
    };
    QList<Member> edits;
    QJsonObject boxes;
    for (const ControlSpec& spec : form.table()) {
        if (!persisted(spec.kind) || skip.contains(spec.name)) continue;
        if (isBox(spec.kind)) {
            boxes.insert(spec.name, form.checked(spec.name));
        } else {
            QString text = withCrLf(form.text(spec.name));
            const qint64 bytes = utf8Size(text);
            // 4 blanks, "name": "text" and a comma and line break (none after the last)
            const qint64 share = bytes + utf8Size(spec.name) + 11;
            edits.append({spec.name, std::move(text), bytes, share});
        }
    }
    // Too large to be read back: the largest boxes stay out, so that the rest still comes back. Sizes
    // before escaping leave out too few at worst; the written size decides.
    std::stable_sort(edits.begin(), edits.end(), [](const Member& a, const Member& b) { return a.share > b.share; });
    qint64 expected = QJsonDocument(boxes).toJson(QJsonDocument::Indented).size();
    for (const Member& m : edits) expected += m.share;
    qsizetype out = 0;  // edits[0, out) stay out
    QByteArray bytes;
    for (;;) {
        for (; out < edits.size() && expected > kMaxBytes; ++out) expected -= edits[out].share;
        QJsonObject root = boxes;
        for (qsizetype i = out; i < edits.size(); ++i) root.insert(edits[i].name, edits[i].text);
        bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
        if (bytes.size() <= kMaxBytes || out == edits.size()) break;
        expected = kMaxBytes + 1;  // escapes made it larger: one more goes
    }
    if (bytes.size() > kMaxBytes) return false;
    if (leftOut)
        for (qsizetype i = 0; i < out; ++i) leftOut->append({edits[i].name, edits[i].bytes});
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace statefile
