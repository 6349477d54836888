#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "support/loopback_socket.h"

namespace fx {
namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}
// send may take part of the data, so the loop goes on from what was accepted. MSG_NOSIGNAL turns a
// client that has left into a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}
}  // namespace

// Plus signs become blanks, and a % without two hex digits behind it is copied as it stands:
// "a%20b+c%zz" gives "a b c%zz".
std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string HttpRequest::path() const {
    return target.substr(0, target.find('?'));
}

// Names are compared undecoded and the first match wins: "?a=1&a=2" gives "1" for a. A missing
// name and a name without a value both give an empty string.
std::string HttpRequest::query(const std::string& key) const {
    const size_t q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t amp = rest.find('&', pos);
        std::string part = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = part.find('=');
        if (part.substr(0, eq) == key)
            return eq == std::string::npos ? std::string() : percentDecode(part.substr(eq + 1));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

std::string HttpRequest::header(const std::string& name) const {
    const std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == n) return v;
    return {};
}

std::vector<std::string> HttpRequest::headerNames() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = bindLoopback(SOCK_STREAM, &port_);
    ::listen(listenFd_, 64);
    // The thread starts after the port is bound, and in the body, when the mutex and the lists
    // declared after thread_ already exist.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    // The accepting thread is joined first, so no worker can be added after the list is taken.
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> workers;
    {
        // The workers are joined without the lock: one that is about to record its request needs
        // the mutex, and joining under it would deadlock.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.joinable()) w.join();
}

void LoopbackServer::setHandler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
}

std::string LoopbackServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackServer::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackServer::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        int fd = ::accept(listenFd_, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (fd < 0) continue;
        char peer[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd, p = std::string(peer)] { handle(fd, p); });
    }
}

// data outlives the single request: bytes read beyond its end are the start of the next one.
void LoopbackServer::handle(int fd, std::string peer) {
    ++connections_;
    std::string data;
    while (handleOne(fd, data, peer)) {
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

bool LoopbackServer::handleOne(int fd, std::string& data, const std::string& peer) {
    char buf[65536];
    size_t headerEnd = std::string::npos;
    auto readMore = [&]() {
        pollfd p{fd, POLLIN, 0};
        while (!stopping_) {
            int r = ::poll(&p, 1, 100);
            if (r > 0) break;
            if (r < 0) return false;
        }
        if (stopping_) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, size_t(n));
        return true;
    };
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return false;

    HttpRequest req;
    req.peer = peer;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // The target lies between the first and the last blank: in "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, which leaves six characters from 4.
    const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        pos = e + 2;
    }
    size_t contentLength = 0;
    if (const std::string cl = req.header("Content-Length"); !cl.empty()) contentLength = std::stoul(cl);
    // A client that asks this way may hold its body back until it gets the 100, so that goes out
    // before the body is read.
    if (lower(req.header("Expect")) == "100-continue") sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    // If the client leaves early, the request is still recorded, with the part of the body that
    // came.
    while (data.size() < headerEnd + 4 + contentLength)
        if (!readMore()) break;
    req.body = data.substr(headerEnd + 4, contentLength);
    req.raw = data.substr(0, headerEnd + 4 + contentLength);
    data.erase(0, std::min(data.size(), headerEnd + 4 + contentLength));

    // The request is recorded before the handler runs, so a test can see it while the answer is
    // delayed or held. The handler is copied and called without the lock, so it may call
    // requests() or setHandler() itself.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        handler = handler_;
    }
    HttpResponse resp = handler ? handler(req) : HttpResponse{};
    for (int waited = 0; waited < resp.delayMs && !stopping_; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stopping_) return false;
    // The connection can be reused only if the client can tell where the body ends, so an answer
    // without a length or with a held body closes it.
    const bool keep = keepAlive_ && resp.sendLength && resp.holdAfter >= resp.body.size() &&
                      lower(req.header("Connection")) != "close";
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
    bool hasType = false;
    for (const auto& [k, v] : resp.headers) {
        out += k + ": " + v + "\r\n";
        if (lower(k) == "content-type") hasType = true;
    }
    if (!hasType) out += "Content-Type: text/plain; charset=utf-8\r\n";
    if (resp.sendLength)
        out += "Content-Length: " +
               std::to_string(resp.announcedLength >= 0 ? size_t(resp.announcedLength) : resp.body.size()) + "\r\n";
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    const bool hold = resp.holdAfter < resp.body.size();
    if (req.method != "HEAD" && resp.trickleMs <= 0) out += hold ? resp.body.substr(0, resp.holdAfter) : resp.body;
    bool sending = sendAll(fd, out);
    if (req.method != "HEAD" && resp.trickleMs > 0) {
        // A step of at least 1 keeps the loop moving when trickleBytes is 0. Five bytes in steps
        // of 2 go out as 2, 2 and 1.
        const size_t step = std::max<size_t>(1, resp.trickleBytes);
        for (size_t off = 0; sending && off < resp.body.size() && !stopping_; off += step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(resp.trickleMs));
            sending = sendAll(fd, resp.body.substr(off, step));
        }
    }
    if (hold && resp.trickleMs <= 0) {
        pollfd p{fd, POLLIN, 0};
        char sink[4096];
        // Whatever the client still sends is thrown away; a recv of 0 or less ends the hold.
        while (!stopping_) {
            const int r = ::poll(&p, 1, 50);
            if (r < 0 || (r > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)) break;
        }
    }
    return keep && sending;
}

}  // namespace fx
