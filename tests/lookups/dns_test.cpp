/*
 * Checks the DNS code at two levels: messages built byte by byte and handed to its functions, and
 * a real exchange over loopback UDP. The builders nest: wireName, txtData and record make the
 * parts, and answerTo puts them behind a header that takes its id and question from the query
 * being answered. The exchange tests send to a UdpServer, whose handler turns one query into the
 * datagrams to return. That server runs on its own thread, because the query call blocks the
 * test's thread until it has a result.
 */
#include "lookups/dns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <thread>

#include "shell/job.h"
#include "support/gtest_qt.h"
#include "support/loopback_socket.h"

namespace {

// High byte first, as DNS sends its numbers: 0x1234 becomes 12 34. Bits above the low 16 are
// dropped.
QByteArray u16(int v) {
    return QByteArray(1, char((v >> 8) & 0xFF)) + char(v & 0xFF);
}

// Puts each label's length in front of it and a zero byte after the last: "echo.test" becomes 04
// echo 04 test 00, 11 bytes. Lengths are not checked, so the caller passes labels of at most 63
// bytes.
QByteArray wireName(const QByteArray& dotted) {
    QByteArray out;
    for (const QByteArray& label : dotted.split('.')) out += char(label.size()) + label;
    return out + '\0';
}

// The owner must already be in wire form: a wireName or a two-byte pointer. The length field is
// taken from data, so a test that wants it to disagree with the bytes has to cut the finished
// message.
QByteArray record(const QByteArray& owner, int type, const QByteArray& data) {
    // The explicit 4 is needed because the time to live (60 seconds) starts with zero bytes, at
    // which a plain literal would end.
    return owner + u16(type) + u16(1) + QByteArray("\0\0\0\x3c", 4) + u16(int(data.size())) + data;
}

QByteArray txtData(std::initializer_list<QByteArray> strings) {
    QByteArray out;
    for (const QByteArray& s : strings) out += char(s.size()) + s;
    return out;
}

// An answer to query: its header with the given flags and counts, the question as asked (or as
// given), then the records.
QByteArray answerTo(const QByteArray& query, const QList<QByteArray>& records, int flags = 0x8180,
                    const QByteArray& question = {}) {
    // The header is 12 bytes: id, flags and four counts, of which the last two stay zero. The
    // answer count is the true one, at bytes 6 and 7, where a test can overwrite it. mid(12)
    // repeats everything after the query's header, which is its question.
    return query.left(2) + u16(flags) + u16(1) + u16(int(records.size())) + u16(0) + u16(0) +
           (question.isEmpty() ? query.mid(12) : question) + records.join();
}

TEST(DnsServer, TakesAddressLiteralsWithOrWithoutAPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // Port 53 stands in where the text gives none. The colons of a bare "::1" belong to the
    // address, so an IPv6 address needs brackets before a port can follow, and brackets around an
    // IPv4 address are refused.
    const Case cases[] = {
        {"114.114.114.114", true, "114.114.114.114", 53},
        {" 127.0.0.1:5353 ", true, "127.0.0.1", 5353},
        {"::1", true, "::1", 53},
        {"[::1]:5353", true, "::1", 5353},
        {"[::1]", true, "::1", 53},
        {"dns.example.com", false, "", 0},  // a name would need a resolver first
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:70000", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:53x", false, "", 0},
        {"[127.0.0.1]:53", false, "", 0},
        {"[::1]x", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        dns::Server s;
        // A wrong verdict ends the test, as the host and port would then mean nothing. After an
        // expected refusal they are not compared.
        ASSERT_EQ(dns::parseServer(QString::fromUtf8(c.text), &s), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.host, QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
    }
}

TEST(DnsQuery, IsOneTxtQuestionAndRefusesNamesThatAreNotDnsNames) {
    const QByteArray q = dns::txtQuery(0x1234, QStringLiteral("Echo.Example.com."));
    // The name is expected in lower case and without its final dot. After the id come the flag
    // that asks for recursion and a count of one question; type 16 is TXT and class 1 is IN.
    EXPECT_EQ(q, QByteArray("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + wireName("echo.example.com") +
                     u16(16) + u16(1));
    // Byte 12 is the first label's length, so its text starts at 13. The next check starts at 12
    // to see the length 3 as well.
    EXPECT_EQ(dns::txtQuery(1, QStringLiteral("回显.例子.cn")).mid(13, 4), QByteArray("xn--"));  // ACE form
    EXPECT_EQ(dns::txtQuery(1, QStringLiteral("_ip.echo.test")).mid(12, 4), QByteArray("\x03_ip"));
    // An empty query is the refusal. A 64-character label is one over the limit of 63; in the last
    // name each label has a legal 60, but five of them with dots make 305 characters, over the 255
    // a name may take.
    for (const QString& bad :
         QStringList{QString(), QStringLiteral("."), QStringLiteral("a..b"), QStringLiteral("a b.c"),
                     QStringLiteral("a\"b.c"), QString(QString(64, QLatin1Char('a')) + QStringLiteral(".com")),
                     QString(QString(60, QLatin1Char('a')) + QLatin1Char('.')).repeated(5)})
        EXPECT_TRUE(dns::txtQuery(1, bad).isEmpty()) << bad.toStdString();
}

TEST(DnsAnswer, GivesTheTxtRecordsOfTheNameAndRefusesAnythingMalformed) {
    const QByteArray q = dns::txtQuery(0xBEEF, QStringLiteral("echo.test"));
    const QByteArray owner = QByteArray("\xC0\x0C", 2);  // points at the question's name
    const QByteArray url = txtData({"http://127.0.0.1:8080/", "ip"});
    const QByteArray cname = record(owner, 5, wireName("target.test"));
    // Owned by the CNAME's target and not by the name asked for, so it counts only if the CNAME is
    // followed.
    const QByteArray viaCname = record(wireName("target.test"), 16, txtData({"http://cname/"}));

    struct Case {
        const char* what;
        QByteArray answer;
        bool ok;
        QStringList records;
    };
    // Differs from the query's id in a single bit: 0xBEEF becomes 0xBEEE.
    QByteArray otherId = answerTo(q, {record(owner, 16, url)});
    otherId[1] = char(otherId[1] ^ 1);
    // Offsets count from the message's start. The header takes 12 bytes and the question 15, so
    // the first record begins at 27, or 0x1B: a pointer there to 0x1B names itself, and 0x40 lies
    // further on. Chopping 3 bytes removes exactly the string "ip", so what remains is well formed
    // and only the record's length gives the cut away. An answer without a matching record is
    // still ok, with an empty list.
    const Case cases[] = {
        {"one record, strings joined", answerTo(q, {record(owner, 16, url)}), true, {"http://127.0.0.1:8080/ip"}},
        {"question echoed in other case",
         answerTo(q, {record(owner, 16, url)}, 0x8180, wireName("ECHO.Test") + u16(16) + u16(1)),
         true,
         {"http://127.0.0.1:8080/ip"}},
        {"records of other names ignored", answerTo(q, {record(wireName("other.test"), 16, url)}), true, {}},
        {"a CNAME leads to the records", answerTo(q, {cname, viaCname}), true, {"http://cname/"}},
        {"no record", answerTo(q, {}), true, {}},
        {"another id", otherId, false, {}},
        {"not a response", answerTo(q, {record(owner, 16, url)}, 0x0100), false, {}},
        {"no such name", answerTo(q, {}, 0x8183), false, {}},
        {"refused", answerTo(q, {}, 0x8185), false, {}},
        {"truncated", answerTo(q, {record(owner, 16, url)}, 0x8380), false, {}},
        {"another question", answerTo(q, {}, 0x8180, wireName("evil.test") + u16(16) + u16(1)), false, {}},
        {"another type asked", answerTo(q, {}, 0x8180, wireName("echo.test") + u16(1) + u16(1)), false, {}},
        {"header only", q.left(2) + u16(0x8180) + u16(1) + u16(0) + u16(0) + u16(0), false, {}},
        {"cut inside the question", answerTo(q, {}).left(20), false, {}},
        {"record data past the end", answerTo(q, {record(owner, 16, url)}).chopped(3), false, {}},
        {"string past its record", answerTo(q, {record(owner, 16, QByteArray("\x09short", 6))}), false, {}},
        {"pointer to itself", answerTo(q, {record(QByteArray("\xC0\x1B", 2), 16, url)}), false, {}},
        {"pointer forwards", answerTo(q, {record(QByteArray("\xC0\x40", 2), 16, url)}), false, {}},
        {"reserved label kind", answerTo(q, {record(QByteArray("\x80", 1), 16, url)}), false, {}},
        {"more records counted than sent", answerTo(q, {record(owner, 16, url)}).replace(6, 2, u16(2)), false, {}},
    };
    for (const Case& c : cases) {
        const dns::TxtAnswer a = dns::parseTxtAnswer(c.answer, q);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        // Compared for refused answers too: records read before the fault was met must not be
        // handed out.
        EXPECT_EQ(a.records, c.records) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(a.problem.isEmpty()) << c.what;
        }
    }
}

// A UDP server on loopback that answers each query through a handler (empty: no answer).
class UdpServer {
   public:
    explicit UdpServer(std::function<QList<QByteArray>(const QByteArray&)> handler) : handler_(std::move(handler)) {
        // The socket is bound before the thread starts, so port() is right once the constructor
        // returns and an early query waits in the socket.
        fd_ = fx::bindLoopback(SOCK_DGRAM, &port_);
        thread_ = std::thread([this] { serve(); });
    }
    // The descriptor is closed only after the join, because serve() uses it until it sees the
    // flag, which can take one poll of 50 ms.
    ~UdpServer() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    quint16 port() const { return quint16(port_); }
    int queries() const { return queries_; }

   private:
    void serve() {
        char buf[4096];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // The short wait lets the loop look at stopping_ again; a bare recvfrom would block
            // for good when no query comes.
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            // Counted before the handler runs, so a query that gets no answer counts as well.
            ++queries_;
            for (const QByteArray& out : handler_(QByteArray(buf, int(n))))
                ::sendto(fd_, out.constData(), size_t(out.size()), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::function<QList<QByteArray>(const QByteArray&)> handler_;
    int fd_ = -1;
    int port_ = 0;
    // Set by the test's thread and read by the server's, hence atomic, like the counter below.
    std::atomic<bool> stopping_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

TEST(DnsQueryOverUdp, IgnoresDatagramsThatAnswerNothingAndTakesTheRealAnswer) {
    UdpServer server([](const QByteArray& q) {
        QByteArray forged = answerTo(q, {record(QByteArray("\xC0\x0C", 2), 16, txtData({"http://forged/"}))});
        // Changes the id, so this answer belongs to no query that was sent. It and the four bytes
        // of "junk" go out ahead of the real answer, and a client that ended at the first datagram
        // would fail here.
        forged[0] = char(forged[0] ^ 0x55);
        return QList<QByteArray>{forged, "junk",
                                 answerTo(q, {record(QByteArray("\xC0\x0C", 2), 16, txtData({"http://real/"}))})};
    });
    const dns::TxtAnswer a =
        dns::queryTxt({QStringLiteral("127.0.0.1"), server.port()}, QStringLiteral("echo.test"), 3000);
    EXPECT_TRUE(a.ok) << a.problem.toStdString();
    EXPECT_EQ(a.records, QStringList{QStringLiteral("http://real/")});
}

TEST(DnsQueryOverUdp, EndsWithAReasonWhenNothingAnswersOrOnStop) {
    UdpServer silent([](const QByteArray&) { return QList<QByteArray>{}; });
    dns::TxtAnswer a = dns::queryTxt({QStringLiteral("127.0.0.1"), silent.port()}, QStringLiteral("echo.test"), 600);
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.problem.isEmpty());
    EXPECT_EQ(silent.queries(), 2);  // asked again once before giving up

    StopToken stop;
    // Requested before the call, so only the stop can end a query with a 60-second limit within
    // the 30 seconds allowed below.
    stop.requestStop();
    QElapsedTimer t;
    t.start();
    a = dns::queryTxt({QStringLiteral("127.0.0.1"), silent.port()}, QStringLiteral("echo.test"), 60000, &stop);
    EXPECT_FALSE(a.ok);
    EXPECT_LT(t.elapsed(), 30000);  // a bound for the assertion, not a speed target

    a = dns::queryTxt({QStringLiteral("127.0.0.1"), 9}, QStringLiteral("echo.test"), 60000);  // nothing on port 9
    EXPECT_FALSE(a.ok);
}

}  // namespace
