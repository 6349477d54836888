// The update and component manifests (a JSON object from a server), the version it names, and the
// plain-name rule that keeps a file the server names inside the data root. The first line is this program's file name.
#include <QDir>

#include "components/componentdownload.h"
#include "components/manifest.h"
#include "components/update.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype eol = input.indexOf('\n');
    const QString program = QString::fromUtf8(eol < 0 ? input : input.left(eol));
    const QByteArray body = eol < 0 ? QByteArray() : input.mid(eol + 1);

    const QString channel = updateChannel(program);
    FUZZ_CHECK(channel.isEmpty() || channel.size() == 2, "channel %s", fuzz::shown(channel).c_str());

    // As the manifest fetch reads a body.
    const nlohmann::json doc = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return 0;
    manifest::manifestText(doc, QStringLiteral("url"));
    manifest::isHttpAddress(manifest::manifestText(doc, QStringLiteral("url")));
    const UpdateFile file = updateFileFor(channel, doc);

    // A version is at most 8 numbers; it is the same as itself, and its order against this one's is one way.
    const QList<int> offered = versionNumbers(manifest::manifestText(doc, QStringLiteral("版本")));
    FUZZ_CHECK(offered.size() <= 8, "%d version parts", int(offered.size()));
    for (const int part : offered) FUZZ_CHECK(part >= 0, "version part %d", part);
    const QList<int> running = versionNumbers(QStringLiteral("4.08"));
    FUZZ_CHECK(compareVersions(offered, offered) == 0, "a version differs from itself");
    FUZZ_CHECK((compareVersions(offered, running) > 0) == (compareVersions(running, offered) < 0), "order not one way");

    // A plain name is one file directly inside the folder, whatever the server sent.
    for (const QString& name : {file.name, QString::fromUtf8(body)}) {
        if (!isPlainFileName(name)) continue;
        const QString folder = QStringLiteral("/data/root");
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
        FUZZ_CHECK(path == folder + QLatin1Char('/') + name, "name %s leads to %s", fuzz::shown(name).c_str(),
                   fuzz::shown(path).c_str());
        FUZZ_CHECK(!name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
                       !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) && name.size() <= 128,
                   "name %s", fuzz::shown(name).c_str());
    }
    return 0;
}
