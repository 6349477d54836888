// HTML to text: the page's encoding, the measure of what parsing it would cost and the conversion,
// as the conversion job runs them on a page from disk.
#include "fuzz_support.h"
#include "text/html_cost.h"
#include "text/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray page = fuzz::bytes(data, size);
    htmlEncoding(page);
    const HtmlCost cost = htmlCost(page);
    FUZZ_CHECK(cost.depth >= 0 && cost.attributes >= 0 && cost.work >= 0, "cost %d %d", cost.depth,
               cost.attributes);
    const HtmlText t = htmlToText(page);
    // A refused page yields nothing; a converted one ends its text with a line break.
    FUZZ_CHECK(t.refused.isEmpty() || (t.text.isEmpty() && t.images.isEmpty()), "refused page with text");
    FUZZ_CHECK(t.text.isEmpty() || t.text.endsWith(QStringLiteral("\r\n")), "text ends with a line break");
    return 0;
}
