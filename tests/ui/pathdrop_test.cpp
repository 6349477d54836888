// Paths by drop and by picker: what a drag of files or folders puts into a box, which drags are
// refused, and the folder a picker opens in.
#include "ui/pathdrop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <memory>

#include "materials/name_tools.h"
#include "materials/sorting.h"
#include "shell/control_rows.h"
#include "support/fixtures.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/pagebuilder.h"
#include "ui/quickwindow_fixture.h"
#include "video/video_tools.h"

namespace {
// A drag of these addresses (urls) or of this text, as a file manager or a browser starts it.
std::unique_ptr<QMimeData> drag(const QStringList& urls, const QString& text = {}) {
    auto data = std::make_unique<QMimeData>();
    if (!urls.isEmpty()) {
        QList<QUrl> list;
        for (const QString& u : urls) list << QUrl(u);
        data->setUrls(list);
    }
    if (!text.isEmpty()) data->setText(text);
    return data;
}

QString url(const QString& path) {
    return QUrl::fromLocalFile(path).toString();
}

// The widget a drag reaches: a multi-line box gets it on its viewport.
QWidget* dropTarget(QWidget* box) {
    if (auto* text = qobject_cast<QPlainTextEdit*>(box)) return text->viewport();
    return box;
}

// Drags data over box and drops it there, as the pointer would; false when the box refused it.
bool dropOn(QWidget* box, const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    QWidget* target = dropTarget(box);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_NE(drop.dropAction(), Qt::MoveAction);  // the source must never delete what it dragged
    return drop.isAccepted();
}

QString text(QWidget* box) {
    if (auto* line = qobject_cast<QLineEdit*>(box)) return line->text();
    return qobject_cast<QPlainTextEdit*>(box)->toPlainText();
}
}  // namespace

TEST(DroppedPaths, LocalAddressesArePathsAndOthersAreRefused) {
    const struct {
        QStringList urls;
        QString text;
        QStringList paths;
        bool refused;
    } cases[] = {
        {{QStringLiteral("file:///srv/视频/a.mp4")}, {}, {QStringLiteral("/srv/视频/a.mp4")}, false},
        {{QStringLiteral("file:///srv/a"), QStringLiteral("file:///srv/b/")}, {},
         {QStringLiteral("/srv/a"), QStringLiteral("/srv/b")}, false},
        {{QStringLiteral("file:///srv/%E7%B4%A0%E6%9D%90%20a")}, {}, {QStringLiteral("/srv/素材 a")}, false},
        {{QStringLiteral("file://localhost/srv/a")}, {}, {QStringLiteral("/srv/a")}, false},
        {{QStringLiteral("https://example.com/a.mp4")}, {}, {}, true},
        {{QStringLiteral("file:///srv/a"), QStringLiteral("smb://nas/share/b")}, {}, {}, true},
        {{QStringLiteral("file://nas.example/share/a")}, {}, {}, true},
        // A text of addresses, one a line, as a browser or a terminal drags them.
        {{}, QStringLiteral("file:///srv/a\r\nfile:///srv/b\n"), {QStringLiteral("/srv/a"), QStringLiteral("/srv/b")}, false},
        {{}, QStringLiteral("http://example.com/a"), {}, true},
        // Plain words, and a path typed the Windows way, are text for the box to take as it would.
        {{}, QStringLiteral("汽车评测"), {}, false},
        {{}, QStringLiteral("C:\\素材"), {}, false},
        {{}, QStringLiteral("file:///srv/a\n汽车评测"), {}, false},
    };
    for (const auto& c : cases) {
        bool refused = false;
        const auto data = drag(c.urls, c.text);
        EXPECT_EQ(ui::droppedPaths(*data, &refused), c.paths) << c.urls.join(' ').toStdString() << c.text.toStdString();
        EXPECT_EQ(refused, c.refused) << c.urls.join(' ').toStdString() << c.text.toStdString();
    }
}

class PathBoxTest : public QuickWindowFixture {
   protected:
    QString folder(const QString& name) {
        const QString path = tmp.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
};

// The boxes a picker fills (and the split tool's two, which have none) take a dropped folder; a file
// gives its folder; an address of elsewhere leaves the box as it is.
TEST_F(PathBoxTest, AFolderBoxTakesADroppedFolderOrTheFolderOfAFile) {
    const QString videos = folder(QStringLiteral("素材 视频"));
    const QString file = fx::writeFile(videos + QStringLiteral("/汽车评测.mp4"), "x");
    const QString other = folder(QStringLiteral("其他"));
    auto w = open();
    const QString boxes[] = {nametools::kFolderBox, video::kSourceBox, sorting::kSplitMaterialBox,
                             sorting::kSplitParentBox};
    for (const QString& name : boxes) {
        auto* box = w->findChild<QLineEdit*>(name);
        ASSERT_NE(box, nullptr) << name;
        box->setText(QStringLiteral("原来的内容"));

        EXPECT_TRUE(dropOn(box, *drag({url(videos)}))) << name;
        EXPECT_EQ(box->text(), QDir::toNativeSeparators(videos)) << name;
        EXPECT_EQ(w->form().text(name), QDir::toNativeSeparators(videos)) << name;

        EXPECT_TRUE(dropOn(box, *drag({url(file)}))) << name;
        EXPECT_EQ(box->text(), QDir::toNativeSeparators(videos)) << name;
        // Several: the first decides.
        EXPECT_TRUE(dropOn(box, *drag({url(other), url(file)}))) << name;
        EXPECT_EQ(box->text(), QDir::toNativeSeparators(other)) << name;
        // A drop is typing: Ctrl+Z brings back what was there.
        box->undo();
        EXPECT_EQ(box->text(), QDir::toNativeSeparators(videos)) << name;

        EXPECT_FALSE(dropOn(box, *drag({QStringLiteral("https://example.com/视频/")}))) << name;
        EXPECT_FALSE(dropOn(box, *drag({url(other), QStringLiteral("sftp://host/x")}))) << name;
        // A source that offers only to move its files is not asked to.
        EXPECT_FALSE(dropOn(box, *drag({url(other)}), Qt::MoveAction)) << name;
        EXPECT_EQ(box->text(), QDir::toNativeSeparators(videos)) << name;
    }
}

// A multi-line list box takes every dropped path, one a line, after what it holds; a box that only
// shows results takes nothing.
TEST_F(PathBoxTest, AListBoxTakesEveryDroppedFileOneALine) {
    const QString a = fx::writeFile(tmp.path() + QStringLiteral("/素材/a.mp4"), "x");
    const QString b = fx::writeFile(tmp.path() + QStringLiteral("/素材/b 封面.jpg"), "x");
    const QString sub = folder(QStringLiteral("素材/子目录"));
    using namespace rows;
    Form form(ControlTable{multi(QStringLiteral("编辑框_文件列表"), QStringLiteral("已有.mp4")),
                           edit(QStringLiteral("编辑框_结果")), edit(QStringLiteral("编辑框_标题"))});
    using namespace lay;
    std::unique_ptr<QWidget> page(ui::buildPage(
        form, column({control(QStringLiteral("编辑框_文件列表")).takesFiles(),
                      control(QStringLiteral("编辑框_结果")).takesFolder().showOnly(), control(QStringLiteral("编辑框_标题"))})));
    new FormBinding(form, page.get());
    auto* list = page->findChild<QPlainTextEdit*>(QStringLiteral("编辑框_文件列表"));
    ASSERT_NE(list, nullptr);

    EXPECT_TRUE(dropOn(list, *drag({url(a), url(b), url(sub)})));
    const QString expected = QStringLiteral("已有.mp4\n") + QDir::toNativeSeparators(a) + u'\n' +
                             QDir::toNativeSeparators(b) + u'\n' + QDir::toNativeSeparators(sub);
    EXPECT_EQ(text(list), expected);
    EXPECT_EQ(form.text(QStringLiteral("编辑框_文件列表")), expected);
    EXPECT_FALSE(dropOn(list, *drag({QStringLiteral("ftp://example.com/c.mp4")})));
    EXPECT_EQ(text(list), expected);

    auto* result = page->findChild<QLineEdit*>(QStringLiteral("编辑框_结果"));
    EXPECT_FALSE(dropOn(result, *drag({url(sub)})));
    EXPECT_TRUE(result->text().isEmpty());

    // A box that takes no paths takes a dragged text as it always has.
    auto* title = page->findChild<QLineEdit*>(QStringLiteral("编辑框_标题"));
    EXPECT_TRUE(dropOn(title, *drag({}, QStringLiteral("汽车评测"))));
    EXPECT_EQ(title->text(), QStringLiteral("汽车评测"));
}

// A picker opens in the folder its box names, else in the folder picked last in this run, else at
// home; never in the process's working folder.
TEST_F(PathBoxTest, APickerOpensInTheBoxsFolderElseTheLastPickedElseHome) {
    const QString home = folder(QStringLiteral("家"));
    fx::EnvVar homeVar("HOME", home);
    const QString videos = folder(QStringLiteral("视频"));
    const QString picked = folder(QStringLiteral("选过的"));
    const QString file = fx::writeFile(videos + QStringLiteral("/a.mp4"), "x");
    // The working folder holds a folder of the name a relative box text gives: it is never looked up.
    const QString work = folder(QStringLiteral("工作目录"));
    QDir().mkpath(work + QStringLiteral("/素材"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(work);

    auto w = open();
    auto* box = w->findChild<QLineEdit*>(nametools::kFolderBox);
    auto* browse = w->findChild<QPushButton*>(nametools::kBrowseButton);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(browse, nullptr);
    const struct {
        QString inBox;
        QString opensIn;
        QString answer;  // what the person picks ("" cancels)
    } steps[] = {
        {{}, home, {}},                                          // nothing yet: home
        {QStringLiteral("素材"), home, {}},                      // relative: not looked up
        {QDir::toNativeSeparators(videos), videos, picked},      // the box's folder; picks another
        {QDir::toNativeSeparators(picked), picked, {}},          // what the pick put in the box
        {QDir::toNativeSeparators(file), videos, {}},            // a file: its folder
        {url(videos), videos, {}},                               // an address pasted in
        {tmp.path() + QStringLiteral("/不存在"), picked, {}},    // gone: the last picked
        {QStringLiteral("https://example.com/x"), picked, {}},
    };
    for (const auto& s : steps) {
        box->setText(s.inBox);
        QApplication::processEvents();
        Dialogs::setNextAnswer(s.answer);
        browse->click();
        QApplication::processEvents();  // the box follows its Form
        EXPECT_EQ(Dialogs::lastPickerStart(), s.opensIn) << s.inBox.toStdString();
        if (!s.answer.isEmpty()) {
            EXPECT_EQ(box->text(), QDir::toNativeSeparators(s.answer));
        }
    }
    QDir::setCurrent(before);
}
