// The completeness check of downloaded pictures (header only, and fully decoded) and the type a
// picture's first bytes show.
#include "fuzz_support.h"
#include "net/download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const QString ext = net::imageExtension(b.left(64));
    const QString path = fuzz::writeScratch(QStringLiteral("picture") + ext, b);
    const bool header = net::isCompleteImage(path, false);
    const bool whole = net::isCompleteImage(path, true);
    FUZZ_CHECK(!whole || header, "a decoded picture also passes the header check");
    return 0;
}
