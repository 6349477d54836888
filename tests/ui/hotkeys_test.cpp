// What the quick tools window asks of a real X desktop (Xvfb started here): system-wide hotkeys pressed
// with xdotool, the X clipboard read back with xclip, and folders shown with xdg-open.
#include "platform/hotkeys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <cstdio>

#include "images/imagesets.h"
#include "materials/quick_copy.h"
#include "ui/quickwindow_fixture.h"

namespace {
using fx::eventually;

const QString kStatus = quickcopy::kStatus;
const QString kAllRegistered = QStringLiteral(
    "注册快捷键Alt + F1 成功\n注册快捷键Alt + F2 成功\n注册快捷键Alt + F3 成功\n"
    "如果注册快捷键失败，可以点击上面按钮选择视频");

// A second X client, as another program that holds a key.
class OtherClient {
   public:
    OtherClient() {
        c_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c_); }
    // Grabs Alt + the key of keysym (plain Alt only); true when the server granted it.
    bool grabAlt(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t code = 0;
        for (int i = 0; i < count * map->keysyms_per_keycode && !code; ++i)
            if (syms[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        std::free(map);
        xcb_generic_error_t* e = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 1, root_, XCB_MOD_MASK_1, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(e);
        return code != 0 && e == nullptr;
    }

   private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};
constexpr xcb_keysym_t kF1 = 0xffbe;
constexpr xcb_keysym_t kF3 = 0xffc0;

class HotkeyTest : public QuickWindowFixture {
   protected:
    static void clickRegister(QuickWindow& w) { w.findChild<QPushButton*>(quickcopy::kRegisterHotkeysButton)->click(); }
    static void press(const char* keys) {
        int code = -1;
        fx::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)}, &code);
        ASSERT_EQ(code, 0) << "xdotool key " << keys;
    }
    // The X clipboard as another program reads it. The window owns the selection and must answer
    // while xclip asks, so events are processed during the read.
    static QString clipboard() {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        if (!eventually([&] { return xclip.state() == QProcess::NotRunning; }, 10000)) {
            xclip.kill();
            xclip.waitForFinished();
        }
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }
    static bool clipboardHolds(const QString& text) {
        QString last;
        const bool ok = eventually([&] { return (last = clipboard()) == text; }, 10000);
        if (!ok)
            ADD_FAILURE() << "clipboard holds '" << last.toStdString() << "', expected '" << text.toStdString() << "'";
        return ok;
    }
};
}  // namespace

TEST_F(HotkeyTest, AltF1CopiesTheVideoAndAltF2ItsCoverAlsoAfterASecondRegistration) {
    const QString folder = tmp.path() + QStringLiteral("/素材");
    fx::writeFile(folder + QStringLiteral("/10.mp4"));
    fx::writeFile(folder + QStringLiteral("/2.mp4"));
    fx::writeFile(folder + QStringLiteral("/2-封面.jpg"));
    auto w = open();
    w->form().setText(quickcopy::kFolderBox, folder);

    clickRegister(*w);
    EXPECT_EQ(w->form().text(kStatus), kAllRegistered);
    press("alt+F1");
    EXPECT_TRUE(clipboardHolds(folder + QStringLiteral("/2.mp4")));
    EXPECT_EQ(w->form().text(kStatus), QStringLiteral("复制视频路径：") + folder + QStringLiteral("/2.mp4"));
    press("alt+F2");
    EXPECT_TRUE(clipboardHolds(folder + QStringLiteral("/2-封面.jpg")));

    // Pressing the button again releases the keys first, so every key registers again and works.
    clickRegister(*w);
    EXPECT_EQ(w->form().text(kStatus), kAllRegistered);
    press("alt+F1");
    EXPECT_TRUE(clipboardHolds(folder + QStringLiteral("/10.mp4")));
    // With NumLock on the key still counts; the round has run out, so the folder is read again.
    press("Num_Lock");
    press("alt+F1");
    press("Num_Lock");
    EXPECT_TRUE(clipboardHolds(folder + QStringLiteral("/2.mp4")));
}

// Holding the keys past the keyboard's auto-repeat hands out one video, not one per repeat.
TEST_F(HotkeyTest, AHeldKeyActsOnce) {
    const QString folder = tmp.path() + QStringLiteral("/素材");
    for (int i = 1; i <= 50; ++i) fx::writeFile(folder + QStringLiteral("/%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
    auto w = open();
    w->form().setText(quickcopy::kFolderBox, folder);
    clickRegister(*w);
    ASSERT_EQ(w->form().text(kStatus), kAllRegistered);

    int code = -1;
    fx::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("alt+F1")}, &code);
    ASSERT_EQ(code, 0);
    eventually([] { return false; }, 1500);  // well past the repeat delay, with events handled
    fx::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("alt+F1")}, &code);
    EXPECT_TRUE(clipboardHolds(folder + QStringLiteral("/01.mp4")));
    press("alt+F1");
    EXPECT_TRUE(clipboardHolds(folder + QStringLiteral("/02.mp4")));
}

TEST_F(HotkeyTest, WithoutAnXDisplayEveryKeyFails) {
    fx::EnvVar noDisplay("DISPLAY", QString());
    auto keys = platform::createGlobalHotkeys();
    Form form(quickWindowControls());
    registerCopyHotkeys(form, *keys);
    EXPECT_EQ(form.text(kStatus),
              QStringLiteral("注册快捷键Alt + F1 失败\n注册快捷键Alt + F2 失败\n注册快捷键Alt + F3 失败\n"
                             "如果注册快捷键失败，可以点击上面按钮选择视频"));
    EXPECT_EQ(form.tag(quickcopy::kCopyVideoButton), QStringLiteral("0"));
}

TEST_F(HotkeyTest, AKeyHeldByAnotherProgramFailsAndClosingTheWindowReleasesTheRest) {
    {
        OtherClient other;
        ASSERT_TRUE(other.grabAlt(kF3));
        auto w = open();
        clickRegister(*w);
        EXPECT_EQ(w->form().text(kStatus),
                  QStringLiteral("注册快捷键Alt + F1 成功\n注册快捷键Alt + F2 成功\n注册快捷键Alt + F3 失败\n"
                                 "如果注册快捷键失败，可以点击上面按钮选择视频"));
        // Another window of this program keeps the keys it holds: F1 is not free.
        OtherClient third;
        EXPECT_FALSE(third.grabAlt(kF1));
        w->close();
        EXPECT_TRUE(third.grabAlt(kF1));
    }
    // The other program has ended: every key is free again.
    auto w = open();
    clickRegister(*w);
    EXPECT_EQ(w->form().text(kStatus), kAllRegistered);
}

// 打开保存目录 runs xdg-open from PATH (here a script of the test's) and says in the log when it fails:
// its exit status and last words, or that there is none at all. A success says nothing.
TEST_F(HotkeyTest, AFileManagerThatFailsIsSaidInTheLog) {
    struct Case {
        const char* what;
        const char* script;  // the xdg-open on PATH; null: none there
        QString says;        // the log line's reason; empty: no line
    } cases[] = {
        {"exits 4", "echo 'gio: file:///x: no application is registered' >&2\nexit 4\n",
         "无法打开目录（xdg-open 退出码 4，打开失败：gio: file:///x: no application is registered）："},
        {"exits 3 silently", "exit 3\n", "无法打开目录（xdg-open 退出码 3，找不到所需的程序）："},
        {"killed", "kill -9 $$\n", "无法打开目录（xdg-open 异常结束）："},
        {"opens the folder", "exit 0\n", {}},
        {"none on PATH", nullptr, "无法打开目录（没有文件管理器响应）："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir bin;
        const QString asked = bin.filePath(QStringLiteral("asked.txt"));
        if (c.script) {
            const QString script = bin.filePath(QStringLiteral("xdg-open"));
            fx::writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(asked) + "'\n" + c.script);
            QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        fx::EnvVar path("PATH", bin.filePath(QStringLiteral("bin-less")) + QLatin1Char(':') + bin.path());
        auto w = open();
        // The window brings back the log of its last opening; only what this click adds counts.
        const qsizetype before = log->boxText().size();
        const auto added = [&] { return log->boxText().mid(before); };
        w->findChild<QPushButton*>(imagesets::kOpenFolderButton)->click();
        const QString folder = app.outputBase() + QStringLiteral("/下载");
        if (c.script) {
            ASSERT_TRUE(eventually([&] { return fx::readFile(asked) == QFile::encodeName(folder); }, 10000))
                << fx::readFile(asked).toStdString();
        }
        const QString line = c.says + QDir::toNativeSeparators(folder);
        if (c.says.isEmpty()) {
            eventually([] { return false; }, 300);  // its end handled
            EXPECT_FALSE(added().contains(QStringLiteral("无法打开目录"))) << added().toStdString();
        } else {
            EXPECT_TRUE(eventually([&] { return added().contains(line); }, 10000)) << added().toStdString();
            EXPECT_EQ(added().count(QStringLiteral("无法打开目录")), 1) << added().toStdString();
        }
        w->close();
    }
}

namespace {
// Xvfb on a display number it picks itself (written to a pipe); ended with this process.
pid_t startXvfb(QString* display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    QByteArray number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (pid > 0 && number.isEmpty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    *display = QLatin1Char(':') + QString::fromLatin1(number);
    return pid;
}
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (const char* tool : {"Xvfb", "xdotool", "xclip"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "test_ui_hotkeys: %s is missing; install xvfb, xdotool and xclip (scripts/setup)\n",
                         tool);
            return 1;
        }
    QString display;
    const pid_t xvfb = startXvfb(&display);
    if (xvfb <= 0) {
        std::fprintf(stderr, "test_ui_hotkeys: Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.toLatin1());
    // The X clipboard, so xclip sees what the window copies.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return result;
}
