// The quick tools window's state file: any bytes as the file, restored into the window's controls.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/quick_controls.h"
#include "fuzz_support.h"
#include "shell/form.h"
#include "shell/statefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Form form(quickWindowControls());
    const QByteArray raw = fuzz::bytes(data, size);
    // The direct reader of the file's own shape says what QJsonDocument says, or leaves the bytes to it.
    QHash<QString, statefile::Plain> plain;
    if (statefile::readPlain(raw, &plain)) {
        QJsonParseError error{};
        const QJsonObject root = QJsonDocument::fromJson(raw, &error).object();
        FUZZ_CHECK(error.error == QJsonParseError::NoError, "the direct reader took what is not JSON");
        FUZZ_CHECK(root.size() == plain.size(), "%lld members read directly, %lld by QJsonDocument",
                   qlonglong(plain.size()), qlonglong(root.size()));
        for (auto it = root.begin(); it != root.end(); ++it) {
            const statefile::Plain p = plain.value(it.key());
            FUZZ_CHECK(plain.contains(it.key()) && p.isText == it.value().isString(), "member %s", qPrintable(it.key()));
            FUZZ_CHECK(p.isText ? p.text == it.value().toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                : p.on == it.value().toBool(),
                       "member %s read otherwise", qPrintable(it.key()));
        }
    }
    const QString path = fuzz::writeScratch(QStringLiteral("morvane_bianjie.ini"), raw);
    QString reason;
    const statefile::Restored r = statefile::restore(form, path, {}, &reason);
    FUZZ_CHECK(r != statefile::Restored::Refused || !reason.isEmpty(), "a refused file says why");
    // What was restored is saved and restored again.
    if (r == statefile::Restored::Done) {
        const QString saved = fuzz::scratchFolder() + QStringLiteral("/saved.ini");
        FUZZ_CHECK(statefile::save(form, saved, {}), "the restored state can be saved");
        FUZZ_CHECK(statefile::restore(form, saved, {}, &reason) == statefile::Restored::Done, "saved state refused: %s",
                   qPrintable(reason));
    }
    return 0;
}
