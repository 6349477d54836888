#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

// The text with every control character written out (\n, \r, \t, \x1b, \x7f, \x85, \u2028), so
// that outside text (answers, file names) can neither break a log line nor drive a terminal.
QString escapeControls(const QString& text);
// The lines of a log text as the box and the daily file show them: split at CR LF and LF (line
// breaks at the end dropped), each line's other control characters written out; the lines after
// the first begin with kContinuation, so that no text can pass for an entry of its own.
QStringList logTextLines(const QString& text);
inline const QString kContinuation = QStringLiteral("    ");

// Where a job's progress lines go.
class LogSink {
   public:
    virtual ~LogSink() = default;
    virtual void append(const QString& text) = 0;
};

// A time-stamped log box with a line limit, callable from any thread. Each append is one
// indivisible step (counter, emptying, box text, file entry, listeners), so lines never interleave.
// The widget does not get one signal per line: it takes the pending changes in batches
// (takePending), which keeps the window responsive under bursts of thousands of lines.
class BoxLog : public QObject, public LogSink {
    Q_OBJECT
   public:
    struct Pending {
        bool cleared = false;  // the box was emptied; text replaces it
        QString text;          // text to append (or the whole box when cleared)
    };
    using Listener = std::function<void(const QString& line)>;  // the whole line, with time stamp

    BoxLog(int limit, QString timeFormat, QString separator, QString initialText, QObject* parent = nullptr);

    // One entry, counted as one line: the box and the file show a text's line breaks as lines
    // (logTextLines), listeners get it as one line with every control character written out
    // (escapeControls), as zelvor-cli prints it.
    void append(const QString& text) override;
    // Replaces the box with text kept from an earlier run; its entries count towards the limit.
    void restoreText(const QString& text);

    QString boxText() const;
    int counter() const;
    Pending takePending();
    void addListener(Listener l);

   Q_SIGNALS:
    // Emitted once when changes become pending after the last takePending().
    void pendingAvailable();

   protected:
    // One entry for the daily file; lines as logTextLines gives them.
    virtual void writeEntry(const QStringList&) {}

   private:
    const int limit_;
    const QString timeFormat_;
    const QString separator_;
    mutable std::mutex mutex_;
    int counter_ = 0;
    QString box_;
    Pending pending_;
    bool signalled_ = false;
    std::vector<Listener> listeners_;
};

// The main run log: 800 lines in the box, every line also written to the daily log file.
class RunLog : public BoxLog {
    Q_OBJECT
   public:
    static constexpr int kLimit = 800;
    // The log box this log feeds; never persisted with the window's values.
    static inline const QString kBoxName = QStringLiteral("编辑框_运行日志");
    explicit RunLog(QObject* parent = nullptr);
    ~RunLog() override;

    // Attaches (appending) the daily log file; false when it cannot be opened, the box still works.
    bool attachFile(const QString& path);
    void writeFileOnly(const QString& text);  // the header entry
    void closeFile();
    // A file larger than this is rolled over to <name>.1 before the next entry.
    void setRollSize(qint64 bytes) { rollSize_ = bytes; }

   protected:
    void writeEntry(const QStringList& lines) override;

   private:
    std::mutex fileMutex_;
    QFile file_;
    qint64 rollSize_ = 16 * 1024 * 1024;
};

// The quick tools log: 500 lines, no file. Its counter lives with the process, not the window.
class QuickLog : public BoxLog {
    Q_OBJECT
   public:
    static constexpr int kLimit = 500;
    static inline const QString kBoxName = QStringLiteral("编辑框_运行日志_便捷工具");
    explicit QuickLog(QObject* parent = nullptr);
};
