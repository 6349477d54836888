#include "shell/statefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

#include "shell/form.h"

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

Restored restore(Form& form, const QString& path, const QStringList& skip, QString* reason) {
    const auto refuse = [reason](const QString& why) {
        if (reason) *reason = why;
        return Restored::Refused;
    };
    QFile file(path);
    if (!file.exists()) return Restored::Missing;
    const QString tooLarge = QStringLiteral("文件超过%1MB").arg(kMaxBytes / (1024 * 1024));
    if (file.size() > kMaxBytes) return refuse(tooLarge);
    if (!file.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("无法读取"));
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) return refuse(tooLarge);

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return refuse(QStringLiteral("不是有效的JSON"));
    const QJsonObject root = doc.object();

    QList<const ControlSpec*> used;
    for (const ControlSpec& spec : form.table()) {
        if (!persisted(spec.kind) || skip.contains(spec.name) || !root.contains(spec.name)) continue;
        const QJsonValue v = root.value(spec.name);
        if (isBox(spec.kind) ? !v.isBool() : !v.isString())
            return refuse(QStringLiteral("“%1”的类型不对").arg(spec.name));
        used << &spec;
    }

    // Radios last and only those saved checked: checking one clears its group, so each group keeps one.
    for (const ControlSpec* spec : used) {
        const QJsonValue v = root.value(spec->name);
        if (spec->kind == ControlKind::Check) form.setChecked(spec->name, v.toBool());
        if (spec->kind == ControlKind::Edit || spec->kind == ControlKind::MultiEdit)
            form.setText(spec->name, withoutCr(v.toString()));
    }
    for (const ControlSpec* spec : used)
        if (spec->kind == ControlKind::Radio && root.value(spec->name).toBool()) form.setChecked(spec->name, true);
    return Restored::Done;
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
