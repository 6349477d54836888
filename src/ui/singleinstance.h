#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

// One program per user and data root. The first start holds a lock file and listens on a local
// socket beside it, in the user's runtime folder; a second start asks it to show its window and
// ends. A lock whose process is gone (killed, crashed) is taken over, and the socket it left with it.
class SingleInstance : public QObject {
    Q_OBJECT
   public:
    enum class Claim {
        Running,     // this process is the program for its data root now
        HandedOver,  // another one runs and was asked to show its window
        NoAnswer,    // another one (holder()) has the data root but did not answer in time
        Unguarded,   // no private place for the lock (why()): this one runs without the guard
    };
    // Set for the programs this one starts, to its process id: a start that finds the lock held by
    // the program that started it (an update starting its new version) waits for that one to end.
    static constexpr const char* kStartedBy = "ZELVOR_STARTED_BY";

    // answerMs: how long a second start waits for an answer; endMs: how long it waits for a program
    // that is ending (or that started it) to let the data root go.
    explicit SingleInstance(int answerMs = 15000, int endMs = 30000, QObject* parent = nullptr);
    ~SingleInstance() override;  // releases
    // Lets the data root go: the socket is removed and the lock released, so the next start runs.
    void release();

    // Blocks until it is settled (at most about answerMs, or endMs as said above). UI thread, before
    // the windows open.
    Claim claim(const QString& dataRoot);
    qint64 holder() const { return holder_; }
    QString why() const { return why_; }

    // The program is ending: later starts wait for it to go instead of asking for its window.
    void setEnding() { ending_ = true; }

    // The socket and the lock file of a data root for this user: in $XDG_RUNTIME_DIR when it is a
    // private folder of the user's, else in a private folder zelvor-UID under the temporary folder;
    // named after a digest of the data root's full path. Empty (with why) when there is no such folder.
    static QString socketPath(const QString& dataRoot, QString* why = nullptr);

   Q_SIGNALS:
    // A second start asked for the window (on this object's thread).
    void raiseRequested();

   private:
    enum class Answer { None, Raised, Ending };
    Answer ask(const QString& socket, int waitMs);
    void listen(const QString& socket);
    void serve();

    const int answerMs_;
    const int endMs_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    qint64 holder_ = 0;
    QString why_;
    bool ending_ = false;
};
