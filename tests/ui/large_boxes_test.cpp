// The windows opened over a state or settings file at its size limit: the window is usable while its
// large box fills, and nothing of the box's text is lost to a job, a save or the person typing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "app/main_controls.h"
#include "images/covers.h"
#include "lookups/lookups.h"
#include "quickwindow_fixture.h"
#include "shell/settings.h"
#include "shell/statefile.h"
#include "shell/windows.h"
#include "titles/title_library.h"
#include "ui/formbinding.h"
#include "ui/mainwindow.h"

namespace {
using fx::eventually;

// Lines of a title library taking about bytes of a state file, each line different, the last without
// a line break.
QString library(qint64 bytes) {
    QString out;
    for (qint64 i = 0, used = 0; used < bytes; ++i) {
        const QString line = QStringLiteral("经典老歌第%1首 «%2»\n").arg(i, 7, 10, QLatin1Char('0')).arg(i % 97);
        used += line.toUtf8().size() + 3;  // its line break is "\r\n" in the file
        out += line;
    }
    out += QStringLiteral("最后一行没有换行");
    return out;
}

void type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}
}  // namespace

class LargeBoxes : public QuickWindowFixture {
   protected:
    // A state file whose title library is text; its size.
    qint64 writeState(const QString& text) {
        const QString file = statefile::filePath(statefile::userConfigFolder(), app.runDir);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QJsonObject state;
        state.insert(titles::kLibraryBox, QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
        const QByteArray bytes = QJsonDocument(state).toJson();
        fx::writeFile(file, bytes);
        return bytes.size();
    }
    QString savedLibrary() {
        const QJsonObject saved =
            QJsonDocument::fromJson(fx::readFile(statefile::filePath(statefile::userConfigFolder(), app.runDir)))
                .object();
        return saved.value(titles::kLibraryBox).toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
};

// While the library fills its box (read-only until whole): a job reads all of it, the box of another
// page takes what is typed, and closing the window saves all of it; the next opening shows exactly
// the state's text and the box takes edits again.
TEST_F(LargeBoxes, AStateAtTheLimitOpensAtOnceAndNothingOfItIsLost) {
    const QString text = library(statefile::kMaxBytes - 64 * 1024);
    const qint64 bytes = writeState(text);
    ASSERT_LE(bytes, statefile::kMaxBytes);
    ASSERT_GT(bytes, statefile::kMaxBytes - 256 * 1024);

    std::atomic<qsizetype> seen{-1};
    QString seenText;
    JobRegistry jobs;
    jobs.add(JobSpec{.name = QStringLiteral("read"),
                     .window = QStringLiteral("quick"),
                     .button = lookups::kCheckProxyButton,
                     .startCaption = QStringLiteral("检测"),
                     .toggle = false,
                     .run = [&](JobContext& ctx) {
                         seenText = ctx.form.text(titles::kLibraryBox);
                         seen = seenText.size();
                     }});
    {
        auto w = open(jobs);
        auto* box = find<QPlainTextEdit>(*w, titles::kLibraryBox);
        ASSERT_EQ(w->form().text(titles::kLibraryBox), text);  // the Form holds all of it at once
        ASSERT_EQ(w->binding().filling(), QStringList{titles::kLibraryBox});
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->viewport()->cursor().shape(), Qt::BusyCursor);
        EXPECT_LT(box->document()->characterCount(), text.size());

        find<QPushButton>(*w, lookups::kCheckProxyButton)->click();
        auto* other = find<QLineEdit>(*w, windows::quickWindow::kUndoIdBox);
        other->setFocus();
        type(other, QStringLiteral("20260105"));
        EXPECT_EQ(w->form().text(windows::quickWindow::kUndoIdBox), QStringLiteral("20260105"));
        // Typed into the filling box: nothing lands in a half-shown text.
        type(box, QStringLiteral("丢"));
        ASSERT_TRUE(eventually([&] { return seen.load() >= 0; }));
        EXPECT_EQ(seenText, text);
        ASSERT_FALSE(w->binding().filling().isEmpty()) << "the box filled before the checks: make the text larger";
        w->close();  // saves
    }
    EXPECT_EQ(savedLibrary(), text);

    auto w = open(jobs);
    auto* box = find<QPlainTextEdit>(*w, titles::kLibraryBox);
    ASSERT_TRUE(eventually([&] { return w->binding().filling().isEmpty(); }, 120'000));
    EXPECT_EQ(box->toPlainText(), text);
    EXPECT_FALSE(box->isReadOnly());
    EXPECT_EQ(box->viewport()->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(find<QLineEdit>(*w, windows::quickWindow::kUndoIdBox)->text(), QStringLiteral("20260105"));
    // Filled, it is the person's box again: an edit reaches the Form, and there is nothing to undo
    // beyond it.
    box->moveCursor(QTextCursor::End);
    type(box, QStringLiteral("新"));
    EXPECT_EQ(w->form().text(titles::kLibraryBox), text + QStringLiteral("新"));
    box->undo();
    EXPECT_EQ(w->form().text(titles::kLibraryBox), text);
    EXPECT_FALSE(box->document()->isUndoAvailable());
    w->close();
}

// A value the Form gets while the box still fills with an older one (a job writing the library) is
// what the box ends up showing, whether large or small.
TEST_F(LargeBoxes, ANewValueDuringTheFillIsTheOneShown) {
    const QString text = library(6 * 1024 * 1024);
    for (const QString& value : QStringList{library(2 * 1024 * 1024) + QStringLiteral("新的"), QStringLiteral("只剩一行")}) {
        writeState(text);
        auto w = open();
        auto* box = find<QPlainTextEdit>(*w, titles::kLibraryBox);
        ASSERT_FALSE(w->binding().filling().isEmpty());
        std::thread([&] { w->form().setText(titles::kLibraryBox, value); }).join();
        ASSERT_TRUE(eventually([&] { return w->binding().filling().isEmpty(); }, 120'000));
        QApplication::processEvents();
        EXPECT_EQ(box->toPlainText(), value);
        EXPECT_FALSE(box->isReadOnly());
        w->close();
        EXPECT_EQ(savedLibrary(), value);
    }
}

// The main window over a settings file at its limit: the list of titles for covers is all in the Form
// before the window shows, a save while its box fills writes all of it, and the box ends with it.
TEST_F(LargeBoxes, TheMainWindowOverASettingsFileAtTheLimit) {
    const QString text = library(IniFile::kMaxBytes / 16 * 15);  // its line breaks take more room here
    IniFile ini;
    ini.setValue(settings::kEditSection, covers::kTitlesBox, settings::escapeEditText(text));
    ASSERT_TRUE(ini.save(app.defaultSettingsPath()));
    ASSERT_LE(QFileInfo(app.defaultSettingsPath()).size(), IniFile::kMaxBytes);
    ASSERT_GT(QFileInfo(app.defaultSettingsPath()).size(), IniFile::kMaxBytes - 512 * 1024);

    RunLog runLog;
    MainWindow w(app, runLog, std::make_unique<Form>(mainWindowControls()), jobRegistry());
    w.setSecretStore(std::make_unique<SecretStore>(std::make_unique<fx::FakeKeyring>()));
    w.ensureSettingsLoaded();
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.form().text(covers::kTitlesBox), text);
    auto* box = w.findChild<QPlainTextEdit*>(covers::kTitlesBox);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(w.binding().filling(), QStringList{covers::kTitlesBox});
    EXPECT_TRUE(box->isReadOnly());

    ASSERT_TRUE(w.saveSettings());
    IniFile saved;
    ASSERT_EQ(saved.read(app.defaultSettingsPath()), IniFile::Load::Ok);
    EXPECT_EQ(settings::unescapeEditText(saved.value(settings::kEditSection, covers::kTitlesBox)), text);
    EXPECT_FALSE(w.binding().filling().isEmpty());

    ASSERT_TRUE(eventually([&] { return w.binding().filling().isEmpty(); }, 120'000));
    EXPECT_EQ(box->toPlainText(), text);
    EXPECT_FALSE(box->isReadOnly());
}
