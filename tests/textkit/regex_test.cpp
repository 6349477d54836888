/*
 * Runs patterns through RegexHelper and compares matches, groups, positions and replacements with
 * values worked out by hand. A call of create() takes pattern, subject and flags together, and
 * whatever is read afterwards belongs to that call. Match and group numbers count from 1, while
 * positions count from 0 and are GB18030 bytes, not characters. Tables of cases cover the dialect
 * and the replacement text; the other tests cover misses, failed compiles, copies and size.
 */
#include "textkit/regex.h"

#include <gtest/gtest.h>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Match numbers run from 1 up to and including matchCount(). With no match the loop does not run,
// so the list equals the {} that the non-matching cases expect.
QStringList allMatches(const textkit::RegexHelper& re) {
    QStringList out;
    for (int i = 1; i <= re.matchCount(); ++i) out << re.matchText(i);
    return out;
}

// The defaults give a case-insensitive, multiline, global search without the quote placeholder.
// Being an aggregate, a row that changes a late flag has to spell out those before it: "global
// off" ends in false, true, false.
struct Case {
    const char* name;
    const char* pattern;
    const char* subject;
    QStringList expected;
    bool caseSensitive = false;
    bool multiline = true;
    bool global = true;
    bool quotes = false;
};

TEST(RegexHelper, Dialect) {
    // Two rows worth tracing: x* on "ax" matches empty at 0, "x" at 1 and empty again at 2, so an
    // empty match must still move the search on or it would loop. In the lookahead row "Zelvor" is
    // followed by "_" and fails, while "qx" is followed by " (" and matches.
    const QList<Case> cases = {
        {"tags end at space # @", "#[^#@\\s]{1,}", "风景#旅行 #美食@小王", {"#旅行", "#美食"}},
        {"full-width brackets", "\\（(\\d+)\\）", "评测（23）", {"（23）"}},
        {"half-width does not take full-width", "\\((\\d+)\\)", "评测（23）", {}},
        {"multiline off: one match", "^(\\d+\\.).*", "1. one\n2. two", {"1. one"}, false, false},
        {"multiline on: every line", "^(\\d+\\.).*", "1. one\n2. two", {"1. one", "2. two"}},
        {"multiline on CRLF lines", "^\\d+$", "1\r\n22\r\n", {"1", "22"}},
        {"dollar without multiline is the very end", "a$", "a\n", {}, false, false},
        {"seven letters are not eight", "[a-zA-Z0-9]{8,}", "abcdefg x", {}},
        {"twelve is one whole match", "[a-zA-Z0-9]{8,}", "id abc123def456 end", {"abc123def456"}},
        {"quote placeholder, lazy group",
         "#引号(.+?)#引号",
         "说\"你好\"和\"再见\"",
         {"\"你好\"", "\"再见\""},
         false,
         true,
         true,
         true},
        {"digits are ascii only", "\\d+", "１２3", {"3"}},
        {"word chars are ascii only", "\\w+", "中a_1文", {"a_1"}},
        {"full-width space is not white space", "\\s", "a　b", {}},
        {"dot takes a CR but not a LF", "a.b", "a\rb a\nb", {"a\rb"}},
        {"ignore case by default", "abc", "ABC", {"ABC"}},
        {"case sensitive", "abc", "ABC abc", {"abc"}, true},
        {"global off: first only", "\\d", "1 2 3", {"1"}, false, true, false},
        {"lookahead", "[a-zA-Z]+(?=\\s*\\(|\\.)", "Zelvor_qx (1).exe", {"qx"}},
        {"negative lookahead", "a(?!b)", "ab ac", {"a"}},
        {"alternation", "_\\d+|-\\d+", "t_12-3", {"_12", "-3"}},
        {"lazy charset",
         "<meta.+?charset=[^\\w]?([-\\w]+)",
         "<meta http-equiv=x charset=\"utf-8\">",
         {"<meta http-equiv=x charset=\"utf-8"}},
        {"empty matches step on", "x*", "ax", {"", "x", ""}},
        {"identity escape of a letter", "\\z\\q", "zq", {"zq"}},
        {"\\u and \\x escapes", "\\u4e2d\\x41", "中A", {"中A"}},
        {"\\v is the vertical tab", "a\\vb", "a\vb a\nb", {"a\vb"}},
        {"empty class matches nothing", "a[]", "a[]", {}},
        {"negated empty class matches anything", "a[^]", "a\n", {"a\n"}},
    };
    for (const Case& c : cases) {
        textkit::RegexHelper re;
        EXPECT_TRUE(re.create(u(c.pattern), u(c.subject), c.caseSensitive, c.multiline, c.global, c.quotes)) << c.name;
        EXPECT_EQ(allMatches(re), c.expected) << c.name;
    }
}

TEST(RegexHelper, GroupsAndPositions) {
    textkit::RegexHelper re;
    // The second group is optional and matches in neither place, yet groupCount() is 2: it counts
    // the groups of the pattern, not those that took part.
    ASSERT_TRUE(re.create(u("\\（(\\d+)\\）(x)?"), u("评测（23）和（7）")));
    ASSERT_EQ(re.matchCount(), 2);
    EXPECT_EQ(re.groupCount(), 2);
    int pos = -1;
    EXPECT_EQ(re.matchText(1, &pos), u("（23）"));
    EXPECT_EQ(pos, 4);  // 评测 is four GBK bytes
    EXPECT_EQ(re.groupText(1, 1, &pos), "23");
    // The full-width bracket before the digits takes two bytes, so the group starts at 4 + 2.
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(re.matchText(2, &pos), u("（7）"));
    EXPECT_EQ(pos, 4 + 2 + 2 + 2 + 2);
    // 99 is a marker: a lookup that finds nothing has to leave the caller's position untouched,
    // for a group that took no part as well as for numbers out of range.
    pos = 99;
    EXPECT_EQ(re.groupText(2, 2, &pos), QString());  // took no part
    EXPECT_EQ(pos, 99);
    EXPECT_EQ(re.groupText(1, 3, &pos), QString());
    EXPECT_EQ(re.groupText(1, 0, &pos), QString());
    EXPECT_EQ(re.matchText(3, &pos), QString());
    EXPECT_EQ(re.matchText(0, &pos), QString());
    EXPECT_EQ(pos, 99);

    // The same text earlier in the subject must not be mistaken for the match.
    ASSERT_TRUE(re.create("b", u("中中b")));
    EXPECT_EQ(re.matchText(1, &pos), "b");
    EXPECT_EQ(pos, 4);
    // Just the third "ab" has a "c" behind it. Its offset is 2 for 中 plus 3 for each "ab " before
    // it, 8 in total.
    ASSERT_TRUE(re.create("ab(?=c)", u("中ab ab abc")));
    EXPECT_EQ(re.matchText(1, &pos), "ab");
    EXPECT_EQ(pos, 8);

    ASSERT_TRUE(re.create("z", "abc"));
    EXPECT_EQ(re.matchCount(), 0);
    EXPECT_EQ(re.groupCount(), 0);
}

TEST(RegexHelper, Replace) {
    struct R {
        const char* pattern;
        const char* subject;
        const char* replacement;
        const char* expected;
        bool global = true;
    };
    // In the second row the text before the match is "a", the match "b" and the text after it "c",
    // which gives [a|b|c]. In the (a)|(b) row the first match leaves group 2 unset, so $2 becomes
    // empty text there.
    const QList<R> cases = {
        {"(\\w+)@(\\w+)", "ann@x bob@y", "$2:$1", "x:ann y:bob"},
        {"b", "abc", "[$`|$&|$']", "a[a|b|c]c"},
        {"b", "abc", "$$", "a$c"},
        {"b", "abc", "$0$9$x$", "a$0$9$x$c"},  // not substitutions: literal
        {"(a)|(b)", "ab", "<$2>", "<><b>"},
        {"\\d", "1 2 3", "#", "# 2 3", false},
        {"[（(]\\d+[）)]", "标题（1）(2)", "", "标题"},
    };
    for (const R& c : cases) {
        textkit::RegexHelper re;
        ASSERT_TRUE(re.create(u(c.pattern), u(c.subject), false, true, c.global)) << c.pattern;
        EXPECT_EQ(re.replace(u(c.replacement)), u(c.expected)) << c.pattern << " " << c.replacement;
    }
}

TEST(RegexHelper, PatternThatDoesNotCompile) {
    textkit::RegexHelper re;
    EXPECT_EQ(re.pattern(), QString());
    // Compiles first with one match and one group, so that results left over from this call would
    // show up in the zero counts after the failed one.
    ASSERT_TRUE(re.create("(a)", "a"));
    EXPECT_FALSE(re.create("[abc", "abc"));
    EXPECT_EQ(re.pattern(), "[abc");
    EXPECT_EQ(re.matchCount(), 0);
    EXPECT_EQ(re.groupCount(), 0);
    EXPECT_EQ(re.matchText(1), QString());
    EXPECT_EQ(re.groupText(1, 1), QString());
    // After a failed compile the result is empty, not the subject unchanged.
    EXPECT_EQ(re.replace("x"), QString());
    EXPECT_FALSE(re.create("a(b", "ab"));
    EXPECT_FALSE(re.create("a\\", "a"));
}

TEST(RegexHelper, CopyKeepsMatches) {
    textkit::RegexHelper re;
    ASSERT_TRUE(re.create("#引号(\\w+)#引号", "say \"hi\"", false, true, true, true));
    // pattern() reports the text after the placeholder has become a quote character, not the text
    // passed in.
    EXPECT_EQ(re.pattern(), "\"(\\w+)\"");
    const textkit::RegexHelper copy = re;
    EXPECT_EQ(copy.matchCount(), 1);
    EXPECT_EQ(copy.groupText(1, 1), "hi");
}

// A whole title library in one subject: every match found, in order, with its GB18030 byte offset.
TEST(RegexHelper, ManyMatchesOnALargeSubject) {
    constexpr int kUnits = 160000;
    const QString unit = QString::fromUtf8("字a1 ");  // 4 characters, 5 GB18030 bytes
    const QString subject = unit.repeated(kUnits);
    textkit::RegexHelper re;
    ASSERT_TRUE(re.create("(\\d)", subject));
    ASSERT_EQ(re.matchCount(), kUnits);
    for (int i : {1, 2, kUnits / 2, kUnits - 1, kUnits}) {
        int pos = -1, groupPos = -1;
        EXPECT_EQ(re.matchText(i, &pos), "1") << i;
        // Each unit before match i adds 5 bytes, and inside its own unit the digit follows 字 (2
        // bytes) and "a" (1): match 2 is at 5 + 3 = 8.
        EXPECT_EQ(pos, 5 * (i - 1) + 3) << i;
        EXPECT_EQ(re.groupText(i, 1, &groupPos), "1") << i;
        EXPECT_EQ(groupPos, pos) << i;
    }
    EXPECT_EQ(re.replace("$1$1"), QString::fromUtf8("字a11 ").repeated(kUnits));
}

}  // namespace
