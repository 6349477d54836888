// HTML to text: the page's encoding, its nesting estimate and the conversion, as the conversion job
// runs them on a page from disk.
#include "fuzz_support.h"
#include "tools/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray page = fuzz::bytes(data, size);
    htmlEncoding(page);
    const int depth = htmlNestingEstimate(page);
    FUZZ_CHECK(depth >= 0, "depth %d", depth);
    // The job converts only pages whose estimate is at most 10000 levels.
    if (depth > 10000) return 0;
    const HtmlText t = htmlToText(page);
    FUZZ_CHECK(t.text.isEmpty() || t.text.endsWith(QStringLiteral("\r\n")), "text ends with a line break");
    return 0;
}
