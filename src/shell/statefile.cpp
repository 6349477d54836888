#include "shell/statefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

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
}  // namespace

QString userConfigFolder() {
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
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
    if (file.size() > kMaxBytes) return refuse(QStringLiteral("文件超过16MB"));
    if (!file.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("无法读取"));
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) return refuse(QStringLiteral("文件超过16MB"));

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
            form.setText(spec->name, v.toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    for (const ControlSpec* spec : used)
        if (spec->kind == ControlKind::Radio && root.value(spec->name).toBool()) form.setChecked(spec->name, true);
    return Restored::Done;
}

bool save(const Form& form, const QString& path, const QStringList& skip) {
    if (path.isEmpty()) return false;
    QJsonObject root;
    for (const ControlSpec& spec : form.table()) {
        if (!persisted(spec.kind) || skip.contains(spec.name)) continue;
        if (isBox(spec.kind)) {
            root.insert(spec.name, form.checked(spec.name));
        } else {
            QString text = form.text(spec.name);
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            root.insert(spec.name, text);
        }
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    return file.commit();
}

}  // namespace statefile
