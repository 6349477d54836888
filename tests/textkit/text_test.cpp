/*
 * Checks the textkit functions for replacing, extracting, shortening, splitting, number reading,
 * GB18030 conversion and percent encoding, mostly with tables of input and expected output. The
 * tests share no state, so they can run in any order. Two units of measure meet here: searching
 * and cutting work on characters, while the length limit of an extraction counts GB18030 bytes.
 */
#include "textkit/text.h"

#include <gtest/gtest.h>

using textkit::ExtractOptions;
using textkit::ReplacePair;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// maxCount -1 means no limit and 0 means no replacement. startPos counts characters from 1, and
// the text before it is kept: position 3 in "aaaa" gives "aabb".
struct ReplaceCase {
    const char* name;
    const char* input;
    QList<ReplacePair> pairs;
    int maxCount;
    int startPos;
    bool caseSensitive;
    const char* expected;
};

TEST(MultiReplace, Cases) {
    // Pairs are applied one after the other over the whole text, so their order matters. [比例]
    // turned into [标题] by the first pair becomes "t" by the second; with the [比例] pair first, a
    // [比例] that the second pair brings in stays.
    const QList<ReplaceCase> cases = {
        {"all occurrences", "生成[标题]封面[标题]", {{u("[标题]"), u("春天")}}, -1, 1, false, "生成春天封面春天"},
        {"ascii case folds", "ABC", {{"b", "x"}}, -1, 1, false, "AxC"},
        {"case sensitive", "ABC", {{"b", "x"}}, -1, 1, true, "ABC"},
        {"only ascii folds", "ÄBä", {{u("ä"), "x"}}, -1, 1, false, "ÄBx"},
        {"earlier pair never revisits",
         "[标题]",
         {{u("[比例]"), "3:4"}, {u("[标题]"), u("a[比例]")}},
         -1,
         1,
         false,
         "a[比例]"},
        {"later pair sees earlier output",
         "[比例]",
         {{u("[比例]"), u("[标题]")}, {u("[标题]"), "t"}},
         -1,
         1,
         false,
         "t"},
        {"empty template", "", {{"a", "b"}}, -1, 1, false, ""},
        {"empty search does nothing", "abc", {{"", "x"}, {"c", "d"}}, -1, 1, false, "abd"},
        {"empty replacement deletes", "a-b-c", {{"-", ""}}, -1, 1, false, "abc"},
        {"max count", "aaaa", {{"a", "b"}}, 2, 1, false, "bbaa"},
        {"max count zero", "aaaa", {{"a", "b"}}, 0, 1, false, "aaaa"},
        {"start position", "aaaa", {{"a", "b"}}, -1, 3, false, "aabb"},
        {"start position zero is one", "aa", {{"a", "b"}}, -1, 0, false, "bb"},
        {"start beyond end", "aa", {{"a", "b"}}, -1, 9, false, "aa"},
        {"no overlap, left to right", "aaa", {{"aa", "x"}}, -1, 1, false, "xa"},
        {"no match inside a surrogate pair", "😀", {{QString(QChar(0xDE00)), "x"}}, -1, 1, true, "😀"},
    };
    for (const ReplaceCase& c : cases) {
        EXPECT_EQ(textkit::MultiReplace(u(c.input), c.pairs, c.maxCount, c.startPos, c.caseSensitive), u(c.expected))
            << c.name;
    }
}

TEST(MultiReplace, SecondByteOfGbkCharacterDoesNotMatch) {
    // 中旅 is D6 D0 C2 C3 in GBK; the middle bytes D0 C2 spell 新, which must not be found there.
    const QString input = u("中旅");
    // Confirms the premise: bytes 1 and 2 of the encoded 中旅 really are those of 新. Without this
    // overlap the next check would pass even for a search on bytes.
    ASSERT_EQ(textkit::toGb18030(input).mid(1, 2), textkit::toGb18030(u("新")));
    EXPECT_EQ(textkit::MultiReplace(input, {{u("新"), "X"}}), input);
    EXPECT_EQ(textkit::MultiReplace(u("中新"), {{u("新"), "X"}}), u("中X"));
}

TEST(ExtractAllBetween, CompactJsonAnswer) {
    const QString json = u(R"({"code":0,"data":[{"originUrl":"u1","w":512},{"id":7,"originUrl":"u2"}]})");
    // The start marker takes in the key's closing quote, the colon and the value's opening quote,
    // so the item begins at the value itself and ends at the next quote.
    const QStringList items = textkit::ExtractAllBetween(json, u("originUrl\":\""), "\"");
    EXPECT_EQ(items, QStringList({"u1", "u2"}));
}

TEST(ExtractAllBetween, Options) {
    struct Case {
        const char* name;
        const char* input;
        const char* start;
        const char* end;
        ExtractOptions opt;
        QStringList expected;
    };
    // With the markers kept, the order is prefix, start marker, text, suffix, end marker: "(x)"
    // becomes "<(x>)", with the suffix inside the end marker.
    ExtractOptions wrap;
    wrap.prefix = "<";
    wrap.suffix = ">";
    wrap.includeStart = true;
    wrap.includeEnd = true;
    ExtractOptions max5;
    // The limit is exclusive: an item of length 5 is dropped and one of 4 is kept. In bytes, 中文 is
    // 4 and stays, while 中文a is 5 and goes.
    max5.maxLength = 5;
    ExtractOptions max5cn;
    max5cn.maxLength = 5;
    ExtractOptions nocase;
    nocase.ignoreCase = true;
    ExtractOptions from5;
    // Counted from 1, position 5 of "[a] [b]" is the second "[". Counted from 0 it would be the
    // "b", and no start marker would be left to find.
    from5.startPos = 5;
    // In "<a<b>" the search resumes right behind the first "<" and not behind the item's end, so
    // the second "<" starts an item of its own that overlaps the first.
    const QList<Case> cases = {
        {"start without end stops, earlier items stay", "[a][b][c", "[", "]", {}, {"a", "b"}},
        {"no start marker", "abc", "[", "]", {}, {}},
        {"empty item", "[]", "[", "]", {}, {""}},
        {"next search starts behind the start marker", "<a<b>", "<", ">", {}, {"a<b", "b"}},
        {"prefix suffix and markers", "(x)", "(", ")", wrap, {"<(x>)"}},
        {"max length drops 5 keeps 4", "[abcde][abcd]", "[", "]", max5, {"abcd"}},
        {"max length counts gbk bytes", "[中文][中a]", "[", "]", max5cn, {"中文", "中a"}},
        {"max length counts gbk bytes drop", "[中文a]", "[", "]", max5cn, {}},
        {"case sensitive by default", "<A>x</A><a>y</a>", "<a>", "</a>", {}, {"y"}},
        {"ignore case", "<A>x</A><a>y</a>", "<a>", "</a>", nocase, {"x", "y"}},
        {"start position", "[a] [b]", "[", "]", from5, {"b"}},
        {"empty start marker gives nothing", "abc", "", "c", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textkit::ExtractAllBetween(u(c.input), u(c.start), u(c.end), c.opt), c.expected) << c.name;
}

TEST(DropLastChars, Cases) {
    EXPECT_EQ(textkit::DropLastChars(u("封面.jpg"), 4), u("封面"));
    EXPECT_EQ(textkit::DropLastChars(u("封面"), 1), u("封"));
    EXPECT_EQ(textkit::DropLastChars(u("ab"), 0), u("ab"));
    EXPECT_EQ(textkit::DropLastChars(u("ab"), -1), u("ab"));
    EXPECT_EQ(textkit::DropLastChars(u("ab"), 5), QString());
    // Never leaves half a surrogate pair behind.
    EXPECT_EQ(textkit::DropLastChars(u("a😀"), 1), u("a"));
}

TEST(BoxValues, SplitTrimmedLines) {
    // CRLF, LF and a lone CR each end a line. Blank lines vanish, and the space inside "秋 天" stays
    // because trimming touches the ends.
    EXPECT_EQ(textkit::splitTrimmedLines(u(" 春天 \r\n\t\r\n夏天\t\n\n 秋 天\r冬")),
              QStringList({u("春天"), u("夏天"), u("秋 天"), u("冬")}));
    EXPECT_TRUE(textkit::splitTrimmedLines(u(" \t\n\r\n")).isEmpty());
}

TEST(BoxValues, LeadingNumber) {
    // White space in front is skipped and reading stops at the first character that is not a
    // digit. A minus sign therefore gives 0, as does text without a leading number, and a number
    // too large for int is held at INT_MAX.
    const QList<QPair<const char*, int>> cases = {
        {"12", 12}, {" 7秒", 7}, {"abc", 0}, {"", 0}, {"-5", 0}, {"3.9", 3}, {"99999999999", INT_MAX}, {"\t05 x", 5}};
    for (const auto& c : cases) EXPECT_EQ(textkit::leadingNumber(u(c.first)), c.second) << c.first;
}

TEST(Gb18030, RoundTripAndByteLength) {
    const QString s = u("中文a€😀");
    const QByteArray b = textkit::toGb18030(s);
    EXPECT_EQ(b.left(5), QByteArray("\xD6\xD0\xCE\xC4"
                                    "a"));  // GBK bytes for the GBK part
    EXPECT_EQ(textkit::fromGb18030(b), s);
    // The counted length has to agree with the real encoder also for the emoji, a surrogate pair
    // that GB18030 writes as four bytes.
    EXPECT_EQ(textkit::gbByteLength(s), b.size());
    EXPECT_EQ(textkit::gbByteLength(u("abc")), 3);
    EXPECT_EQ(textkit::gbByteLength(u("标题")), 4);
}

}  // namespace

// Query values and form fields: unreserved characters stay, every other byte (of UTF-8, or of the
// bytes given) is %XX in upper case.
TEST(PercentEncode, Cases) {
    EXPECT_EQ(textkit::percentEncode(QStringLiteral("aZ9-._~ /+&=中")),
              QStringLiteral("aZ9-._~%20%2F%2B%26%3D%E4%B8%AD"));
    EXPECT_EQ(textkit::percentEncode(QString()), QString());
    // The length is given explicitly because the data starts with a NUL byte, at which a plain C
    // string would end.
    EXPECT_EQ(textkit::percentEncodeBytes(QByteArray("\x00\xff%", 3)), QStringLiteral("%00%FF%25"));
}
