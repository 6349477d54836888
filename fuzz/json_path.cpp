// JSON documents read from service answers and files, and the "//" member paths read from them.
// The first line is a key (a member or a "//" path), the rest the document.
#include <QRegularExpression>

#include "fuzz_support.h"
#include "textkit/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype eol = input.indexOf('\n');
    const QString key = QString::fromUtf8(eol < 0 ? QByteArray() : input.left(eol));
    const QString text = QString::fromUtf8(eol < 0 ? input : input.mid(eol + 1));

    textkit::JsonTable t;
    if (!t.loadJson(text)) {
        FUZZ_CHECK(t.keys().isEmpty(), "a refused document leaves the table empty");
        return 0;
    }
    t.getText(key);
    t.getInt(key);
    t.getBool(key);
    t.getTime(key);
    t.count(key);
    // What is written under a member or a well-formed path reads back, and the document loads again.
    t.setText(key, QStringLiteral("值"));
    static const QRegularExpression wellFormed(
        QStringLiteral("^//\\w+(\\[[1-9]\\d{0,2}\\])*(\\.\\w+(\\[[1-9]\\d{0,2}\\])*)*$"));
    if (!key.startsWith(QStringLiteral("//")) || key.startsWith(QStringLiteral("////")) || wellFormed.match(key).hasMatch())
        FUZZ_CHECK(t.getText(key) == QStringLiteral("值"), "key %s", fuzz::shown(key).c_str());
    textkit::JsonTable again;
    FUZZ_CHECK(again.loadJson(t.toJson()), "the table's own text loads");
    t.remove(key);
    return 0;
}
