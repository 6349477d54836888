#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class StopToken;

// A small DNS client for TXT records: one question over UDP to one resolver, nothing cached.
namespace dns {

struct Server {
    QString host;  // an IPv4 or IPv6 literal
    quint16 port = 53;
};

// "1.2.3.4", "1.2.3.4:5353", "::1", "[::1]:5353". Host names are not taken: resolving them would need
// the very resolver this client stands in for. False for anything else.
bool parseServer(const QString& text, Server* server);

// The question as sent: header (id, recursion desired), the name's labels, type TXT, class IN.
// Empty when the name is not a valid DNS name (non-ASCII names are converted to their ACE form).
QByteArray txtQuery(quint16 id, const QString& name);

struct TxtAnswer {
    bool ok = false;      // a well-formed answer to this question (also when it holds no TXT record)
    QString problem;      // why not, for the log
    QStringList records;  // each record's strings joined, in answer order (UTF-8)
};

// Checks an answer against the question it must answer: length, id, response flag, response code,
// the question echoed, every record and compression pointer inside the message. TXT records of the
// name (or of the names its CNAME records lead to) are returned.
TxtAnswer parseTxtAnswer(const QByteArray& answer, const QByteArray& query);

// Asks the server for the TXT records of name; tries twice within timeoutMs. A stop request ends it.
TxtAnswer queryTxt(const Server& server, const QString& name, int timeoutMs = 5000, const StopToken* stop = nullptr);

}  // namespace dns
