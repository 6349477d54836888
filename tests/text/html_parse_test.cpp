#include "text/html_parse.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "shell/job.h"

namespace {

// The tree as text: every node's kind, tag, attributes and text in document order, walked without
// recursion.
std::string dump(const GumboNode* root) {
    std::string out;
    std::vector<std::pair<const GumboNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        out += std::to_string(depth) + ' ' + std::to_string(int(node->type)) + ' ';
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            out += gumbo_normalized_tagname(node->v.element.tag);
            const GumboVector& attributes = node->v.element.attributes;
            for (unsigned i = 0; i < attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
                out += std::string(" ") + a->name + "=" + a->value;
            }
            children = &node->v.element.children;
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else {
            out += node->v.text.text;
        }
        out += '\n';
        if (children)
            for (unsigned i = children->length; i > 0; --i)
                stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), depth + 1});
    }
    return out;
}

std::string gumboOwnDump(const QByteArray& page) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
    std::string d = dump(out->root);
    gumbo_destroy_output(&options, out);
    return d;
}

QByteArray numbered(const char* pattern, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) out += QByteArray(pattern).replace("%1", QByteArray::number(i));
    return out;
}

constexpr size_t kPlenty = size_t(1) << 30;

}  // namespace

// The arena hands out memory the parser can use as its own: the same tree as with malloc and free,
// for blocks cut from chunks, blocks on pages of their own, and buffers and vectors grown past both.
TEST(HtmlTree, SameTreeAsTheParsersOwnAllocator) {
    const struct {
        const char* name;
        QByteArray page;
    } cases[] = {
        {"article",
         "<!DOCTYPE html><html><head><title>t</title><script>var a='<p>';</script></head><body>"
         "<h1 class=x>标题</h1><p>a &amp; b<br><img src=1.png data-src=2.jpg></p><table><tr><td>1<td>2"
         "</table><!-- c --></body></html>"},
        {"text node larger than a chunk", "<p>" + QByteArray(300000, 'x') + "</p><p>y</p>"},
        {"attribute value on pages of its own", "<a href='" + QByteArray(100000, 'h') + "' title=t>x</a>"},
        {"children vector grown past the large blocks", numbered("<span>%1</span>", 20000)},
        {"many attributes", "<p" + numbered(" a%1=v%1", 3000) + ">x</p>"},
        {"deep nesting", QByteArray("<div>").repeated(5000) + "deep"},
        {"reopened formatting", "<p>" + numbered("<b id=%1>", 40) + QByteArray("<div>x</div>").repeated(40)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const HtmlTree tree(c.page, kPlenty);
        ASSERT_EQ(tree.end(), ParserArena::End::Parsed) << c.name;
        ASSERT_NE(tree.root(), nullptr) << c.name;
        EXPECT_EQ(dump(tree.root()), gumboOwnDump(c.page)) << c.name;
        EXPECT_LE(tree.arena().peak(), kPlenty) << c.name;
    }
}

// A page whose tree outgrows the bound ends the parse there, with no more taken than the bound;
// the same page under a bound it fits in is parsed.
TEST(HtmlTree, MemoryBoundEndsTheParse) {
    // Every block reopens the formatting elements the paragraph closed: a tree far larger than the page.
    const QByteArray storm = "<p>" + numbered("<b id=%1>", 300) + QByteArray("<div>x</div>").repeated(300);
    for (const size_t limit : {size_t(1) << 20, size_t(8) << 20}) {
        const HtmlTree tree(storm, limit);
        EXPECT_EQ(tree.end(), ParserArena::End::OverLimit) << limit;
        EXPECT_EQ(tree.root(), nullptr);
        EXPECT_LE(tree.arena().peak(), limit);
    }
    const HtmlTree fits(storm, kPlenty);
    EXPECT_EQ(fits.end(), ParserArena::End::Parsed);
    EXPECT_GT(fits.arena().peak(), size_t(8) << 20);
    // Large blocks count against the bound too, and go back when the parser lets them go.
    const QByteArray longText = "<p>" + QByteArray(4 << 20, 'x');
    EXPECT_EQ(HtmlTree(longText, 2 << 20).end(), ParserArena::End::OverLimit);
    const HtmlTree text(longText, kPlenty);
    EXPECT_EQ(text.end(), ParserArena::End::Parsed);
    EXPECT_LT(text.arena().reserved(), text.arena().peak());
}

TEST(HtmlTree, AStopEndsTheParse) {
    StopToken stop;
    stop.requestStop();
    const QByteArray page = numbered("<p class=c%1>%1</p>", 20000);
    const HtmlTree stopped(page, kPlenty, &stop);
    EXPECT_EQ(stopped.end(), ParserArena::End::Stopped);
    EXPECT_EQ(stopped.root(), nullptr);
    StopToken running;
    EXPECT_EQ(HtmlTree(page, kPlenty, &running).end(), ParserArena::End::Parsed);
}
