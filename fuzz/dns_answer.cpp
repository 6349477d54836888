// The DNS client's answer check: any bytes a resolver (or anyone on the path) sends back, checked
// against a fixed question; and the resolver address the user types.
#include "fuzz_support.h"
#include "lookups/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QByteArray query = dns::txtQuery(0x1234, QStringLiteral("echo.example.com"));
    const QByteArray answer = fuzz::bytes(data, size);
    const dns::TxtAnswer a = dns::parseTxtAnswer(answer, query);
    FUZZ_CHECK(a.ok || !a.problem.isEmpty(), "a refused answer says why");
    FUZZ_CHECK(a.ok || a.records.isEmpty(), "a refused answer gives no record");

    dns::Server server;
    if (dns::parseServer(QString::fromUtf8(answer), &server)) FUZZ_CHECK(!server.host.isEmpty(), "a taken server has a host");
    return 0;
}
