#include "lookups/lookups.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <random>
#include <thread>

#include "lookups/dns.h"
#include "support/loopback_server.h"
#include "support/loopback_socket.h"
#include "support/tool_fixture.h"

namespace {
const QString kHttp = lookups::kHttpProxy;
const QString kSocks = lookups::kSocksProxy;
const QString kServer = lookups::kProxyServer;
const QString kUser = lookups::kProxyUser;
const QString kPassword = lookups::kProxyPassword;
// The last line in the result box whenever a proxy check fails, whatever the cause; the cause
// itself goes to the log.
const QString kFailed = QStringLiteral("使用代理访问失败，请检查协议、服务器地址和账号密码是否正确");
// Both proxies are set up with it, and the proxy test searches all it has logged for this text, so
// it must not be a word that a message could contain by itself.
const char* const kProxyPassword = "pw-7Qx2";

// The two radios share a group, and the tests switch only the wanted one on, relying on the other
// to go off.
ControlTable lookupPage() {
    ControlSpec http{kHttp, ControlKind::Radio, QStringLiteral("http代理"), true};
    http.group = QStringLiteral("proxy");
    ControlSpec socks{kSocks, ControlKind::Radio, QStringLiteral("socks5代理")};
    socks.group = QStringLiteral("proxy");
    return {http,
            socks,
            {kServer, ControlKind::Edit, {}},
            {kUser, ControlKind::Edit, {}},
            {kPassword, ControlKind::Edit, {}},
            {lookups::kResultBox, ControlKind::MultiEdit, {}}};
}

// A loopback port nothing listens on right now.
bool bindsOnLoopback(int type, quint16 port) {
    // Tries the bind itself and gives the port back at once, so the result holds for that moment
    // only. If no socket could be made, the bind fails on -1 and the port counts as taken.
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A port for a server the test starts, free for TCP and UDP alike (dnsmasq takes both). It lies below
// the kernel's range for outgoing connections, so the other tests' connections, which run at the
// same time, cannot take it between this check and the server's start.
quint16 freePort(int) {
    // Seeded once per process, so that test programs running at the same time do not all try the
    // same ports in the same order.
    static std::mt19937 random(std::random_device{}());
    // Has no limit on its tries: it ends with the first port that can be bound both ways.
    for (;;) {
        const auto port = quint16(std::uniform_int_distribution<int>(20000, 32000)(random));
        if (bindsOnLoopback(SOCK_STREAM, port) && bindsOnLoopback(SOCK_DGRAM, port)) return port;
    }
}

// A completed TCP connection is enough. Nothing is sent, so it shows that the program listens but
// not that it answers properly; on loopback a port without a listener refuses at once.
bool acceptsConnections(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls cond for at most ms, without an event loop.
bool within(int ms, const std::function<bool()>& cond) {
    // Time spent inside cond counts too, and a slow cond can run past ms because it is not
    // interrupted.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, so that a condition met during the final sleep still counts; with ms at 0
    // this is the only one.
    return cond();
}

// A helper program of the tests (proxy, DNS server) with its own configuration, ended with the test.
class Daemon {
   public:
    // A constructor cannot end the test with an ASSERT, so a failure is kept in problem and comes
    // out when the test calls whyNot().
    Daemon(const QString& program, const QStringList& args) {
        // Searches PATH first, then the two system folders, which an ordinary user's PATH often
        // leaves out although servers are installed there.
        QString exe = QStandardPaths::findExecutable(program);
        if (exe.isEmpty())
            exe = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (exe.isEmpty()) {
            problem = program.toStdString() + " is not installed (scripts/setup installs it)";
            return;
        }
        process.setProgram(exe);
        process.setArguments(args);
        // Error output joins the normal output, so the text from whyNot() holds both.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        // Started means only that the process exists; its port may not be open yet, which is what
        // whyNot() waits for.
        if (!process.waitForStarted(10000)) problem = program.toStdString() + " did not start";
    }
    // Asks the program to end and kills it if it has not done so after 5 seconds. Waiting after
    // the kill lets QProcess see the end before it is destroyed. A program that was never started,
    // or has ended by itself, needs nothing.
    ~Daemon() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Why the program is not serving, with what it printed; empty once ready() said yes.
    std::string whyNot(const std::function<bool()>& ready) {
        // A program that is not installed or did not start is reported at once, without the 10
        // seconds of polling.
        if (!problem.empty()) return problem;
        if (within(10000, ready)) return {};
        // No event loop runs here, so QProcess takes in the program's output only during a wait;
        // without this one readAll() could come back empty.
        process.waitForReadyRead(100);
        return process.program().toStdString() + " is not serving: " + process.readAll().toStdString();
    }

    QProcess process;
    std::string problem;
};

class LookupsTest : public ToolTest {
   protected:
    LookupsTest() : ToolTest(lookupPage()) {}
    void SetUp() override {
        ToolTest::SetUp();
        // Answers the address it sees the request come from: 127.0.0.1 directly, 127.0.0.2 through a proxy.
        echo.setHandler([](const fx::HttpRequest& r) {
            // An answer that arrives but holds no address, for the case where the echo is
            // reachable and still of no use.
            if (r.path() == "/down") return fx::HttpResponse{503, {}, "<html>busy</html>"};
            return fx::HttpResponse{200, {}, r.peer + "\n"};
        });
        // Both settings lead to the same server and get the same kind of answer; only the path
        // differs.
        setService(settings::kEchoUrl, echoUrl("/"));
        setService(settings::kProxyEchoUrl, echoUrl("/proxy"));
    }
    void setService(settings::Key key, const QString& value) { app.services.setValue(key, value); }
    QString echoUrl(const char* path) const { return QString::fromStdString(echo.url()) + QString::fromUtf8(path); }
    // Empty parts are skipped because each line ends with a line break; an empty box gives an
    // empty list.
    QStringList results() const { return form.text(lookups::kResultBox).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    fx::LoopbackServer echo;
};

TEST_F(LookupsTest, TheExternalAddressComesFromTheEchoAndIsAppendedAsALine) {
    // Text from an earlier lookup. The whole box is compared afterwards, so replacing it, or
    // leaving out a line break, would show.
    form.setText(lookups::kResultBox, QStringLiteral("显卡型号：X\n"));
    run(externalIpJob);
    EXPECT_EQ(form.text(lookups::kResultBox), QStringLiteral("显卡型号：X\n外网ip：127.0.0.1\n"));
    // Must hold before the first request is looked at by index.
    ASSERT_EQ(echo.requestCount(), 1u);
    EXPECT_EQ(echo.requests()[0].header("User-Agent"),
              "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
}

TEST_F(LookupsTest, WithoutAnAnswerFromTheEchoTheTxtRecordNamesTheAddressToAsk) {
    const quint16 port = freePort(SOCK_DGRAM);
    // dnsmasq started by root switches to another account unless it is given one; naming the
    // current user keeps it as it is.
    const passwd* me = ::getpwuid(::geteuid());
    // With no resolv file, no hosts file and an empty configuration, it knows only the records
    // given here, whatever the machine's own DNS settings are. The address is once in quotes and
    // once without, and both forms must lead to a fetch.
    Daemon dnsmasq(
        QStringLiteral("dnsmasq"),
        {QStringLiteral("--no-daemon"), QStringLiteral("--port=%1").arg(port),
         QStringLiteral("--listen-address=127.0.0.1"), QStringLiteral("--bind-interfaces"),
         QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"), QStringLiteral("--conf-file=/dev/null"),
         QStringLiteral("--pid-file="), QStringLiteral("--user=") + QString::fromLocal8Bit(me->pw_name),
         QStringLiteral("--txt-record=echo.zelvor.test,\"%1\"").arg(echoUrl("/via-txt")),
         QStringLiteral("--txt-record=plain.zelvor.test,%1").arg(echoUrl("/via-plain")),
         QStringLiteral("--txt-record=words.zelvor.test,no address here"),
         QStringLiteral("--txt-record=file.zelvor.test,file:///etc/passwd")});
    const dns::Server server{QStringLiteral("127.0.0.1"), port};
    // Ready means that a query for one of the records gets it back, which says more than an open
    // port. Each try waits at most 300 ms, so several fit into the 10 seconds.
    const std::string why = dnsmasq.whyNot(
        [&] { return dns::queryTxt(server, QStringLiteral("echo.zelvor.test"), 300).records.size() == 1; });
    ASSERT_TRUE(why.empty()) << why;
    setService(settings::kDnsServer, QStringLiteral("127.0.0.1:%1").arg(port));

    struct Case {
        QString echoUrl;
        const char* name;
        const char* line;
        const char* fetched;  // the path the address from the record was asked at
    };
    // The echo fails in three ways: nothing listens on port 9, /down answers with status 503, and
    // an empty setting gives no address at all. The last three names lead to a text without an
    // address, to a file: address that must not be fetched, and to no record; each leaves the
    // label with nothing after it.
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:9/"), "echo.zelvor.test", "外网ip：127.0.0.1", "/via-txt"},
        {echoUrl("/down"), "ECHO.zelvor.test.", "外网ip：127.0.0.1", "/via-txt"},  // an error page is no address
        {QString(), "plain.zelvor.test", "外网ip：127.0.0.1", "/via-plain"},
        {QStringLiteral("http://127.0.0.1:9/"), "words.zelvor.test", "外网ip：", nullptr},
        {QStringLiteral("http://127.0.0.1:9/"), "file.zelvor.test", "外网ip：", nullptr},
        {QStringLiteral("http://127.0.0.1:9/"), "missing.zelvor.test", "外网ip：", nullptr},
    };
    for (const Case& c : cases) {
        // Forgets the requests of the case before, so the paths collected below belong to this
        // one.
        echo.clear();
        form.setText(lookups::kResultBox, QString());
        setService(settings::kEchoUrl, c.echoUrl);
        setService(settings::kEchoTxtName, QString::fromUtf8(c.name));
        run(externalIpJob);
        EXPECT_EQ(results(), QStringList{QString::fromUtf8(c.line)}) << c.name << " " << log.shown();
        std::vector<std::string> paths;
        // The /down request is the first attempt, made before the record is looked up, so it is
        // left out. What remains must be exactly the one fetch at the record's address, or
        // nothing.
        for (const fx::HttpRequest& r : echo.requests())
            if (r.path() != "/down") paths.push_back(r.path());
        EXPECT_EQ(paths, c.fetched ? std::vector<std::string>{c.fetched} : std::vector<std::string>{}) << c.name;
    }

    // A resolver that is not an address gives the empty line and says why.
    setService(settings::kDnsServer, QStringLiteral("dns.example.com"));
    // The loop ended with a name that has no record. With a good name back in place, and the echo
    // still set to port 9, the resolver setting alone explains the empty line.
    setService(settings::kEchoTxtName, QStringLiteral("echo.zelvor.test"));
    form.setText(lookups::kResultBox, QString());
    run(externalIpJob);
    EXPECT_EQ(results(), QStringList{QStringLiteral("外网ip：")});
    EXPECT_NE(log.shown().find("dns.example.com"), std::string::npos) << log.shown();
}

// An https echo that fails in TLS (a certificate nobody vouches for, as without CA certificates, or a
// server that speaks no TLS) gives the empty line and a log line with the library's reason after ours.
TEST_F(LookupsTest, AnHttpsEchoThatFailsInTlsSaysWhy) {
    const QString pem = tmp.path() + QStringLiteral("/tls");
    int rc = -1;
    fx::run(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", pem + "-key.pem", "-out",
             pem + "-cert.pem"},
            &rc);
    ASSERT_EQ(rc, 0) << "openssl could not make a certificate";
    const quint16 port = freePort(SOCK_STREAM);
    Daemon tls(QStringLiteral("openssl"), {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                                           pem + "-cert.pem", "-key", pem + "-key.pem", "-www", "-quiet"});
    const std::string why = tls.whyNot([&] { return acceptsConnections(port); });
    ASSERT_TRUE(why.empty()) << why;
    // A server that answers plain HTTP to whatever arrives, so the handshake meets no TLS at all.
    int plainPort = 0;
    const int plain = fx::bindLoopback(SOCK_STREAM, &plainPort);
    // Must come before the job runs: from here on the kernel completes connections and queues
    // them, even if the thread has not reached accept yet.
    ASSERT_EQ(::listen(plain, 4), 0);
    // Serves a single connection. It reads the client's opening bytes first and then answers in
    // plain HTTP, so the client finds text where it expects a TLS reply. The size less 1 leaves
    // out the literal's closing zero byte.
    std::thread answering([plain] {
        const int fd = ::accept(plain, nullptr, nullptr);
        if (fd < 0) return;
        char hello[512];
        const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (::read(fd, hello, sizeof hello) > 0 && ::write(fd, answer, sizeof answer - 1) < 0) ADD_FAILURE();
        ::close(fd);
    });

    struct Case {
        const char* what;
        QString url;
        const char* reason;  // a word of the library's message
    };
    const Case cases[] = {
        {"self-signed certificate", QStringLiteral("https://127.0.0.1:%1/").arg(port), "certificate"},
        {"no TLS on the port", QStringLiteral("https://127.0.0.1:%1/").arg(plainPort), "SSL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that exactly one line can be asked for below.
        log.lines.clear();
        form.setText(lookups::kResultBox, QString());
        setService(settings::kEchoUrl, c.url);
        run(externalIpJob);
        EXPECT_EQ(results(), QStringList{QStringLiteral("外网ip：")});
        EXPECT_EQ(log.lines.size(), 1) << log.shown();
        const QString line = log.lines.value(0);
        // Ends with the opening parenthesis, so what follows it is the library's reason and the
        // closing parenthesis. Asking for more than one further character makes sure the reason is
        // not empty.
        const QString head = QStringLiteral("IP 查询地址 %1 没有给出结果：711 发送请求失败!（").arg(c.url);
        EXPECT_TRUE(line.startsWith(head) && line.endsWith(QStringLiteral("）")) && line.size() > head.size() + 1)
            << line.toStdString();
        // Looks for one word and ignores case, because the library's wording is not fixed here.
        EXPECT_TRUE(line.mid(head.size()).contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << line.toStdString();
    }
    ::shutdown(plain, SHUT_RDWR);
    // The shutdown before this wakes an accept that is still waiting, so the join returns even if
    // a failed case never connected. The socket is closed only after the thread has let go of it.
    answering.join();
    ::close(plain);
}

// Lines as lspci prints them: slot, device class, then maker and model. The expected texts hold
// only the last part, without "(rev a1)".
TEST(AdapterChoice, PrefersTheDiscreteAdapterInKeywordOrder) {
    const QString intel =
        QStringLiteral("00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)");
    const QString nvidia =
        QStringLiteral("01:00.0 3D controller: NVIDIA Corporation GP107M [GeForce GTX 1050 Mobile] (rev a1)");
    const QString radeon =
        QStringLiteral("03:00.0 Display controller: Advanced Micro Devices, Inc. Ellesmere [Radeon RX 470/480]");
    // This line and the next name Intel and NVIDIA but are no display adapters; they must not be
    // chosen even when nothing else is there.
    const QString bridge = QStringLiteral("00:00.0 Host bridge: Intel Corporation Device 0d57");
    const QString audio = QStringLiteral("01:00.1 Audio device: NVIDIA Corporation GP107GL High Definition Audio");
    struct Case {
        const char* what;
        QStringList output;
        QString chosen;
    };
    // The maker decides and not the position: Intel is listed first in the first two cases and
    // loses both times. It is taken when it is the only known one, and a VMware adapter alone
    // gives an empty text.
    const Case cases[] = {
        {"Intel listed before NVIDIA",
         {bridge, intel, audio, nvidia},
         QStringLiteral("NVIDIA Corporation GP107M [GeForce GTX 1050 Mobile]")},
        {"only RX names the card",
         {intel, radeon},
         QStringLiteral("Advanced Micro Devices, Inc. Ellesmere [Radeon RX 470/480]")},
        {"Intel alone", {bridge, intel}, QStringLiteral("Intel Corporation UHD Graphics 620")},
        {"no display adapter", {bridge, audio}, QString()},
        {"no known vendor", {QStringLiteral("00:0f.0 VGA compatible controller: VMware SVGA II Adapter")}, QString()},
        {"nothing printed", {}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookups::chooseAdapter(lookups::adaptersFromLspci(c.output.join(QLatin1Char('\n')))), c.chosen)
            << c.what;
    // The clean-up of a description line: runs of ten blanks, line breaks and the blanks around go.
    EXPECT_EQ(lookups::chooseAdapter({QStringLiteral("  NVIDIA GeForce GTX 1060          6GB\r\n")}),
              QStringLiteral("NVIDIA GeForce GTX 10606GB"));
}

TEST_F(LookupsTest, TheAdapterButtonAppendsTheChosenLineOrNothingWithoutLspci) {
    QTemporaryDir bin;
    fx::writeFile(bin.filePath(QStringLiteral("lspci")),
                  "#!/bin/sh\necho '00:02.0 VGA compatible controller: Intel Corporation HD Graphics 530'\n"
                  "echo '01:00.0 VGA compatible controller: NVIDIA Corporation GM206 [GeForce GTX 960] (rev a1)'\n");
    // The owner needs the right to execute as well, or the script would not count as a program in
    // the search of PATH.
    QFile::setPermissions(bin.filePath(QStringLiteral("lspci")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        // PATH holds nothing but the script's folder, so an installed lspci cannot answer instead.
        // The script still runs, as it names its shell by full path and echo is built into the
        // shell.
        fx::EnvVar path("PATH", bin.path());
        run(gpuModelJob);
    }
    // The second adapter the script prints is expected, not the Intel one before it, and without
    // its revision.
    EXPECT_EQ(results(), QStringList{QStringLiteral("显卡型号：NVIDIA Corporation GM206 [GeForce GTX 960]")});

    QTemporaryDir empty;
    // An empty folder as the whole PATH, so no lspci can be found. The box still holds the line
    // from the first run, which is why only the last line is compared below.
    fx::EnvVar path("PATH", empty.path());
    run(gpuModelJob);
    EXPECT_EQ(results().last(), QStringLiteral("显卡型号："));
    EXPECT_NE(log.shown().find("lspci"), std::string::npos) << log.shown();
}

TEST_F(LookupsTest, TheProxyCheckComparesTheAddressSeenThroughRealProxiesWithTheDirectOne) {
    QTemporaryDir conf;
    const quint16 httpPort = freePort(SOCK_STREAM);
    const QString tinyConf = conf.filePath(QStringLiteral("tinyproxy.conf"));
    fx::writeFile(tinyConf, QStringLiteral("Port %1\nListen 127.0.0.1\nBind 127.0.0.2\nBasicAuth user %2\n"
                                           "Timeout 30\nMaxClients 10\nLogLevel Error\n")
                                .arg(httpPort)
                                .arg(QString::fromUtf8(kProxyPassword))
                                .toUtf8());
    // With -d it stays in the foreground, so the process that Daemon holds is the proxy itself and
    // can be ended with the test.
    Daemon tinyproxy(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), tinyConf});
    std::string why = tinyproxy.whyNot([&] { return acceptsConnections(httpPort); });
    ASSERT_TRUE(why.empty()) << why;
    // Picked only now that tinyproxy is listening, so the check in freePort cannot come up with
    // the same port again.
    const quint16 socksPort = freePort(SOCK_STREAM);
    // The same arrangement for SOCKS5: -i is the address it listens on, -b the one it sends from,
    // and -u and -P the account.
    Daemon microsocks(QStringLiteral("microsocks"),
                      {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(socksPort), QStringLiteral("-u"), QStringLiteral("user"), QStringLiteral("-P"),
                       QString::fromUtf8(kProxyPassword), QStringLiteral("-b"), QStringLiteral("127.0.0.2")});
    why = microsocks.whyNot([&] { return acceptsConnections(socksPort); });
    ASSERT_TRUE(why.empty()) << why;
    // Chosen after both proxies are serving, so it is neither of theirs, and no server is started
    // on it.
    const quint16 deadPort = freePort(SOCK_STREAM);

    struct Case {
        const char* what;
        bool http;
        quint16 port;
        const char* user;
        const char* password;
        bool works;
        // The log line is compared only as far as this goes; an empty text accepts any reason that
        // passes the other checks.
        const char* reason;  // how the log line's reason begins
    };
    const char* const kAskedForPassword = "代理服务器要求账号密码，或账号密码不对（HTTP/";
    // Apart from wrong and missing passwords, two cases speak the wrong protocol to a running
    // proxy, with the right account, so only the protocol can be the cause of the failure.
    const Case cases[] = {
        {"http proxy with credentials", true, httpPort, "user", kProxyPassword, true, ""},
        {"socks5 proxy with credentials", false, socksPort, "user", kProxyPassword, true, ""},
        {"http proxy, wrong password", true, httpPort, "user", "wrong", false, kAskedForPassword},
        {"socks5 proxy, wrong password", false, socksPort, "user", "wrong", false, "代理服务器拒绝了连接"},
        {"http proxy without credentials", true, httpPort, "", "", false, kAskedForPassword},
        {"http chosen for the socks5 proxy", true, socksPort, "user", kProxyPassword, false, "代理服务器"},
        {"socks5 chosen for the http proxy", false, httpPort, "user", kProxyPassword, false, ""},
        {"nothing on the port", true, deadPort, "user", kProxyPassword, false, "无法连接代理服务器（"},
    };
    std::string logged;  // every case's lines, for the password check at the end
    // Sets up the whole form anew, so a case depends on nothing the one before it left behind. An
    // ASSERT in here leaves only this call, and the cases after it still run.
    const auto check = [&](const Case& c) {
        echo.clear();
        log.lines.clear();
        form.setText(lookups::kResultBox, QString());
        form.setChecked(c.http ? kHttp : kSocks, true);
        form.setText(kServer, QStringLiteral("127.0.0.1:%1").arg(c.port));
        form.setText(kUser, QString::fromUtf8(c.user));
        form.setText(kPassword, QString::fromUtf8(c.password));
        run(proxyCheckJob);
        const QString seen = c.works ? QStringLiteral("127.0.0.2") : QString();
        // The direct address is expected in failed cases too, as it is fetched without the proxy.
        // In those the third line ends after its label. The parentheses around the list keep the
        // macro from splitting it at its commas.
        EXPECT_EQ(results(), (QStringList{QStringLiteral("本机ip：127.0.0.1"), QStringLiteral("使用代理ip测试"),
                                          QStringLiteral("使用代理后获取到ip：") + seen,
                                          c.works ? QStringLiteral("此代理使用成功") : kFailed}))
            << c.what << "\n"
            << log.shown();
        // Gathered before the return below, so the lines of successful cases are searched for the
        // password too.
        logged += log.shown() + "\n";
        if (c.works) return;
        // The reason in Chinese first, the library's (or the proxy's) own words in parentheses.
        const QString prefix = QStringLiteral("通过代理访问失败：");
        ASSERT_EQ(log.lines.size(), 1) << c.what << "\n" << log.shown();
        const QString why = log.lines[0].mid(prefix.size());
        // 0x4E00 is where the main block of Chinese characters begins, so a reason that opens with
        // the library's English words fails. The test for an empty text must come before why[0] is
        // read.
        EXPECT_TRUE(log.lines[0].startsWith(prefix) && !why.isEmpty() && why[0].unicode() >= 0x4E00 &&
                    why.startsWith(QString::fromUtf8(c.reason)) && why.contains(QStringLiteral("（")) &&
                    why.endsWith(QStringLiteral("）")))
            << c.what << ": " << log.shown();
    };
    for (const Case& c : cases) check(c);
    EXPECT_EQ(logged.find(kProxyPassword), std::string::npos) << logged;

    // The proxy under test is used for every address, whatever the environment exempts from proxies.
    for (const char* variable : {"NO_PROXY", "no_proxy"}) {
        fx::EnvVar exempt(variable, QStringLiteral("*"));
        for (const Case& c : cases)
            if (c.works) check(c);
    }
}

TEST_F(LookupsTest, AProxyCheckWithoutAServerOrEchoEndsWithTheFailureLine) {
    // No server, a server text with more behind the port, and no echo address: in each case one
    // setting is unusable.
    for (const auto& [server, echoUrl] : {std::pair{QString(), this->echoUrl("/proxy")},
                                          std::pair{QStringLiteral("127.0.0.1:1 ; rm -rf"), this->echoUrl("/proxy")},
                                          std::pair{QStringLiteral("127.0.0.1:8080"), QString()}}) {
        form.setText(lookups::kResultBox, QString());
        form.setText(kServer, server);
        setService(settings::kProxyEchoUrl, echoUrl);
        run(proxyCheckJob);
        // Only the last line is compared, since the lines before it are not the point here.
        EXPECT_EQ(results().last(), kFailed) << server.toStdString();
    }
    // The log is not cleared between the runs, so three lines stand for the three cases.
    EXPECT_EQ(log.lines.size(), 3) << log.shown();
}
}  // namespace
