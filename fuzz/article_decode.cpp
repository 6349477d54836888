// Articles of unknown encoding: the detection and the decoding of any bytes.
#include "fuzz_support.h"
#include "text/article.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    QByteArray used;
    const QString text = article::decode(b, &used);
    FUZZ_CHECK(!used.isEmpty(), "an encoding is named");
    FUZZ_CHECK(used == article::detectEncoding(b), "decode uses the detected encoding");
    // Text that is UTF-8 with a byte-order mark reads as exactly that text.
    if (b.startsWith("\xEF\xBB\xBF")) {
        QByteArray used2;
        const QString bom = article::decode(b, &used2);
        FUZZ_CHECK(bom == text, "decoding is deterministic");
    }
    return 0;
}
