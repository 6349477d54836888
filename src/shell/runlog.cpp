/*
 * Formats log entries and keeps them in a text box, a file and any listeners. append() does all of
 * this under one lock, gathers the box changes in pending_ and signals once; the receiver then
 * fetches the batch with takePending(), which arms the signal again. RunLog overrides writeEntry()
 * to add the file, which has its own mutex because writeFileOnly() bypasses the box lock.
 */
#include "shell/runlog.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

namespace {
bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}
}  // namespace

// A backslash already in the text is left as it is, so the result is for reading and cannot be
// reliably turned back.
QString escapeControls(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!isControl(c)) {
            out += ch;
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c <= 0xff) {
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QStringList logTextLines(const QString& text) {
    QString plain = text;
    // CR LF is reduced first, so that its CR is not written out as \r; a lone CR is still escaped.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (plain.endsWith(QLatin1Char('\n'))) plain.chop(1);
    QStringList lines = plain.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        lines[i] = escapeControls(lines[i]);
        // "a\r\n\r\nb\n" becomes "a", an empty line and an indented "b"; restoreText() relies on
        // this indent to tell entries apart.
        if (i > 0 && !lines[i].isEmpty()) lines[i].prepend(kContinuation);
    }
    return lines;
}

BoxLog::BoxLog(int limit, QString timeFormat, QString separator, QString initialText, QObject* parent)
    : QObject(parent),
      limit_(limit),
      timeFormat_(std::move(timeFormat)),
      separator_(std::move(separator)),
      box_(std::move(initialText)) {}

void BoxLog::append(const QString& raw) {
    const QStringList lines = logTextLines(raw);
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        const QString stamp = QDateTime::currentDateTime().toString(timeFormat_) + separator_;
        const QString line = stamp + escapeControls(raw);
        const QString withBreak = stamp + lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        // Entries are counted, not lines. In a fresh RunLog the 801st entry empties the box and
        // stands there alone.
        if (++counter_ > limit_) {
            counter_ = 0;
            box_ = withBreak;
            pending_.cleared = true;
            // Pending text not yet fetched is replaced too, since it belonged to the emptied box.
            pending_.text = withBreak;
        } else {
            // A caption or restored text without a final break: the line still starts on its own line.
            const bool open = !box_.isEmpty() && !box_.endsWith(QLatin1Char('\n'));
            const QString added = open ? QStringLiteral("\r\n") + withBreak : withBreak;
            box_ += added;
            pending_.text += added;
        }
        writeEntry(lines);
        // Listeners run with mutex_ held, so one that calls back into this log would deadlock.
        for (const Listener& l : listeners_) l(line);
        if (!signalled_) {
            signalled_ = true;
            signal = true;
        }
    }
    // Emitted after unlocking, because a directly connected slot may call takePending(), which
    // needs the lock.
    if (signal) Q_EMIT pendingAvailable();
}

void BoxLog::restoreText(const QString& text) {
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        box_ = text;
        // An entry's further lines begin with kContinuation (or are empty).
        int entries = 0;
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            if (!line.isEmpty() && !line.startsWith(kContinuation)) ++entries;
        // Capped at the limit, so after restoring a longer text the very next append empties the
        // box.
        counter_ = qMin(limit_, entries);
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
    // A move leaves the cleared flag as it was, so pending_ is reset explicitly; otherwise the
    // next batch would replace the box again.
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

RunLog::~RunLog() {
    closeFile();
}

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

void RunLog::writeFileOnly(const QString& text) {
    writeEntry(logTextLines(text));
}

void RunLog::writeEntry(const QStringList& lines) {
    std::lock_guard lock(fileMutex_);
    if (!file_.isOpen()) return;
    // The size is checked before writing, so a file can pass the limit by its last entry.
    if (file_.size() > rollSize_) {
        const QString name = file_.fileName();
        file_.close();
        // QFile::rename does not overwrite, so the previous .1 file must go first; only one older
        // file is kept.
        QFile::remove(name + QStringLiteral(".1"));
        QFile::rename(name, name + QStringLiteral(".1"));
        file_.setFileName(name);
        // If reopening fails the file stays closed, and later entries go to the box and listeners
        // only.
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    }
    const QString entry = QLatin1Char('[') +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                          QStringLiteral("] [信息] ") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    file_.write(entry.toUtf8());
    // Flushed after each entry, so that lines already logged do not sit in QFile's buffer if the
    // process dies.
    file_.flush();
}

// The separator has no space after the colon, so a line reads "12:34:56 :text".
QuickLog::QuickLog(QObject* parent)
    : BoxLog(kLimit, QStringLiteral("HH:mm:ss"), QStringLiteral(" :"), QString(), parent) {}
