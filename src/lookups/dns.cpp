/*
 * Sends one TXT question over UDP to a resolver and turns the reply into text records or a reason
 * for failure. queryTxt drives the exchange: txtQuery builds the message, a connected socket sends
 * it up to twice, isResponseTo drops datagrams that belong elsewhere, and the first one that
 * passes goes to parseTxtAnswer, whose verdict is final. The query bytes are kept until the end
 * because the reply is checked against them. Failures come back as a TxtAnswer with ok false and a
 * problem text.
 */
#include "lookups/dns.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUrl>

#include "shell/job.h"

namespace dns {
namespace {

constexpr int kHeaderSize = 12;
constexpr int kMaxNameBytes = 255;  // wire form, length bytes included
constexpr quint16 kTypeCname = 5;
constexpr quint16 kTypeTxt = 16;
constexpr quint16 kClassIn = 1;

// Most significant byte first. The caller must have checked that at + 1 lies inside the message.
// Without the casts, a byte such as 0xC0 would turn negative where char is signed.
quint16 u16(const QByteArray& m, int at) {
    return quint16((quint8(m[at]) << 8) | quint8(m[at + 1]));
}

void put16(QByteArray& m, quint16 v) {
    m += char(v >> 8);
    m += char(v & 0xFF);
}

// Reads the name at *at (labels, compression pointers) as lower-case dotted text; *at moves behind
// the name as it stands there. Pointers must point backwards, so a crafted message cannot loop.
bool readName(const QByteArray& m, int* at, QByteArray* name) {
    name->clear();
    int pos = *at;
    int end = -1;  // where the name ends in place, once a pointer was followed
    int wire = 0;
    int lowest = pos;  // every pointer must go below the earliest place read so far
    while (true) {
        if (pos >= m.size()) return false;
        const quint8 len = quint8(m[pos]);
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= m.size()) return false;
            // The low six bits and the next byte form an offset from the start of the message: C0
            // 0C gives 12, where the question's name begins right behind the header.
            const int target = ((len & 0x3F) << 8) | quint8(m[pos + 1]);
            // Only the first pointer fixes where the name ends in place; what is read after the
            // jump must not move the caller's position.
            if (end < 0) end = pos + 2;
            if (target >= lowest) return false;
            lowest = target;
            pos = target;
            continue;
        }
        if (len & 0xC0) return false;  // the two reserved label kinds
        // Counts the length byte too. Labels move forwards between pointers, so it takes this
        // limit and the falling pointer targets together to make the loop end.
        wire += len + 1;
        if (wire > kMaxNameBytes) return false;
        if (len == 0) {
            *at = end < 0 ? pos + 1 : end;
            return true;
        }
        if (pos + 1 + len > m.size()) return false;
        if (!name->isEmpty()) *name += '.';
        *name += m.mid(pos + 1, len).toLower();
        pos += 1 + len;
    }
}

bool isHostLiteral(const QString& host, int* family) {
    const QByteArray h = host.toLatin1();
    in6_addr a6{};
    in_addr a4{};
    if (inet_pton(AF_INET, h.constData(), &a4) == 1) {
        *family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, h.constData(), &a6) == 1) {
        *family = AF_INET6;
        return true;
    }
    return false;
}

bool parsePort(const QString& text, quint16* port) {
    // Five digits at most keep toInt far from overflow: 99999 is the largest value that can reach
    // the range check.
    if (text.isEmpty() || text.size() > 5) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const int p = text.toInt();
    if (p < 1 || p > 65535) return false;
    *port = quint16(p);
    return true;
}

// An answer meant for this query at all: long enough, same id, marked as a response. Anything else
// on the socket is ignored and the wait goes on.
bool isResponseTo(const QByteArray& answer, const QByteArray& query) {
    return answer.size() >= kHeaderSize && answer.left(2) == query.left(2) && (quint8(answer[2]) & 0x80);
}

// Owns the descriptor, so each return of queryTxt after its creation closes it. A negative value
// from a failed socket() is held but not closed; a copy would close the same descriptor twice.
class Socket {
   public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

   private:
    int fd_;
};

TxtAnswer failed(const QString& problem) {
    TxtAnswer a;
    a.problem = problem;
    return a;
}

}  // namespace

// Brackets and the number of colons tell the forms apart: exactly one colon means host:port, while
// several without brackets are a bare IPv6 address, so ::1 is not cut in two. The result is built
// in a local Server, so the caller's one stays unchanged on false.
bool parseServer(const QString& text, Server* server) {
    const QString t = text.trimmed();
    QString host = t;
    QString port;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0) return false;
        host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) return false;
            port = rest.mid(1);
            if (port.isEmpty()) return false;
        }
        if (!host.contains(QLatin1Char(':'))) return false;  // brackets hold IPv6 only
    } else if (t.count(QLatin1Char(':')) == 1) {
        host = t.section(QLatin1Char(':'), 0, 0);
        port = t.section(QLatin1Char(':'), 1);
        if (port.isEmpty()) return false;
    }
    int family = 0;
    if (host.isEmpty() || !isHostLiteral(host, &family)) return false;
    Server s{host, 53};
    if (!port.isEmpty() && !parsePort(port, &s.port)) return false;
    *server = s;
    return true;
}

QByteArray txtQuery(quint16 id, const QString& name) {
    QString n = name.trimmed();
    if (n.endsWith(QLatin1Char('.'))) n.chop(1);
    if (n.isEmpty()) return {};
    const QByteArray ace = QUrl::toAce(n);
    if (ace.isEmpty()) return {};
    QByteArray m;
    put16(m, id);
    put16(m, 0x0100);  // a standard query, recursion desired
    put16(m, 1);
    put16(m, 0);
    put16(m, 0);
    put16(m, 0);
    // Each label goes out behind its length byte: example.com becomes 7 example 3 com 0, 13 bytes
    // in all. The limit of 63 also keeps the two top bits of that byte clear, which readName takes
    // for a pointer.
    for (const QByteArray& label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63) return {};
        for (const char c : label) {
            const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return {};
        }
        m += char(label.size());
        m += label;
    }
    m += '\0';
    if (m.size() - kHeaderSize > kMaxNameBytes) return {};
    put16(m, kTypeTxt);
    put16(m, kClassIn);
    return m;
}

TxtAnswer parseTxtAnswer(const QByteArray& m, const QByteArray& query) {
    if (query.size() <= kHeaderSize + 4) return failed(QStringLiteral("查询无效"));
    if (!isResponseTo(m, query)) return failed(QStringLiteral("答复与查询不符"));
    const quint8 flags = quint8(m[2]);
    if (((flags >> 3) & 0x0F) != 0) return failed(QStringLiteral("答复与查询不符"));
    if (flags & 0x02) return failed(QStringLiteral("答复被截断"));
    const int rcode = quint8(m[3]) & 0x0F;
    if (rcode == 3) return failed(QStringLiteral("记录不存在"));
    if (rcode != 0) return failed(QStringLiteral("DNS 服务器答复错误码 %1").arg(rcode));
    if (u16(m, 4) != 1) return failed(QStringLiteral("答复与查询不符"));

    // The question must come back as asked (the letters' case may differ).
    int qAt = kHeaderSize, at = kHeaderSize;
    QByteArray asked, echoed;
    // The order of the tests matters: at stands behind the echoed name only once readName has
    // succeeded, and u16 may read type and class only when four bytes are known to be left.
    if (!readName(query, &qAt, &asked) || !readName(m, &at, &echoed) || asked != echoed || at + 4 > m.size() ||
        u16(m, at) != kTypeTxt || u16(m, at + 2) != kClassIn)
        return failed(QStringLiteral("答复与查询不符"));
    at += 4;

    TxtAnswer result;
    QByteArray owner = asked;  // follows CNAME records in the order given
    const int count = u16(m, 6);
    for (int i = 0; i < count; ++i) {
        QByteArray name;
        // Type, class, a four-byte lifetime and the data length make up the 10 bytes, so the
        // length sits at at + 8.
        if (!readName(m, &at, &name) || at + 10 > m.size()) return failed(QStringLiteral("答复格式错误"));
        const quint16 type = u16(m, at), cls = u16(m, at + 2);
        const int length = u16(m, at + 8);
        const int data = at + 10, end = data + length;
        if (end > m.size()) return failed(QStringLiteral("答复格式错误"));
        if (cls == kClassIn && name == owner && type == kTypeCname) {
            int p = data;
            QByteArray target;
            // Read from the whole message and not from a slice, because compression pointers count
            // from the message start. The name must fill the data exactly.
            if (!readName(m, &p, &target) || p != end) return failed(QStringLiteral("答复格式错误"));
            owner = target;
        } else if (cls == kClassIn && name == owner && type == kTypeTxt) {
            QByteArray text;
            // The data is a run of strings with a length byte each: 3 abc 2 de joins to abcde.
            // Decoding waits for the joined bytes, so a UTF-8 character split over two strings
            // survives.
            for (int p = data; p < end;) {
                const int n = quint8(m[p]);
                if (p + 1 + n > end) return failed(QStringLiteral("答复格式错误"));
                text += m.mid(p + 1, n);
                p += 1 + n;
            }
            result.records << QString::fromUtf8(text);
        }
        at = end;
    }
    result.ok = true;
    return result;
}

TxtAnswer queryTxt(const Server& server, const QString& name, int timeoutMs, const StopToken* stop) {
    int family = 0;
    if (!isHostLiteral(server.host, &family)) return failed(QStringLiteral("DNS 服务器地址无效"));
    const QByteArray query = txtQuery(quint16(QRandomGenerator::system()->generate() & 0xFFFF), name);
    if (query.isEmpty()) return failed(QStringLiteral("记录名无效"));

    sockaddr_storage addr{};
    socklen_t addrLen = 0;
    const QByteArray host = server.host.toLatin1();
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(server.port);
        inet_pton(AF_INET, host.constData(), &a->sin_addr);
        addrLen = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(server.port);
        inet_pton(AF_INET6, host.constData(), &a->sin6_addr);
        addrLen = sizeof(sockaddr_in6);
    }
    // A connected socket: the system drops datagrams from any other address or port.
    const Socket s(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0 || ::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0)
        return failed(QStringLiteral("无法连接 DNS 服务器"));

    QElapsedTimer clock;
    clock.start();
    const int sends = 2;
    int sent = 0;
    QByteArray buffer(65536, '\0');
    while (clock.elapsed() < timeoutMs) {
        if (stop && stop->stopRequested()) return failed(QStringLiteral("已停止"));
        // Spreads the sends evenly: with 5000 ms the first goes out at 0 and the second at 2500.
        // Both carry the same id, so a late reply to the first still counts.
        if (sent < sends && clock.elapsed() >= qint64(sent) * timeoutMs / sends) {
            if (::send(s.fd(), query.constData(), size_t(query.size()), MSG_NOSIGNAL) != query.size())
                return failed(QStringLiteral("无法连接 DNS 服务器"));
            ++sent;
        }
        pollfd p{s.fd(), POLLIN, 0};
        const int left = int(timeoutMs - clock.elapsed());
        // Waits at most 100 ms at a time, so a stop request or a due second send is noticed soon.
        // The lower bound covers time that has just run out: a negative timeout would make poll
        // wait without end.
        if (::poll(&p, 1, qBound(1, left, 100)) <= 0) continue;
        const ssize_t n = ::recv(s.fd(), buffer.data(), size_t(buffer.size()), 0);
        if (n < 0) {
            // A connected UDP socket reports an unreachable port this way, which ends the wait
            // early. Other errors lead to another round until the time is up.
            if (errno == ECONNREFUSED) return failed(QStringLiteral("DNS 服务器拒绝了查询（端口无服务）"));
            continue;
        }
        const QByteArray answer = buffer.left(int(n));
        if (!isResponseTo(answer, query)) continue;
        return parseTxtAnswer(answer, query);
    }
    return failed(QStringLiteral("DNS 服务器在 %1 秒内没有答复").arg(timeoutMs / 1000.0));
}

}  // namespace dns
