// Runs a harness once over saved inputs: every file under the folders (or the files) given. The
// regression lane of the fuzzing harnesses, built with any compiler, with or without sanitizers.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so its address is null when the harness linked in defines no initializer; main tests for
// that before the call.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    QStringList inputs;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(arg).isDir()) {
            // Hidden files count as inputs too, and subfolders are walked.
            QDirIterator it(arg, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) inputs << it.next();
        } else if (QFileInfo(arg).isFile()) {
            inputs << arg;
        } else {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    // Directory iteration has no fixed order, so sorting the paths makes runs over the same inputs
    // go in the same order.
    std::sort(inputs.begin(), inputs.end());
    // Finding nothing is an error with exit code 2, so an empty folder can't pass for a successful
    // run.
    if (inputs.isEmpty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    QString slowest;
    // Starts below zero so that the first input is recorded even when it takes 0 ms.
    qint64 slowestMs = -1;
    for (const QString& path : inputs) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "replay: cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray b = f.readAll();
        // Printed before the call, so when an input brings the process down the last line names
        // it.
        std::fprintf(stderr, "replay: %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(b.size()));
        QElapsedTimer t;
        t.start();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
        if (t.elapsed() > slowestMs) {
            slowestMs = t.elapsed();
            slowest = path;
        }
    }
    std::printf("replay: %lld inputs, slowest %lld ms (%s)\n", static_cast<long long>(inputs.size()),
                static_cast<long long>(slowestMs), qPrintable(QFileInfo(slowest).fileName()));
    return 0;
}
