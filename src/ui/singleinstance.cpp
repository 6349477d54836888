#include "ui/singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr qint64 kLineBytes = 64;  // what a caller may say: one short word
constexpr int kCallerMs = 2000;    // a caller that says nothing in this time is dropped
constexpr qsizetype kSocketPathBytes = 100;  // sun_path holds 108 bytes on Linux

const QByteArray kRaise = QByteArrayLiteral("raise");
const QByteArray kRaised = QByteArrayLiteral("raised");
const QByteArray kEnding = QByteArrayLiteral("ending");

// A folder only this user can enter: owned by them, no access for others, not a link.
bool isPrivate(const QString& folder) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
#else
    return QFileInfo(folder).isDir();
#endif
}

QString privateFolder(QString* why) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivate(runtime)) return QDir::cleanPath(runtime);
#ifdef Q_OS_UNIX
    const QString folder = QDir::tempPath() + QStringLiteral("/zelvor-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
#else
    const QString folder = QDir::tempPath() + QStringLiteral("/zelvor");
    QDir().mkpath(folder);
#endif
    if (isPrivate(folder)) return folder;
    if (why) *why = QStringLiteral("临时目录中的 %1 不是本用户独有的目录").arg(QDir::toNativeSeparators(folder));
    return {};
}

// The full path of a folder that may not be there yet, links resolved as far as it exists: the same
// for a data root before and after the program has made it.
QString fullPath(const QString& folder) {
    QString rest;
    QString at = QDir::cleanPath(QDir(folder).absolutePath());
    for (;;) {
        const QString real = QFileInfo(at).canonicalFilePath();
        if (!real.isEmpty()) return QDir::cleanPath(real + rest);
        const QString parent = QFileInfo(at).path();
        if (parent == at) return QDir::cleanPath(folder);
        rest = QLatin1Char('/') + QFileInfo(at).fileName() + rest;
        at = parent;
    }
}

QByteArray readLine(QLocalSocket& s) {
    return s.readLine(kLineBytes).trimmed();
}
}  // namespace

SingleInstance::SingleInstance(int answerMs, int endMs, QObject* parent)
    : QObject(parent), answerMs_(answerMs), endMs_(endMs) {}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    if (server_) server_->close();  // removes the socket file
    if (lock_) lock_->unlock();
}

QString SingleInstance::socketPath(const QString& dataRoot, QString* why) {
    const QString folder = privateFolder(why);
    if (folder.isEmpty()) return {};
    const QByteArray digest = QCryptographicHash::hash(fullPath(dataRoot).toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString path = folder + QStringLiteral("/zelvor-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
    if (QFile::encodeName(path).size() > kSocketPathBytes) {
        if (why) *why = QStringLiteral("目录路径太长，无法放置本地套接字：") + QDir::toNativeSeparators(folder);
        return {};
    }
    return path;
}

SingleInstance::Claim SingleInstance::claim(const QString& dataRoot) {
    const QString socket = socketPath(dataRoot, &why_);
    if (socket.isEmpty()) return Claim::Unguarded;
    lock_ = std::make_unique<QLockFile>(socket.chopped(int(qstrlen(".socket"))) + QStringLiteral(".lock"));
    // Only a lock whose process is gone is stale, however old it is.
    lock_->setStaleLockTime(0);
    const qint64 startedBy = qEnvironmentVariable(kStartedBy).toLongLong();

    QElapsedTimer clock;
    clock.start();
    bool raised = false;
    bool awaitingEnd = false;  // the holder is ending, or started this one: its lock goes soon
    for (;;) {
        if (lock_->tryLock(0)) {
            listen(socket);
            qputenv(kStartedBy, QByteArray::number(QCoreApplication::applicationPid()));
            return Claim::Running;
        }
        if (lock_->error() == QLockFile::PermissionError || lock_->error() == QLockFile::UnknownError) {
            why_ = QStringLiteral("无法建立锁文件：") + QDir::toNativeSeparators(lock_->fileName());
            return Claim::Unguarded;
        }
        QString host, application;
        lock_->getLockInfo(&holder_, &host, &application);
        if (!raised && !awaitingEnd) {
            const Answer answer = ask(socket, std::max(answerMs_ - int(clock.elapsed()), 100));
            if (answer == Answer::Raised) {
                raised = true;
                if (startedBy == 0 || startedBy != holder_) return Claim::HandedOver;
            }
            if (answer != Answer::None) {
                awaitingEnd = true;
                clock.restart();
            }
        }
        // One that started this one and stays after all has its window in front now.
        if (awaitingEnd && clock.elapsed() > endMs_) return raised ? Claim::HandedOver : Claim::NoAnswer;
        if (!awaitingEnd && clock.elapsed() > answerMs_) return Claim::NoAnswer;
        QThread::msleep(50);
    }
}

SingleInstance::Answer SingleInstance::ask(const QString& socket, int waitMs) {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max(1, waitMs - int(clock.elapsed())); };
    QLocalSocket s;
    s.connectToServer(socket);
    // Not listening yet (it took the lock a moment ago): asked again on the next round.
    if (!s.waitForConnected(std::min(left(), 1000))) return Answer::None;
    s.write(kRaise + '\n');
    if (!s.waitForBytesWritten(left())) return Answer::None;
    while (!s.canReadLine()) {
        if (s.bytesAvailable() > kLineBytes || !s.waitForReadyRead(left())) return Answer::None;
    }
    const QByteArray said = readLine(s);
    if (said == kRaised) return Answer::Raised;
    if (said == kEnding) return Answer::Ending;
    return Answer::None;
}

void SingleInstance::listen(const QString& socket) {
    // What a run that was killed left behind: the lock was its, so the socket is too.
    QLocalServer::removeServer(socket);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket)) {
        why_ = QStringLiteral("无法监听本地套接字（%1）：").arg(server_->errorString()) + QDir::toNativeSeparators(socket);
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serve);
}

void SingleInstance::serve() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(kCallerMs, s, [s] { s->abort(); });
        const auto answer = [this, s] {
            if (!s->canReadLine()) {
                if (s->bytesAvailable() > kLineBytes) s->abort();
                return;
            }
            if (readLine(*s) == kRaise) {
                if (ending_) {
                    s->write(kEnding + '\n');
                } else {
                    Q_EMIT raiseRequested();
                    s->write(kRaised + '\n');
                }
            }
            s->disconnectFromServer();
        };
        connect(s, &QLocalSocket::readyRead, this, answer);
        // What came with the connection is there already.
        if (s->bytesAvailable() > 0) answer();
    }
}
