#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every harness shares. A harness defines LLVMFuzzerTestOneInput; built with libFuzzer it is a
// fuzzing campaign, built with replay_main.cpp it runs saved inputs once (the regression test).

// A broken property ends the run as a crash, so libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(cond, ...)                                               \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "property failed: %s\n  ", #cond);         \
            std::fprintf(stderr, __VA_ARGS__);                              \
            std::fputc('\n', stderr);                                       \
            std::abort();                                                   \
        }                                                                   \
    } while (0)

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input cut at each '\n' into at least n parts (missing ones empty).
QList<QByteArray> parts(const uint8_t* data, size_t size, int n);

// A folder of this process for harnesses that read files; removed when the process ends.
QString scratchFolder();
// Writes the bytes to scratchFolder()/name (replacing what was there); returns the path.
QString writeScratch(const QString& name, const QByteArray& bytes);

// For messages: the text with everything but printable ASCII as \x.. / \u....
std::string shown(const QString& text);

}  // namespace fuzz
