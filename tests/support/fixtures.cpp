/*
 * Gives the tests files, small pictures, child processes, bounded waiting and environment
 * variables. The file helpers report no error: a failed write or read shows up later as missing or
 * empty content. Changes to the environment act on the test process itself, and run() copies that
 * environment into the child before adding its extras, so a variable cleared here is gone there
 * too.
 */
#include "support/fixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <thread>

#include "shell/serviceconfig.h"

namespace fx {
QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

QByteArray pictureBytes(const char* format, Qt::GlobalColor color, int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

QByteArray jpegClaimingSize(QByteArray jpeg, int width, int height) {
    // Walks the segments after the two-byte start marker. A length field counts itself but not its
    // marker, so the step is 2 + length: bytes 00 10 move i on by 18.
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        const uchar marker = uchar(jpeg[i + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) {  // baseline, extended or progressive frame
            // Height comes before width, each with the high byte first: 300 is stored as 01 2C.
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xff);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xff);
            return jpeg;
        }
        i += 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
    }
    return {};
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

QStringList tree(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(dir);
    while (it.hasNext()) out << base.relativeFilePath(it.next());
    out.sort();
    return out;
}

QString toolPath(const QString& name) {
    return QStringLiteral(ZELVOR_TOOLS_DIR) + QLatin1Char('/') + name;
}

QByteArray run(const QString& program, const QStringList& args, int* exitCode, const QStringList& extraEnv,
               int timeoutMs) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv) {
        // Splits at the first =, so A=b=c sets A to b=c.
        const int eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

bool eventually(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last poll counts a condition that came true during the final sleep.
    return cond();
}

void clearServiceEnv() {
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith(QLatin1String("ZELVOR_"))) qunsetenv(name.toLocal8Bit().constData());
}

EnvVar::EnvVar(const char* name, const QString& value) : name_(name) {
    // An empty before_ means the variable was not set, which differs from set to nothing: the
    // destructor unsets the first and puts back the second.
    if (qEnvironmentVariableIsSet(name)) before_ = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}

EnvVar::~EnvVar() {
    if (before_)
        qputenv(name_.constData(), *before_);
    else
        qunsetenv(name_.constData());
}
}  // namespace fx
