#include "text/article.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

namespace {

QByteArray encode(const char* encoding, const QString& s) {
    return QStringEncoder(encoding).encode(s);
}

TEST(ArticleText, DecodesCommonEncodingsToTheSameCharacters) {
    const QString poem = QStringLiteral("春眠不觉晓，处处闻啼鸟。\r\n夜来风雨声，花落知多少。2024 ok");
    const QString shortTitle = QStringLiteral("标题");  // too short for uchardet to name it
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
        QByteArray encoding;
    };
    const Case cases[] = {
        {"utf-8", poem.toUtf8(), poem, "UTF-8"},
        {"utf-8 with mark", "\xEF\xBB\xBF" + poem.toUtf8(), poem, "UTF-8"},
        {"utf-16le with mark", "\xFF\xFE" + encode("UTF-16LE", poem), poem, "UTF-16LE"},
        {"utf-16be with mark", QByteArray("\xFE\xFF") + encode("UTF-16BE", poem), poem, "UTF-16BE"},
        {"utf-16le without mark", encode("UTF-16LE", poem), poem, "UTF-16LE"},
        {"utf-16be without mark", encode("UTF-16BE", poem), poem, "UTF-16BE"},
        // Chinese alone has NULs only where a character's low byte is zero (一 is U+4E00): on the
        // other side from ASCII's, so that side alone does not tell the byte order.
        {"utf-16le without mark, chinese only", encode("UTF-16LE", QStringLiteral("一付")), QStringLiteral("一付"),
         "UTF-16LE"},
        {"utf-16le without mark, one character", encode("UTF-16LE", QStringLiteral("一")), QStringLiteral("一"),
         "UTF-16LE"},
        {"utf-16be without mark, chinese only", encode("UTF-16BE", QStringLiteral("一二三")), QStringLiteral("一二三"),
         "UTF-16BE"},
        {"utf-16le without mark, 一 and ascii", encode("UTF-16LE", QStringLiteral("第一 ok\r\n")),
         QStringLiteral("第一 ok\r\n"), "UTF-16LE"},
        {"utf-16be without mark, 一 and ascii", encode("UTF-16BE", QStringLiteral("一a")), QStringLiteral("一a"),
         "UTF-16BE"},
        {"gbk", encode("GB18030", poem), poem, "GB18030"},
        {"gbk, two characters", encode("GB18030", shortTitle), shortTitle, "GB18030"},
        {"gb18030 four-byte character", encode("GB18030", QStringLiteral("𠀀字€")), QStringLiteral("𠀀字€"), "GB18030"},
        {"ascii", "plain text", QStringLiteral("plain text"), "UTF-8"},
        {"latin-1 that gbk cannot read", "caf\xE9 au lait", QStringLiteral("café au lait"), ""},
        {"empty", "", QString(), "UTF-8"},
        // Short GBK texts that happen to be valid UTF-8 (as Cyrillic or Greek letters).
        {"gbk that is valid utf-8", encode("GB18030", QStringLiteral("谢谢")), QStringLiteral("谢谢"), "GB18030"},
        {"gbk that is valid utf-8, two scripts", encode("GB18030", QStringLiteral("学习")), QStringLiteral("学习"),
         "GB18030"},
        {"gbk that is valid utf-8, with a line break", encode("GB18030", QStringLiteral("学习\r\n")),
         QStringLiteral("学习\r\n"), "GB18030"},
        // Real UTF-8 words whose GB18030 reading is not all Chinese stay UTF-8.
        {"cyrillic", QStringLiteral("Привет").toUtf8(), QStringLiteral("Привет"), "UTF-8"},
        {"cyrillic, lower case", QStringLiteral("мир").toUtf8(), QStringLiteral("мир"), "UTF-8"},
        {"greek", QStringLiteral("Ελλάδα").toUtf8(), QStringLiteral("Ελλάδα"), "UTF-8"},
        {"latin with an accent", QStringLiteral("café").toUtf8(), QStringLiteral("café"), "UTF-8"},
        {"chinese in utf-8", QStringLiteral("谢谢").toUtf8(), QStringLiteral("谢谢"), "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray used;
        EXPECT_EQ(article::decode(c.bytes, &used), c.text);
        if (!c.encoding.isEmpty()) {
            EXPECT_EQ(used, c.encoding);
        }
    }
}

}  // namespace
