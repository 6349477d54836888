// The special-symbol cleaner of file names: on any text the cleaned name holds no control character
// and cleaning twice equals once; on a real folder, a file keeps a usable name (never empty, never a
// leading '.' it did not have), nothing is lost, and a second run changes nothing.
#include <QDir>

#include "fuzz_support.h"
#include "materials/symbols.h"
#include "shell/runlog.h"

namespace {
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct NullLog : LogSink {
    void append(const QString&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw = fuzz::bytes(data, size);
    const QString name = QString::fromUtf8(raw);
    const QString clean = symbols::stripSpecial(name);
    FUZZ_CHECK(symbols::stripSpecial(clean) == clean, "twice differs from once: %s -> %s", fuzz::shown(name).c_str(),
               fuzz::shown(clean).c_str());
    for (const QChar c : clean) FUZZ_CHECK(c.unicode() >= 0x20 && !(c.unicode() >= 0x7F && c.unicode() < 0xA0), "control kept");
    if (!name.contains(QLatin1Char('/'))) FUZZ_CHECK(!clean.contains(QLatin1Char('/')), "a '/' appeared");

    // Only what can be a file name on disk goes to the folder run.
    if (raw.isEmpty() || raw.size() > 255 || raw.contains('/') || raw.contains('\0') || raw == "." || raw == ".." ||
        name.toUtf8() != raw)
        return 0;
    static int round = 0;
    const QString folder = fuzz::scratchFolder() + QStringLiteral("/run") + QString::number(++round);
    QDir().mkpath(folder);
    {
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly)) return 0;  // a name this file system does not take
        f.write("x");
    }
    NullLog log;
    symbols::cleanFolder(folder, log);
    const QStringList after = entries(folder);
    FUZZ_CHECK(after.size() == 1, "%s: %lld files after cleaning", fuzz::shown(name).c_str(),
               static_cast<long long>(after.size()));
    const QString kept = after.value(0);
    FUZZ_CHECK(!kept.isEmpty(), "empty name");
    FUZZ_CHECK(!kept.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('.')), "%s became hidden: %s",
               fuzz::shown(name).c_str(), fuzz::shown(kept).c_str());
    FUZZ_CHECK(kept == name || kept == clean, "%s -> %s, neither the name nor its cleaned form", fuzz::shown(name).c_str(),
               fuzz::shown(kept).c_str());
    symbols::cleanFolder(folder, log);
    FUZZ_CHECK(entries(folder) == after, "a second run changed %s", fuzz::shown(kept).c_str());
    QDir(folder).removeRecursively();
    return 0;
}
