/*
 * Runs the program's update check against a local server that signs its manifest, and tests the
 * helpers it relies on: channel and file names, the manifest fetch, Ed25519 signatures and version
 * comparison. The full checks set up a Harness, which is the server itself plus the job's form,
 * log and host, then call run() and read what was logged, asked, requested and written. Server
 * fields such as version, name and sig have to be set before run(). Programs that get started
 * write a marker file from a separate process, so tests wait for it. The last two tests drive
 * zelvor-cli as a child process instead.
 */
#include "components/manifest.h"
#include "components/update.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>

#include "components/manifest.h"
#include "components/signature.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobhost.h"
#include "shell/runlog.h"
#include "shell/windowservices.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"
#include "support/update_server.h"

// The variable exists for its initializer, which registers the environment before main runs the
// tests. It therefore applies to every test linked into the program, and GoogleTest takes
// ownership of the object.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
using fx::eventually;

using Lines = fx::LogLines;

// Answers the check's question and counts the program's ends it asks for.
struct AnswerHost : JobHost, WindowServices {
    // Questions are collected as "title|text" in order, so an empty list shows that the user was
    // not asked at all.
    bool ask(const QString& title, const QString& text) override {
        questions << title + QLatin1Char('|') + text;
        return answer;
    }
    // Declining the window makes the check run its download headless, so a refused file ends the
    // run instead of leaving a window that waits for a retry.
    bool showDownload(std::shared_ptr<DownloadSession>) override { return false; }
    void openFolder(const QString&) override {}
    // Counted instead of carried out, since a real exit would take the test process with it.
    void endProgram() override { ++ended; }
    bool answer = true;
    QStringList questions;
    std::atomic<int> ended{0};
};

// The check run in this process: the job's Form, log, stop token and a host that answers.
struct Harness : fx::UpdateServer {
    // The public key set here belongs to the server's signing key, so by default its manifests
    // verify. Tests of a bad key overwrite the setting afterwards.
    Harness() {
        app.dataRoot = dataRoot();
        app.services.setValue(settings::kUpdateUrl, QString::fromStdString(url()) + "/");
        app.services.setValue(settings::kUpdatePubkey, key.publicKeyBase64());
    }
    // Can be called again on the same harness; the log, the questions and the count of ends then
    // carry on from the first run. The program name "zelvor" has no channel code, so the check
    // reads the manifest members ending in "c", such as sha256c.
    void run() {
        UpdateOptions o;
        o.programFileName = QStringLiteral("zelvor");
        o.startWaitMs = 0;
        o.download.passMs = 20;
        UpdateCheck(ctx, o);
    }
    AppContext app;
    Form form{ControlTable{{kUpdateButton, ControlKind::Button, QStringLiteral("检查升级")}}};
    Lines log;
    StopToken stop;
    AnswerHost host;
    // One object serves both as the host that answers questions and as the window services, hence
    // the same address twice.
    JobContext ctx{form, log, stop, app, kUpdateButton, &host, &host};
};

// The running version is spelled out as 4.08 here and in the expectations further down, so they
// have to change together with the program's version.
const QString kSameLine = QStringLiteral("当前软件最新版：4.08 当前软件版本：4.08");
const QString kNewerLine = QStringLiteral("当前软件最新版：4.09 当前软件版本：4.08");
}  // namespace

TEST(UpdateChannel, CodeComesFromTheProgramFileName) {
    // The c in "c.exe" is where a channel code goes. The name holds it twice in lower case and
    // once in upper case, to show which of them are replaced.
    const nlohmann::json manifest = {{"文件名", "Zelvor.exe"},
                                     {"下载地址", "http://h/qx"},
                                     {"sha256", "digest of qx"},
                                     {"namec", "Zelvor_c.exe c.exe C.EXE"},
                                     {"urlc", "http://h/c"},
                                     {"sha256c", "digest of c"}};
    // A two-letter code before the extension is the channel, with or without an underscore, and a
    // copy suffix like " (2)" is ignored. "www" and "up" map to qx, while three other letters or a
    // version number give no code.
    struct Case {
        const char* program;
        const char* channel;
        const char* name;
        const char* address;
    } cases[] = {
        {"zelvor", "", "Zelvor_c.exe c.exe C.EXE", "http://h/c"},
        {"zelvor-cli", "", "Zelvor_c.exe c.exe C.EXE", "http://h/c"},
        {"Zelvor_ab.exe", "ab", "Zelvor_ab.exe ab.exe C.EXE", "http://h/c"},
        {"升级ab.exe", "ab", "Zelvor_ab.exe ab.exe C.EXE", "http://h/c"},
        {"Zelvor_ab (2).exe", "ab", "Zelvor_ab.exe ab.exe C.EXE", "http://h/c"},
        {"Zelvor_www.exe", "qx", "Zelvor.exe", "http://h/qx"},
        {"Zelvor_up.exe", "qx", "Zelvor.exe", "http://h/qx"},
        {"Zelvor_abc.exe", "", "Zelvor_c.exe c.exe C.EXE", "http://h/c"},
        {"Zelvor_4.08.exe", "", "Zelvor_c.exe c.exe C.EXE", "http://h/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const QString channel = updateChannel(QString::fromUtf8(c.program));
        EXPECT_EQ(channel, QString::fromUtf8(c.channel));
        // For channel ab both lower-case "c.exe" become "ab.exe" and "C.EXE" stays, so the
        // replacement is case-sensitive. With no code the name is used as it is, and the address
        // and digest do not depend on the code.
        const UpdateFile file = updateFileFor(channel, manifest);
        EXPECT_EQ(file.name, QString::fromUtf8(c.name));
        EXPECT_EQ(file.address, QString::fromUtf8(c.address));
        // The digest beside the address the channel uses.
        const bool qx = channel == QLatin1String("qx");
        EXPECT_EQ(file.sha256, qx ? "digest of qx" : "digest of c");
        EXPECT_EQ(file.sha256Member, qx ? "sha256" : "sha256c");
    }
}

TEST(UpdateChannel, OnlyAPlainNameBecomesAFileInTheDataRoot) {
    for (const char* ok : {"Zelvor_ab.exe", "zelvor-4.09-x86_64.AppImage", "升级 (1).run"})
        EXPECT_TRUE(isPlainFileName(QString::fromUtf8(ok))) << ok;
    // Covers the empty name, both kinds of slash, the two dot folders, hidden names, a colon as in
    // a drive letter, and control characters. Backslash and colon are refused on Linux as well.
    for (const char* bad : {"", ".", "..", "../zelvor", "a/b", "a\\b", ".bashrc", "C:x", "a\nb", "a\tb"})
        EXPECT_FALSE(isPlainFileName(QString::fromUtf8(bad))) << bad;
    // 129 characters are too many even when each of them is allowed.
    EXPECT_FALSE(isPlainFileName(QString(129, QLatin1Char('a'))));
}

// A manifest is small: one past 64 KB is refused whether or not its length was announced.
TEST(Manifest, OneLargerThan64KbIsRefused) {
    const std::string json = "{\"版本\":\"4.09\",\"pad\":\"";
    const struct {
        const char* name;
        size_t bytes;
        bool announced;
        bool accepted;
    } cases[] = {
        {"exactly 64 KB", 64 * 1024, true, true},
        {"one byte more", 64 * 1024 + 1, true, false},
        {"one byte more, no length", 64 * 1024 + 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx::LoopbackServer server([&](const fx::HttpRequest&) {
            fx::HttpResponse r;
            // Pads the document to exactly the wanted size: the prefix, then bytes - prefix - 2
            // fillers, then the two closing characters. The prefix length is in UTF-8 bytes, so
            // the Chinese member name counts in full.
            r.body = json + std::string(c.bytes - json.size() - 2, 'x') + "\"}";
            // Without an announced length the limit can only be applied to the bytes as they
            // arrive.
            r.sendLength = c.announced;
            return r;
        });
        StopToken stop;
        QString reason;
        const nlohmann::json doc =
            manifest::fetchManifest(QString::fromStdString(server.url()) + QStringLiteral("/m.json"), stop, 10,
                                    QStringLiteral("升级信息"), &reason);
        // A null document is how the fetch reports failure. A manifest that was accepted is an
        // object, so it is never null.
        EXPECT_EQ(!doc.is_null(), c.accepted) << reason.toStdString();
        if (!c.accepted) {
            EXPECT_TRUE(reason.startsWith(QStringLiteral("升级信息超过 64 KB："))) << reason.toStdString();
        }
    }
}

TEST(Ed25519, OnlyTheExactKeyAndSignatureOverTheBytesAreValid) {
    QTemporaryDir dir;
    // Two key pairs in separate folders: the second is equally well formed but did not sign the
    // bytes.
    fx::SigningKey key(dir.path()), other(dir.filePath(QStringLiteral("other")));
    ASSERT_TRUE(key.valid());
    const QByteArray release = "release bytes";
    const QByteArray pub = QByteArray::fromBase64(key.publicKeyBase64().toLatin1());
    const QByteArray sig = key.sign(release);
    using V = signature::Verdict;
    // A key or signature of the wrong size gets its own verdict, while one of the right size that
    // does not fit is a mismatch. Flipping the lowest bit of the first byte keeps the signature at
    // 64 bytes, so that case tests the mathematics and not the length.
    struct Case {
        const char* name;
        QByteArray data, key, sig;
        V verdict;
    } cases[] = {
        {"good", release, pub, sig, V::Valid},
        {"changed bytes", release + " ", pub, sig, V::Mismatch},
        {"empty document", {}, pub, sig, V::Mismatch},
        {"other key", release, QByteArray::fromBase64(other.publicKeyBase64().toLatin1()), sig, V::Mismatch},
        {"flipped signature bit", release, pub, QByteArray(sig).replace(0, 1, QByteArray(1, char(sig[0] ^ 1))),
         V::Mismatch},
        {"short key", release, pub.left(31), sig, V::BadKey},
        {"long signature", release, pub, sig + "x", V::BadSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signature::verify(c.data, c.key, c.sig), c.verdict);
    }
    // Base64 text: whitespace around it is ignored; anything else must decode to exactly the size.
    const QByteArray b64 = sig.toBase64();
    EXPECT_EQ(signature::decodeExact(" \r\n" + b64 + "\n\t", 64), sig);
    // QByteArray's plain Base64 decoding skips characters it does not know. A space in the middle
    // or a trailing '#' would then still yield 64 bytes, so decodeExact has to be stricter than
    // that.
    EXPECT_TRUE(signature::decodeExact(b64.left(40) + " " + b64.mid(40), 64).isEmpty());
    EXPECT_TRUE(signature::decodeExact(sig.left(63).toBase64(), 64).isEmpty());
    EXPECT_TRUE(signature::decodeExact(b64 + "#", 64).isEmpty());
    EXPECT_TRUE(signature::decodeExact({}, 64).isEmpty());
}

// Versions are numbers part by part: 4.10 is newer than 4.9, and 4.08 is 4.8.
TEST(UpdateVersion, PartsAreComparedAsNumbers) {
    // Missing parts count as zero, so 4.8 equals 4.8.0 while 4.08.1 is newer than 4.08. Compared
    // as text, "4.10" would sort before "4.9".
    struct Case {
        const char* a;
        const char* b;
        int order;  // of a against b
    } cases[] = {
        {"4.10", "4.9", 1},
        {"4.09", "4.08", 1},
        {"5", "4.99", 1},
        {"4.08.1", "4.08", 1},
        {"1.00", "4.08", -1},
        {"4.07.9", "4.08", -1},
        {"4.9", "4.10", -1},
        {"4.08", "4.8", 0},
        {"4.8", "4.8.0", 0},
        {"004.008", "4.8", 0},
        {"999999999.1", "999999999.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const QList<int> a = versionNumbers(QString::fromUtf8(c.a)), b = versionNumbers(QString::fromUtf8(c.b));
        // An empty list means the text is not a version. Stopping here keeps two failed parses
        // from passing as equal versions.
        ASSERT_FALSE(a.isEmpty());
        ASSERT_FALSE(b.isEmpty());
        const int order = compareVersions(a, b);
        // Only the sign of the result counts, so it is reduced to 1, 0 or -1 before the
        // comparison.
        EXPECT_EQ(order > 0 ? 1 : order < 0 ? -1 : 0, c.order);
        // Swapping the arguments must reverse the order, otherwise two versions could each count
        // as newer than the other.
        EXPECT_EQ(compareVersions(b, a) > 0 ? 1 : compareVersions(b, a) < 0 ? -1 : 0, -c.order);
    }
    EXPECT_EQ(versionNumbers(QStringLiteral("4.10")), (QList<int>{4, 10}));
    // Nothing is trimmed or skipped: spaces, signs, prefixes, suffixes and empty parts are
    // refused, as are digits from outside ASCII. A part of ten digits is refused because it might
    // not fit an int, while the nine of 999999999 above always do. Nine parts are one too many.
    for (const char* bad : {"", ".", "4.", ".4", "4..9", "v4.09", "4.09-beta", "4.09 ", " 4.09", "4,09", "+4", "-4",
                            "1.2.3.4.5.6.7.8.9", "4.1234567890", "٤.٠٩", "４.０９"})
        EXPECT_TRUE(versionNumbers(QString::fromUtf8(bad)).isEmpty()) << bad;
    // Eight parts are the most that is accepted; the list above has the same text with a ninth.
    EXPECT_EQ(versionNumbers(QStringLiteral("1.2.3.4.5.6.7.8")).size(), 8);
}

// Only a version newer than this one is offered; an older one, signed as it may be, is said and left.
TEST(UpdateCheck, OnlyANewerVersionIsOffered) {
    // "4.8" is the same version as 4.08 written differently, so it gets no extra line, whereas a
    // lower number and an unreadable one are each explained.
    struct Case {
        const char* version;
        bool offered;
        QString says;  // the line after the version line when not offered; empty: no other line
    } cases[] = {
        {"4.08", false, {}},
        {"4.8", false, {}},
        {"1.00", false, "服务器提供的版本v1.00不比当前版本v4.08新，未升级"},
        {"4.07.9", false, "服务器提供的版本v4.07.9不比当前版本v4.08新，未升级"},
        {"4.09-beta", false, "版本号无法比较（应为以点分隔的数字，如 4.10），未升级：4.09-beta"},
        {"4.09", true, {}},
        {"4.10", true, {}},
        {"5", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Harness h;
        h.version = c.version;
        // The user declines, so even an offered version stops at the question and both kinds of
        // case can share the checks that nothing was fetched.
        h.host.answer = false;
        h.run();
        const QString versionLine = QStringLiteral("当前软件最新版：%1 当前软件版本：4.08").arg(c.version);
        if (c.offered) {
            EXPECT_EQ(h.log.all(), (QStringList{versionLine, "取消升级"}));
            EXPECT_EQ(h.host.questions,
                      QStringList{QStringLiteral("升级提示|发现新版本v%1当前版本v4.08 是否确认升级？").arg(c.version)});
        } else {
            const QStringList expected = c.says.isEmpty() ? QStringList{versionLine} : QStringList{versionLine, c.says};
            EXPECT_EQ(h.log.all(), expected);
            EXPECT_TRUE(h.host.questions.isEmpty());
        }
        EXPECT_FALSE(h.requested("/files/program"));
        // The data root is not even created by a check that downloads nothing.
        EXPECT_FALSE(QFileInfo::exists(h.dataRoot()));
    }
    {  // server unreachable: the line with an empty version, and why
        Harness h;
        // Nothing is expected to listen on port 1 of the loopback address, so the connection is
        // refused at once and no timeout has to run out.
        h.app.services.setValue(settings::kUpdateUrl, QStringLiteral("http://127.0.0.1:1"));
        h.run();
        ASSERT_EQ(h.log.all().size(), 2);
        EXPECT_EQ(h.log.all()[0], "当前软件最新版： 当前软件版本：4.08");
        EXPECT_TRUE(h.log.all()[1].startsWith("升级信息无法获取")) << h.log.all()[1].toStdString();
        EXPECT_TRUE(h.host.questions.isEmpty());
    }
}

// The manifest counts only with a valid signature of its own bytes: one without is read as no answer
// (an empty version), says why, and nothing is offered or fetched.
TEST(UpdateCheck, AManifestWithoutAValidSignatureIsRefused) {
    using S = fx::UpdateServer::Sig;
    // A missing signature, one that is well formed but does not match, and one that cannot be
    // decoded to 64 bytes each have their own message.
    struct Case {
        const char* name;
        S sig;
        QString says;
    } cases[] = {
        {"no signature", S::Missing, "无法获取升级信息的签名，升级信息不予采用："},
        {"signature of other bytes", S::OtherContent, "升级信息的签名与发布公钥不符，升级信息不予采用："},
        {"signed with another key", S::OtherKey, "升级信息的签名与发布公钥不符，升级信息不予采用："},
        {"63-byte signature", S::Short, "升级信息的签名格式无效"},
        {"not base64", S::Garbage, "升级信息的签名格式无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Newer than the running version, so the update would be offered if the signature were
        // ignored. The log shows an empty version instead: the number in a refused manifest is not
        // displayed either.
        h.version = "4.10";
        h.sig = c.sig;
        h.run();
        const QStringList lines = h.log.all();
        ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
        EXPECT_EQ(lines[0], "当前软件最新版： 当前软件版本：4.08");
        EXPECT_TRUE(lines[1].startsWith(c.says)) << lines[1].toStdString();
        EXPECT_TRUE(h.requested("/qxai/index.json.sig"));
        EXPECT_FALSE(h.requested("/files/program"));
        EXPECT_TRUE(h.host.questions.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(h.dataRoot()));
    }
}

// The whole path with the harness's defaults: version 4.09, a valid signature and digest, and a
// host that agrees. The log has to name the target before the transfer begins and report the start
// as its last line.
TEST(UpdateCheck, ASignedNewerVersionIsStartedAndEndsTheProgram) {
    Harness h;
    h.run();
    const QStringList lines = h.log.all();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], kNewerLine);
    EXPECT_EQ(h.host.questions, QStringList{"升级提示|发现新版本v4.09当前版本v4.08 是否确认升级？"});
    EXPECT_EQ(lines[1], "即将升级，最新版保存路径：" + QDir::toNativeSeparators(h.target()));
    EXPECT_EQ(lines.last(), "已启动新版本，程序即将退出");
    EXPECT_EQ(fx::readFile(h.target()), h.program);
    EXPECT_TRUE(QFileInfo(h.target()).isExecutable());
    // In the update folder: the file and the note that the check downloaded it; no partial file.
    const QString name = QString::fromStdString(h.name);
    EXPECT_EQ(fx::tree(h.dataRoot()),
              (QStringList{"data/升级/." + name + ".zelvor-download.json", "data/升级/" + name}));
    // The new version runs as a process of its own, so its marker can appear after the check has
    // returned.
    EXPECT_TRUE(eventually([&] { return fx::exists(h.marker()); }, 10000));
    EXPECT_EQ(h.host.ended, 1);
}

// The file must have the digest the signed manifest gives: a manifest naming other bytes, or a file
// replaced on the server after the manifest was signed, is refused in one line that names the target.
TEST(UpdateCheck, AFileWithoutTheSignedDigestIsDeletedAndNothingStarts) {
    // The optional members keep "use the harness's default" apart from an empty value: digestText
    // set to an empty string lists no digest, while an unset one lists the proper digest. The two
    // malformed digests fail for different reasons, 64 characters that are not hex and 63 that
    // are.
    struct Case {
        const char* name;
        std::optional<QByteArray> listed;  // what the manifest's digest is of
        QByteArray served;                 // empty: the harness's program
        std::optional<std::string> digestText;
        bool downloads;
        QString says;
    } cases[] = {
        {"manifest digest of other bytes",
         QByteArray("#!/bin/sh\necho an older build\n"),
         {},
         {},
         true,
         "下载的升级文件与升级信息中的 SHA-256 不符，已删除，未启动："},
        {"file replaced after signing",
         {},
         QByteArray("#!/bin/sh\necho replaced\n"),
         {},
         true,
         "下载的升级文件与升级信息中的 SHA-256 不符，已删除，未启动："},
        {"no digest", {}, {}, std::string(), false, "升级信息中没有有效的 SHA-256 校验值（sha256c"},
        {"digest not hex", {}, {}, std::string(64, 'g'), false, "升级信息中没有有效的 SHA-256 校验值（sha256c"},
        {"digest too short", {}, {}, std::string(63, 'a'), false, "升级信息中没有有效的 SHA-256 校验值（sha256c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.listed = c.listed;
        h.digestText = c.digestText;
        // The order matters: the bytes to be listed are taken from program before it is
        // overwritten with what the server will send.
        if (!c.served.isEmpty()) {
            h.listed = h.program;  // the manifest signs these bytes; the server then serves others
            h.program = c.served;
        }
        h.run();  // headless: ends after the refused file instead of counting
        const QStringList lines = h.log.all();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().startsWith(c.says)) << lines.join("\n").toStdString();
        EXPECT_EQ(lines.filter(c.says).size(), 1) << lines.join("\n").toStdString();
        if (c.downloads) {
            EXPECT_TRUE(lines.last().endsWith(QDir::toNativeSeparators(h.target()))) << lines.last().toStdString();
        }
        EXPECT_TRUE(lines.filter(".zelvor-dl-").isEmpty()) << lines.join("\n").toStdString();
        EXPECT_EQ(h.requested("/files/program"), c.downloads);
        // An unusable digest is found before the question, so the user is not asked to agree to an
        // update that could not be checked.
        EXPECT_EQ(h.host.questions.size(), c.downloads ? 1 : 0);
        // Neither the refused file, nor a partial one, nor a download note may remain.
        EXPECT_EQ(fx::tree(h.dataRoot()), QStringList{});
        EXPECT_EQ(h.host.ended, 0);
        EXPECT_FALSE(fx::exists(h.marker()));
    }
}

// A file already in the update folder is started when it verifies. One that does not is replaced
// only when an earlier check downloaded it and it is unchanged since; anything else stays.
TEST(UpdateCheck, AnExistingFileIsStartedOrReplacedOnlyWhenItIsOurs) {
    // The note beside a download is what tells the program's own file from the user's, and a
    // changed file no longer counts as its own. The two later cases differ in where the file came
    // from, but both leave it untouched.
    enum Before { UsersRelease, OurOlderDownload, UsersFile, OurDownloadChangedSince };
    struct Case {
        const char* name;
        Before before;
        bool downloads, starts;
        QString says;  // in the last log line when nothing starts
    } cases[] = {
        {"the release, put there by the user", UsersRelease, false, true, {}},
        {"an earlier download, now outdated", OurOlderDownload, true, true, {}},
        {"a file of the user's", UsersFile, false, false, "该文件不是升级时下载的，未删除，未升级"},
        {"an earlier download, changed since", OurDownloadChangedSince, false, false, "该文件不是升级时下载的"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const QByteArray release = h.program;
        if (c.before == OurOlderDownload || c.before == OurDownloadChangedSince) {
            // An earlier check downloaded and started the release before this one.
            h.program = "#!/bin/sh\necho older > '" + QFile::encodeName(h.marker()) + "'\n";
            h.run();
            // Waits for the older program's text, not merely for its marker to exist. Removing the
            // marker while that process is still writing could let it reappear and be taken for
            // the second run's.
            ASSERT_TRUE(eventually([&] { return fx::readFile(h.marker()) == "older\n"; }, 10000));
            QFile::remove(h.marker());
            // Forgets the requests of the first run, so the check for a download below sees those
            // of the second alone.
            h.server.clear();
            h.program = release;
            if (c.before == OurDownloadChangedSince) fx::writeFile(h.target(), "#!/bin/sh\n# changed by the user\n");
        } else {
            fx::writeFile(h.target(), c.before == UsersRelease ? release : QByteArray("the user's"));
        }
        const QByteArray before = fx::readFile(h.target());
        // Already 1 when an earlier check ran above and 0 otherwise, so the expectation is
        // relative to it.
        const int endedBefore = h.host.ended;

        h.run();

        EXPECT_EQ(h.requested("/files/program"), c.downloads);
        if (c.starts) {
            // The marker exists as soon as the shell opens it; its text follows.
            EXPECT_TRUE(eventually([&] { return fx::readFile(h.marker()) == "started\n"; }, 10000))
                << fx::readFile(h.marker()).toStdString();
            EXPECT_EQ(fx::readFile(h.target()), release);
            EXPECT_EQ(h.host.ended, endedBefore + 1);
            if (c.downloads) {
                EXPECT_EQ(h.log.all().filter("已删除，重新下载").size(), 1) << h.log.all().join("\n").toStdString();
            }
        } else {
            EXPECT_TRUE(h.log.all().last().contains(c.says)) << h.log.all().join("\n").toStdString();
            // Compared with the content read just before the second run, so the file must be kept
            // byte for byte, not just by name.
            EXPECT_EQ(fx::readFile(h.target()), before);
            EXPECT_EQ(h.host.ended, endedBefore);
            EXPECT_FALSE(fx::exists(h.marker()));
        }
    }
}

// The server names a file, never where it goes: a name of a user's file in the data root (a portable
// install keeps README.md there) leaves that file and its ".tmp" alone, whether the download works
// or the server answers 404.
TEST(UpdateCheck, AFileNamedLikeAUserFileLeavesTheUserFileAlone) {
    for (const int status : {200, 404}) {
        SCOPED_TRACE(status);
        Harness h;
        h.name = "notes.txt";
        h.programStatus = status;
        // Covers the three files in the data root and a ".tmp" beside the target in the update
        // folder. The target itself, notes.txt in that folder, is the one the download may create.
        const QStringList mine = {h.dataRoot() + "/notes.txt", h.dataRoot() + "/notes.txt.tmp",
                                  h.dataRoot() + "/README.md", h.updateFolder() + "/notes.txt.tmp"};
        for (const QString& f : mine) fx::writeFile(f, "the user's");

        h.run();

        EXPECT_TRUE(h.requested("/files/program"));
        for (const QString& f : mine) EXPECT_EQ(fx::readFile(f), "the user's") << f.toStdString();
        if (status == 200) {
            EXPECT_EQ(fx::readFile(h.target()), h.program);
            EXPECT_TRUE(eventually([&] { return fx::exists(h.marker()); }, 10000));
            EXPECT_EQ(h.host.ended, 1);
        } else {
            // The server's status reaches the user in the last line, and no empty or partial
            // target is left.
            EXPECT_TRUE(h.log.all().last().contains("404")) << h.log.all().join("\n").toStdString();
            EXPECT_FALSE(fx::exists(h.target()));
            EXPECT_EQ(h.host.ended, 0);
        }
    }
}

// Partial downloads a killed check left in the update folder go when the next check starts; one a
// running download holds, and the user's files, stay.
TEST(UpdateCheck, RemovesPartialDownloadsAKilledCheckLeft) {
    Harness h;
    // The same version as the running one, so the check ends without an offer and whatever changes
    // in the folder is the clean-up's work.
    h.version = "4.08";
    fx::writeFile(h.updateFolder() + "/.zelvor-dl-abc123", QByteArray(1 << 20, 'p'));
    const QString held = fx::writeFile(h.updateFolder() + "/.zelvor-dl-def456", "being written");
    fx::writeFile(h.updateFolder() + "/.zelvor-dl-notes.txt", "the user's");
    fx::writeFile(h.updateFolder() + "/notes.txt", "the user's");
    QFile holder(held);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    // The lock marks the file as in use. It goes with the open file and not with the process, so
    // the check, which opens the file itself, finds it taken although both run in this process.
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX), 0);

    h.run();

    EXPECT_EQ(fx::tree(h.updateFolder()), QStringList({".zelvor-dl-def456", ".zelvor-dl-notes.txt", "notes.txt"}));
    // The clean-up is reported before the version line: it happens first, whatever the server
    // answers.
    EXPECT_EQ(h.log.all(), (QStringList{"已清理上次中断留下的临时文件：1个", kSameLine}));
}

TEST(UpdateCheck, ABadKeySettingOrFileNameStopsBeforeAnyDownload) {
    // An empty key leaves the harness's valid one in place, so each case has exactly one fault.
    // The first key is proper Base64 but decodes to 31 bytes, one short of an Ed25519 key.
    struct Case {
        const char* name;
        QString key;
        std::string file;
        QString says;
    } cases[] = {
        {"key of 31 bytes", QString::fromLatin1(QByteArray(31, 'k').toBase64()), "Zelvor_new.run", "update_pubkey"},
        {"key not base64", "not a key", "Zelvor_new.run", "update_pubkey"},
        {"file name with a folder", {}, "../Zelvor_new.run", "文件名无效"},
        {"hidden file name", {}, ".profile", "文件名无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (!c.key.isEmpty()) h.app.services.setValue(settings::kUpdatePubkey, c.key);
        h.name = c.file;
        h.run();
        ASSERT_FALSE(h.log.all().isEmpty());
        EXPECT_TRUE(h.log.all().last().contains(c.says)) << h.log.all().join("\n").toStdString();
        // Without a usable key the server is not even asked.
        EXPECT_EQ(h.requested("/qxai/index.json"), c.key.isEmpty());
        EXPECT_FALSE(h.requested("/files/program"));
        EXPECT_TRUE(h.host.questions.isEmpty());
        // Lists the whole temporary folder instead of the data root, so a file that "../" had
        // carried outside would be found too.
        EXPECT_EQ(fx::tree(h.dir.path()).filter("Zelvor_new").size(), 0);
    }
}

// A version an earlier check started runs from the update folder, and the answer names it.
TEST(UpdateCheck, TheRunningProgramIsNeverReplaced) {
    // Each name clashes for another reason: "zelvor" is the program's file name, "Zelvor-CLI" is
    // the command-line tool in different case, and "myprogram" is the file the process was started
    // from.
    for (const char* name : {"zelvor", "Zelvor-CLI", "myprogram"}) {
        SCOPED_TRACE(name);
        Harness h;
        const QString folder = h.updateFolder();
        // The running file's name differs from programFileName, as it can after an earlier update,
        // so the check has to consider the path as well.
        const QString program = folder + QStringLiteral("/myprogram");
        for (const char* own : {"myprogram", "zelvor-cli", "zelvor"})
            fx::writeFile(folder + u'/' + QString::fromUtf8(own), "the program in use");
        h.name = name;
        UpdateOptions o;
        o.programFileName = QStringLiteral("zelvor");
        o.programPath = program;
        o.startWaitMs = 0;
        UpdateCheck(h.ctx, o);
        ASSERT_FALSE(h.log.all().isEmpty());
        EXPECT_TRUE(h.log.all().last().startsWith(QStringLiteral("升级文件与正在运行的程序同名，未升级：")))
            << h.log.all().join("\n").toStdString();
        EXPECT_FALSE(h.requested("/files/program"));
        // All three files are compared, not just the one the server named, so replacing a
        // neighbour would fail as well.
        for (const char* own : {"myprogram", "zelvor-cli", "zelvor"})
            EXPECT_EQ(fx::readFile(folder + u'/' + QString::fromUtf8(own)), "the program in use");
    }
}

// zelvor-cli: the same check headless; --yes answers the question OK.
TEST(UpdateCheck, CliStartsASignedUpdateAndExitsZero) {
    // Uses the server without Harness: the settings reach the child process through its
    // environment, and form, log and host are the tool's own.
    fx::UpdateServer s;
    int rc = -1;
    const QString out =
        QString::fromUtf8(fx::run(fx::toolPath(QStringLiteral("zelvor-cli")), {"update-check", "--yes"}, &rc, s.env()));
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(kNewerLine)) << out.toStdString();
    EXPECT_TRUE(out.contains("已启动新版本，程序即将退出")) << out.toStdString();
    EXPECT_TRUE(eventually([&] { return fx::exists(s.marker()); }, 10000));
    EXPECT_TRUE(QFileInfo(s.target()).isExecutable());
}

// A refused download ends the headless check at once, in one line that names the target (not the
// partial file) and does not end in "完成".
TEST(UpdateCheck, CliEndsAfterARefusedFileInOneLine) {
    fx::UpdateServer s;
    // Lists the digest of the current bytes first and then replaces them, so the signed manifest
    // and the served file disagree.
    s.listed = s.program;
    s.program = "#!/bin/sh\necho replaced on the server\n";
    int rc = -1;
    const QString out = QString::fromUtf8(
        fx::run(fx::toolPath(QStringLiteral("zelvor-cli")), {"run", "update-check", "--yes"}, &rc, s.env(), 30000));
    // A refused file still gives exit code 0, so a script has to read the output to learn that
    // nothing was installed.
    EXPECT_EQ(rc, 0) << out.toStdString();
    const QStringList refused = out.split('\n').filter("下载的升级文件与升级信息中的 SHA-256 不符");
    ASSERT_EQ(refused.size(), 1) << out.toStdString();
    EXPECT_TRUE(refused[0].endsWith("已删除，未启动：" + QDir::toNativeSeparators(s.target()))) << out.toStdString();
    EXPECT_FALSE(out.contains(".zelvor-dl-")) << out.toStdString();
    // A count of 2 would mean that the check had gone on to further passes instead of ending with
    // the refusal.
    EXPECT_FALSE(out.contains("正在下载，请稍后...2")) << out.toStdString();
    EXPECT_FALSE(fx::exists(s.target()));
    EXPECT_FALSE(fx::exists(s.marker()));
}
