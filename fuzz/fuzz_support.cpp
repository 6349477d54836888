/*
 * Cuts fuzzer input into fields, keeps a scratch folder for harnesses that read files, and makes
 * text printable for messages. The folder is made on first use and shared by all later writes. A
 * folder or file that cannot be made aborts the process, so no harness goes on without it.
 */
#include "fuzz_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace fuzz {

QList<QByteArray> parts(const uint8_t* data, size_t size, int n) {
    // Input with more than n parts keeps them all; n is only a minimum.
    QList<QByteArray> out = bytes(data, size).split('\n');
    while (out.size() < n) out << QByteArray();
    return out;
}

QString scratchFolder() {
    static const std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid()) {
        std::fprintf(stderr, "fuzz: cannot make a scratch folder\n");
        std::abort();
    }
    return dir->path();
}

QString writeScratch(const QString& name, const QByteArray& bytes) {
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

std::string shown(const QString& text) {
    std::string s;
    char buf[16];
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += char(c);
        } else {
            std::snprintf(buf, sizeof buf, c < 0x100 ? "\\x%02x" : "\\u%04x", unsigned(c));
            s += buf;
        }
    }
    return s;
}

}  // namespace fuzz
