#include "shell/runlog.h"

#include <QDateTime>
#include <QFileInfo>

BoxLog::BoxLog(int limit, QString timeFormat, QString separator, QString initialText, QObject* parent)
    : QObject(parent),
      limit_(limit),
      timeFormat_(std::move(timeFormat)),
      separator_(std::move(separator)),
      box_(std::move(initialText)) {}

void BoxLog::append(const QString& text) {
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        const QString line = QDateTime::currentDateTime().toString(timeFormat_) + separator_ + text;
        const QString withBreak = line + QStringLiteral("\r\n");
        if (++counter_ > limit_) {
            counter_ = 0;
            box_ = withBreak;
            pending_.cleared = true;
            pending_.text = withBreak;
        } else {
            box_ += withBreak;
            pending_.text += withBreak;
        }
        writeEntry(text);
        for (const Listener& l : listeners_) l(line);
        if (!signalled_) {
            signalled_ = true;
            signal = true;
        }
    }
    if (signal) Q_EMIT pendingAvailable();
}

void BoxLog::restoreText(const QString& text) {
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        box_ = text;
        counter_ = qMin(limit_, int(text.count(QStringLiteral("\r\n"))));
        pending_.cleared = true;
        pending_.text = box_;
        signal = !signalled_;
        signalled_ = true;
    }
    if (signal) Q_EMIT pendingAvailable();
}

QString BoxLog::boxText() const {
    std::lock_guard lock(mutex_);
    return box_;
}

int BoxLog::counter() const {
    std::lock_guard lock(mutex_);
    return counter_;
}

BoxLog::Pending BoxLog::takePending() {
    std::lock_guard lock(mutex_);
    Pending p = std::move(pending_);
    pending_ = Pending{};
    signalled_ = false;
    return p;
}

void BoxLog::addListener(Listener l) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(l));
}

RunLog::RunLog(QObject* parent)
    : BoxLog(kLimit, QStringLiteral("HH:mm:ss"), QStringLiteral(" "), QStringLiteral("运行日志"), parent) {}

RunLog::~RunLog() { closeFile(); }

bool RunLog::attachFile(const QString& path) {
    std::lock_guard lock(fileMutex_);
    if (file_.isOpen()) file_.close();
    file_.setFileName(path);
    return file_.open(QIODevice::WriteOnly | QIODevice::Append);
}

void RunLog::closeFile() {
    std::lock_guard lock(fileMutex_);
    if (file_.isOpen()) file_.close();
}

void RunLog::writeFileOnly(const QString& text) { writeEntry(text); }

void RunLog::writeEntry(const QString& text) {
    std::lock_guard lock(fileMutex_);
    if (!file_.isOpen()) return;
    if (file_.size() > rollSize_) {
        const QString name = file_.fileName();
        file_.close();
        QFile::remove(name + QStringLiteral(".1"));
        QFile::rename(name, name + QStringLiteral(".1"));
        file_.setFileName(name);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    }
    const QString entry = QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                          QStringLiteral("] [信息] ") + text + QLatin1Char('\n');
    file_.write(entry.toUtf8());
    file_.flush();
}

QuickLog::QuickLog(QObject* parent)
    : BoxLog(kLimit, QStringLiteral("HH:mm:ss"), QStringLiteral(" :"), QString(), parent) {}
