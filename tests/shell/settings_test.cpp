#include "shell/settings.h"

#include <gtest/gtest.h>

#include <QStringEncoder>
#include <QTemporaryDir>

#include "app/main_controls.h"
#include "images/covers.h"
#include "rename/rename.h"
#include "shell/form.h"
#include "shell/serviceconfig.h"
#include "shell/utf8.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
const QString kPrompt = covers::kTemplateBox;
const QString kLimit = titleRename::kLimitBox;
const QString kFolder = titleRename::kFolderBox;

QString fileText(const QString& path) {
    return QString::fromUtf8(fx::readFile(path));
}
}  // namespace

TEST(Settings, RoundTripOfTheWindowAndServices) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/data/qxai.ini");
    qunsetenv("ZELVOR_RELAY_URL");

    Form form(mainWindowControls());
    const QString prompt = QStringLiteral("第一行 \"[标题]\"\n第二行[比例]");
    form.setText(kPrompt, prompt);
    form.setText(kLimit, QString());  // cleared by the user
    form.setText(kFolder, QStringLiteral("  /素材/视频 "));
    form.setChecked(covers::kRatio43, true);
    form.setChecked(titleRename::kCompanionsCheck, false);
    form.setText(kRunLogBox, QStringLiteral("12:00:00 secret log"));
    ServiceConfig services;
    services.setValue(settings::kRelayUrl, QStringLiteral("http://127.0.0.1:9"));
    services.setValue(settings::kServiceKey, QStringLiteral("sk-never-on-disk"));
    ASSERT_TRUE(settings::saveSettingsFile(path, form, services, kRunLogBox));

    // One line per box with the escapes; three sections and 服务; no log box, no secret.
    const QString text = fileText(path);
    EXPECT_TRUE(
        text.contains(QStringLiteral("\n") + kPrompt + QStringLiteral("=第一行 #引号[标题]#引号><br><第二行[比例]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n编辑框_待改名素材格式=mp4\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n") + kLimit + QStringLiteral("=\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n单选框_封面比例34=假\n单选框_封面比例43=真\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n选择框_批量改名_同步其他=假\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[服务]\ntext_provider=\nrelay_url=http://127.0.0.1:9\n")));
    EXPECT_FALSE(text.contains(kRunLogBox));
    EXPECT_FALSE(text.contains(QStringLiteral("sk-never-on-disk")));
    EXPECT_FALSE(text.contains(QStringLiteral("service_key")));
    const QStringList sections = {QStringLiteral("[编辑框]"), QStringLiteral("[单选框]"), QStringLiteral("[选择框]"),
                                  QStringLiteral("[服务]")};
    int last = -1;
    for (const QString& s : sections) {
        EXPECT_GT(text.indexOf(s), last) << s.toStdString();
        last = text.indexOf(s);
    }

    Form back(mainWindowControls());
    ServiceConfig backServices;
    ASSERT_TRUE(settings::loadSettingsFile(path, &back, &backServices));
    EXPECT_EQ(back.text(kPrompt), prompt);
    EXPECT_EQ(back.text(kLimit), QStringLiteral("30"));           // empty value: the default again
    EXPECT_EQ(back.text(kFolder), QStringLiteral("/素材/视频"));  // the reader trims values
    EXPECT_FALSE(back.checked(covers::kRatio34));
    EXPECT_TRUE(back.checked(covers::kRatio43));
    EXPECT_FALSE(back.checked(titleRename::kCompanionsCheck));
    EXPECT_EQ(back.text(kRunLogBox), QStringLiteral("运行日志"));
    EXPECT_EQ(backServices.value(settings::kRelayUrl), QStringLiteral("http://127.0.0.1:9"));
    EXPECT_TRUE(backServices.value(settings::kServiceKey).isEmpty());
}

TEST(Settings, CheckedUnlessFalseAndEmptyKeepsTheDefault) {
    struct Case {
        const char* value;
        bool checkedAfter;
    };
    // 选择框_批量改名_同步其他 is checked by default, 选择框_改写_限制字数 is not.
    const Case cases[] = {{"假", false}, {"真", true}, {"1", true}, {"0", true}, {"false", true}, {"", true}};
    for (const Case& c : cases) {
        IniFile ini;
        ini.parse(QStringLiteral("[选择框]\n选择框_批量改名_同步其他 = %1\n选择框_改写_限制字数=%1\n")
                      .arg(QString::fromUtf8(c.value))
                      .toUtf8());
        Form form(mainWindowControls());
        settings::loadForm(form, ini);
        EXPECT_EQ(form.checked(titleRename::kCompanionsCheck), c.checkedAfter) << c.value;
        EXPECT_EQ(form.checked(titleRename::kLimitCheck), c.checkedAfter && *c.value) << c.value;
    }
}

TEST(Settings, FileDetailsAndFailures) {
    QTemporaryDir tmp;
    Form form(mainWindowControls());
    ServiceConfig services;

    // Keys the window does not own survive a save; a missing file restores nothing.
    const QString path = tmp.path() + QStringLiteral("/qxai.ini");
    fx::writeFile(path, "; note\n[其他]\nx=1\n[编辑框]\n编辑框_旧控件=old\n");
    ASSERT_TRUE(settings::saveSettingsFile(path, form, services, kRunLogBox));
    IniFile ini;
    ASSERT_TRUE(ini.load(path));
    EXPECT_EQ(ini.value(QStringLiteral("其他"), QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_EQ(ini.value(settings::kEditSection, QStringLiteral("编辑框_旧控件")), QStringLiteral("old"));
    EXPECT_FALSE(settings::loadSettingsFile(tmp.path() + QStringLiteral("/none.ini"), &form, &services));

    // A file a Windows build wrote in its code page still reads.
    QStringEncoder gbk("GB18030");
    // In GB18030 these names are not valid UTF-8, so the loader has to recognise the other
    // encoding. The backslash in the path must come back as a plain character, not as an escape.
    const QString gbPath = fx::writeFile(tmp.path() + QStringLiteral("/gbk.ini"),
                                         gbk(QStringLiteral("[编辑框]\n编辑框_待改名目录=D:\\素材\n")));
    ASSERT_TRUE(settings::loadSettingsFile(gbPath, &form, nullptr));
    EXPECT_EQ(form.text(kFolder), QStringLiteral("D:\\素材"));

    // A file that cannot be written is a failure, not a silent success.
    fx::writeFile(tmp.path() + QStringLiteral("/blocker"), "a file, not a folder");
    // With a plain file in the folder's place the path cannot be created even by root, which a
    // read-only permission bit would not guarantee.
    EXPECT_FALSE(
        settings::saveSettingsFile(tmp.path() + QStringLiteral("/blocker/qxai.ini"), form, services, kRunLogBox));
    EXPECT_FALSE(settings::saveSettingsFile(QString(), form, services, kRunLogBox));

    // Without a settings path the run folder's data/setsoft.ini is used.
    EXPECT_EQ(settings::settingsFilePath(QString(), tmp.path()), tmp.path() + QStringLiteral("/data/setsoft.ini"));
    EXPECT_TRUE(fx::exists(tmp.path() + QStringLiteral("/data")));
}

TEST(Settings, ManyKeysAndDuplicatesReadBack) {
    // 40,000 keys (a settings file grown by a script): every key reads back, the first duplicate wins.
    QByteArray bytes = "[编辑框]\n";
    for (int i = 0; i < 40000; ++i) bytes += "k" + QByteArray::number(i) + "=v" + QByteArray::number(i) + '\n';
    // Three tails test the lookup: a second k7 in the same section, a k7 in another section, and
    // the first section opened again with a new key.
    bytes += "k7=later\n[其他]\nk7=other\n[编辑框]\nk40000=reopened\n";
    IniFile ini;
    ini.parse(bytes);
    for (int i = 0; i < 40000; i += 997)
        EXPECT_EQ(ini.value(QStringLiteral("编辑框"), "k" + QString::number(i)), "v" + QString::number(i));
    EXPECT_EQ(ini.value(QStringLiteral("编辑框"), QStringLiteral("k7")), QStringLiteral("v7"));
    EXPECT_EQ(ini.value(QStringLiteral("其他"), QStringLiteral("k7")), QStringLiteral("other"));
    EXPECT_EQ(ini.value(QStringLiteral("编辑框"), QStringLiteral("k40000")), QStringLiteral("reopened"));
    // A reopened section is written once, with every key in file order.
    ini.setValue(QStringLiteral("编辑框"), QStringLiteral("k7"), QStringLiteral("new"));
    ini.setValue(QStringLiteral("新"), QStringLiteral("a"), QStringLiteral("1"));
    const QString out = QString::fromUtf8(ini.serialize());
    EXPECT_EQ(out.count(QStringLiteral("[编辑框]")), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("\nk6=v6\nk7=new\nk8=v8\n")));
    // The later duplicate of k7 would stand between k39999 and k40000; the exact ending shows that
    // it is dropped on writing.
    EXPECT_TRUE(out.endsWith(QStringLiteral("k39999=v39999\nk40000=reopened\n\n[其他]\nk7=other\n\n[新]\na=1\n")));
}

TEST(Settings, AFileOverTheBoundIsNeitherReadNorReplaced) {
    struct Case {
        qint64 size;
        bool loads;
    };
    QTemporaryDir tmp;
    for (const Case c : {Case{IniFile::kMaxBytes, true}, Case{IniFile::kMaxBytes + 1, false}}) {
        SCOPED_TRACE(c.size);
        // The open ; makes the filler a comment, so the size grows without adding keys, and the
        // real value comes before it.
        QByteArray bytes = "[编辑框]\n编辑框_待改名目录=/用户的素材\n;";
        // One byte is kept back for the line break: bytes so far + (size - bytes so far - 1) + 1 =
        // size.
        bytes += QByteArray(c.size - bytes.size() - 1, 'x') + '\n';
        ASSERT_EQ(bytes.size(), c.size);
        const QString path = fx::writeFile(tmp.path() + QStringLiteral("/qxai.ini"), bytes);

        Form form(mainWindowControls());
        QString problem;
        EXPECT_EQ(settings::loadSettingsFile(path, &form, nullptr, &problem), c.loads);
        EXPECT_EQ(form.text(kFolder), c.loads ? QStringLiteral("/用户的素材") : QString());
        if (c.loads) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            continue;
        }
        EXPECT_TRUE(problem.contains(QStringLiteral("超过16MB"))) << problem.toStdString();
        EXPECT_TRUE(problem.contains(path)) << problem.toStdString();
        // Saving would replace the user's file with the defaults: refused, the file is untouched.
        EXPECT_FALSE(settings::saveSettingsFile(path, form, ServiceConfig(), kRunLogBox));
        EXPECT_EQ(fx::readFile(path), bytes);
    }
    // A missing file is no problem to report.
    QString problem = QStringLiteral("x");
    EXPECT_FALSE(settings::loadSettingsFile(tmp.path() + QStringLiteral("/none.ini"), nullptr, nullptr, &problem));
    EXPECT_TRUE(problem.isEmpty());
}

// The escapes of a multi-line box read back as they were written, marks next to each other, at the ends
// and half-written ones included, and the same as taking one mark after the other.
TEST(Settings, EditTextEscapesReadBackExactly) {
    const QString texts[] = {
        {}, QStringLiteral("\n"), QStringLiteral("\"\n\"\n"), QStringLiteral("一\n\n二\"三\"\n"),
        QStringLiteral("标题><br<>#引"), QStringLiteral("#引号 本来就有"), QStringLiteral("><br><"),
        QStringLiteral("a\r\nb\rc\n"), QStringLiteral("经典老歌第%1首\n").repeated(5000).arg(7),
    };
    for (const QString& text : texts) {
        const QString stored = settings::escapeEditText(text);
        QString oneAfterOther = stored;
        oneAfterOther.replace(QStringLiteral("><br><"), QStringLiteral("\n")).replace(QStringLiteral("#引号"), QStringLiteral("\""));
        EXPECT_EQ(settings::unescapeEditText(stored), oneAfterOther) << text.left(40).toStdString();
        if (!text.contains(QLatin1Char('\r')) && !text.contains(QStringLiteral("><br><")) &&
            !text.contains(QStringLiteral("#引号"))) {
            EXPECT_EQ(settings::unescapeEditText(stored), text) << text.left(40).toStdString();
        }
    }
    for (const char* raw : {"><br><><br><#引号#引号", "#引><br><号", "><br>< ><br", "#引号><br><#引号x"}) {
        QString oneAfterOther = QString::fromUtf8(raw);
        oneAfterOther.replace(QStringLiteral("><br><"), QStringLiteral("\n")).replace(QStringLiteral("#引号"), QStringLiteral("\""));
        EXPECT_EQ(settings::unescapeEditText(QString::fromUtf8(raw)), oneAfterOther) << raw;
    }
}

// The quick decoder gives what QStringDecoder gives, or leaves the bytes to it: never a text of its own.
TEST(Utf8, TheQuickDecoderTakesOnlyWhatQStringDecoderTakesAlike) {
    const QByteArray cases[] = {
        "", "ascii \t\r\n\x01\x7f", "\xe7\xbb\x8f\xe5\x85\xb8 \xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbf \xef\xbb\xbf",
        "\xef\xbb\xbf\xe5\x80\xbc", QByteArray("\0a", 2), "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf",
        "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80",
        "\xbf", "\xe5\x80", "\xe5", "\xf0\x9f\x98", "a\xff" "b", "\xe5\x80\xe5\x80\xbc", "\xd5\xa1\xd0",
    };
    int taken = 0;
    for (const QByteArray& bytes : cases) {
        QString quick;
        if (!utf8::decodeStrict(bytes, &quick)) continue;
        ++taken;
        QStringDecoder qt(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = qt(bytes);
        EXPECT_FALSE(qt.hasError()) << bytes.toHex().toStdString();
        EXPECT_EQ(quick, text) << bytes.toHex().toStdString();
    }
    EXPECT_EQ(taken, 5);

    // A settings file read either way: strict UTF-8, one or two marks, and GB18030.
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/setsoft.ini");
    const QString value = QStringLiteral("经典老歌 é 😀");
    const QByteArray line = "[a]\nk=" + value.toUtf8() + "\n";
    QStringEncoder gb("GB18030");
    for (const QByteArray& file : QList<QByteArray>{line, "\xef\xbb\xbf" + line, gb(QString::fromUtf8(line))}) {
        fx::writeFile(path, file);
        IniFile ini;
        ASSERT_EQ(ini.read(path), IniFile::Load::Ok);
        EXPECT_EQ(ini.value(QStringLiteral("a"), QStringLiteral("k")), value) << file.toHex().toStdString();
    }
    fx::writeFile(path, "\xef\xbb\xbf\xef\xbb\xbf" + line);
    IniFile ini;
    ASSERT_EQ(ini.read(path), IniFile::Load::Ok);
    EXPECT_EQ(ini.keys(QStringLiteral("a")), QStringList{QStringLiteral("k")});  // as QStringDecoder reads it
}
