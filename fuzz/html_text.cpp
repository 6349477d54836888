// HTML to text: the page's encoding (with the scan of its declarations) and the conversion, as the
// conversion job's child runs them on a page from disk, under the parser's memory bound.
#include "text/html_text.h"

#include "fuzz_support.h"
#include "text/html_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray page = fuzz::bytes(data, size);
    for (const QString& label : htmlDeclaredCharsets(page)) FUZZ_CHECK(!label.isEmpty(), "empty charset label");
    htmlEncoding(page);
    const HtmlText t = htmlToText(page);
    // A refused page yields nothing; a converted one ends its text with a line break.
    FUZZ_CHECK(t.refused.isEmpty() || (t.text.isEmpty() && t.images.isEmpty()), "refused page with text");
    FUZZ_CHECK(t.text.isEmpty() || t.text.endsWith(QStringLiteral("\r\n")), "text ends with a line break");
    return 0;
}
