#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A loopback HTTP/1.1 server for tests. It keeps every request exactly as it arrived (header
// order and case included, which parsed-header servers lose) and answers from a handler.
namespace fx {

struct HttpRequest {
    std::string raw;  // request line + headers + body, as received
    std::string method;
    std::string target;                                        // path and query, undecoded
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;
    std::string peer;  // the client's address as this server sees it ("127.0.0.1")

    std::string path() const;                           // target before '?'
    std::string query(const std::string& key) const;    // percent-decoded query value
    std::string header(const std::string& name) const;  // case-insensitive, first match
    std::vector<std::string> headerNames() const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int delayMs = 0;    // wait before answering (a stalling server)
    int trickleMs = 0;  // the body goes out trickleBytes at a time, this many ms apart (a trickling server)
    size_t trickleBytes = 1;
    long long announcedLength = -1;  // Content-Length sent instead of the body's own length
    bool sendLength = true;          // false: no Content-Length, the body ends with the connection
    // Send only this many bytes of the body (Content-Length still names all of it), then hold the
    // connection until the client leaves or the server stops: a transfer stuck midway.
    size_t holdAfter = std::string::npos;
};

class LoopbackServer {
   public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit LoopbackServer(Handler handler = {});
    ~LoopbackServer();

    void setHandler(Handler h);
    int port() const { return port_; }
    std::string url() const;  // http://127.0.0.1:PORT
    std::vector<HttpRequest> requests() const;
    size_t requestCount() const;
    // Connections accepted so far (a client that keeps its connection makes one for many requests).
    size_t connectionCount() const { return connections_.load(); }
    void clear();
    // true: answers keep the connection open for the next request (HTTP/1.1 keep-alive) unless the
    // client asks to close it or the answer has no Content-Length; false (default): one request each.
    void setKeepAlive(bool on) { keepAlive_ = on; }

   private:
    void serve();
    void handle(int fd, std::string peer);
    // One request of a connection; false when the connection is to end after it.
    bool handleOne(int fd, std::string& data, const std::string& peer);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keepAlive_{false};
    std::atomic<size_t> connections_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> workers_;
};

std::string percentDecode(const std::string& s);

}  // namespace fx
