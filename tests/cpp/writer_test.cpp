// tovik::to_text: texts and the exact text written for their trees, trees
// built by hand with every shape and every refusal, and the round trip over
// the benchmark corpora. Each written text is also parsed back and compared
// with its tree, and each refusal with the first node the parser cannot get
// back (written_tree.hpp).
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "corpus.hpp"
#include "tovik.hpp"
#include "written_tree.hpp"

namespace {

using namespace std::string_view_literals;
using tovik::write_error_kind;
using tovik_test::writing_failure;

std::string written(const tovik::context &config) {
    tovik::result<std::string, tovik::write_error> text = tovik::to_text(config);
    if (!text)
        return "refused at " + text.error().path + ": " + text.error().message;
    return *text;
}

TEST(ToText, WritesEachShapeAsSectionsAndKeys) {
    struct {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"", ""},
        {"; only a comment\n[empty]\n", ""},
        {"[net]\nport=80\nhost = example\n", "[net]\nport = 80\nhost = example\n"},
        // Keys of the top level first, then a header per section.
        {"name = app\n[net]\nport = 80\n[db]\nuser = u\n",
         "name = app\n\n[net]\nport = 80\n\n[db]\nuser = u\n"},
        // Values bare where they can be, else quoted.
        {"[v]\nempty = \"\"\nblank = \"a b\"\ntab = \"a\tb\"\nlines = \"a\nb\"\n"
         "inner = a\"b\nesc = \"a \\\"b\\\"\"\nsemi = ;x\n",
         "[v]\nempty = \"\"\nblank = \"a b\"\ntab = \"a\tb\"\nlines = \"a\nb\"\n"
         "inner = a\"b\nesc = \"a \\\"b\\\"\"\nsemi = ;x\n"},
        // A deep chain: one header for the level that holds a key.
        {"[a.b.c]\nd = 1\n", "[a.b.c]\nd = 1\n"},
        {"a.b.c.d = 1\n", "[a.b.c]\nd = 1\n"},
        // A node with a value and children: the value first, then a header.
        {"srv = main\nsrv.host = h\nsrv.tls.on = 1\n",
         "srv = main\n\n[srv]\nhost = h\n\n[srv.tls]\non = 1\n"},
        // A key after a section among its siblings: everything of its level
        // up to it as dotted keys, so that no header comes twice.
        {"x = 1\n[a.b]\nc = 2\n[a]\nd = 3\n[]\ny = 4\n", "x = 1\na.b.c = 2\na.d = 3\ny = 4\n"},
        {"[s]\nsub.k = 1\nafter = 2\nlater.k = 3\n",
         "[s]\nsub.k = 1\nafter = 2\n\n[s.later]\nk = 3\n"},
        {"[s]\na = 1\na.b = 2\nc = 3\n", "[s]\na = 1\na.b = 2\nc = 3\n"},
        // Nodes without value or children: a trailing dot, the one line
        // that makes them.
        {"d. = 3\n", "d. = \"\"\n"},
        {"[s]\n= x\n", "s. = \"\"\n"},
        {"[s]\nk = 1\nnone. = x\n[s.t]\nu = 2\n", "[s]\nk = 1\nnone. = \"\"\n\n[s.t]\nu = 2\n"},
        // Blanks inside a name that only headers hold.
        {"[plugin one]\nk=1\n[plugin two]\nk=2\n[plugin two.sub\tpart]\nm=3\n",
         "[plugin one]\nk = 1\n\n[plugin two]\nk = 2\n\n[plugin two.sub\tpart]\nm = 3\n"},
        {"[a b]\nk = 1\n[]\nz = 2\n", "refused at a b: the name holds a blank, which would end "
                                      "it as a key (only a section header keeps it, and this "
                                      "node stands in a key)"},
        // Names with bytes that are ordinary to the scanner.
        {"[\xC3\xA9t\xC3\xA9]\nk\x01 = \xFF\n"sv, "[\xC3\xA9t\xC3\xA9]\nk\x01 = \xFF\n"sv},
        {"k\0ey = v\0al\n"sv, "k\0ey = v\0al\n"sv},
        // A first key that begins with a byte order mark keeps it behind a
        // mark that the parse passes over.
        {"\xEF\xBB\xBF\xEF\xBB\xBFk=v\n", "\xEF\xBB\xBF\xEF\xBB\xBFk = v\n"},
        {"\xEF\xBB\xBFk=v\n\xEF\xBB\xBFm=w\n", "k = v\n\xEF\xBB\xBFm = w\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("text \"" + std::string(c.text) + "\"");
        tovik::context config;
        ASSERT_TRUE(config.parse(c.text));
        EXPECT_EQ(c.expected, written(config));
        EXPECT_EQ("", writing_failure(config.roots()));
    }
}

TEST(ToText, ParsesBackUnderTheReplaceFlagAndUnderAGraftNode) {
    tovik::context config;
    ASSERT_TRUE(config.parse("a = 1\na.b = 2\nc. = 0\n[d]\ne = \"x y\"\n"));
    tovik::result<std::string, tovik::write_error> text = tovik::to_text(config);
    ASSERT_TRUE(text);
    tovik::context grafted;
    tovik::node top = grafted.add_subnode({}, "top");
    ASSERT_TRUE(grafted.parse(*text, top, tovik::replace));
    EXPECT_EQ(tovik_test::tree_listing(config.roots()), tovik_test::tree_listing(top.children()));
}

TEST(ToText, ANodeOrAListOfNodesAlone) {
    tovik::context config;
    ASSERT_TRUE(config.parse("[a]\nk = 1\n[a.b]\nm = 2\n[z]\nq = 3\n"));
    tovik::node a = config.find("a");
    EXPECT_EQ("[a]\nk = 1\n\n[a.b]\nm = 2\n", *tovik::to_text(a));
    EXPECT_EQ("k = 1\n\n[b]\nm = 2\n", *tovik::to_text(a.children()));
    EXPECT_EQ("m = 2\n", *tovik::to_text(config.find("a.b.m")));
    EXPECT_EQ("", *tovik::to_text(tovik::node()));
    EXPECT_EQ("", *tovik::to_text(config.find("z.q").children()));
    tovik::context value_root;
    ASSERT_TRUE(value_root.parse("top = v\ntop.k = 1\n"));
    EXPECT_EQ("top = v\n\n[top]\nk = 1\n", *tovik::to_text(value_root.find("top")));
}

// A tree built by hand, through the calls a program would make.
struct Built {
    tovik::context config;
    tovik::node top = config.add_subnode({}, "top");
};

TEST(ToText, RefusesWithThePathOfTheFirstNodeThatStopsIt) {
    struct {
        std::string_view name;
        std::string_view value;
        write_error_kind kind;
    } cases[] = {
        {"", "1", write_error_kind::bad_name},
        {"a.b", "1", write_error_kind::bad_name},
        {"a b", "1", write_error_kind::bad_name},
        {"a\tb", "1", write_error_kind::bad_name},
        {" a", "1", write_error_kind::bad_name},
        {"a ", "1", write_error_kind::bad_name},
        {"a\rb", "1", write_error_kind::bad_name},
        {"a\nb", "1", write_error_kind::bad_name},
        {"a\"b", "1", write_error_kind::bad_name},
        {"a'b", "1", write_error_kind::bad_name},
        {"a=b", "1", write_error_kind::bad_name},
        {"a[b", "1", write_error_kind::bad_name},
        {"a]b", "1", write_error_kind::bad_name},
        {"[a", "1", write_error_kind::bad_name},
        {";a", "1", write_error_kind::bad_name},
        {"#a", "1", write_error_kind::bad_name},
        {"ok", "a\" b", write_error_kind::unwritable_value},
        {"ok", "\"x", write_error_kind::unwritable_value},
        {"ok", "a \\", write_error_kind::unwritable_value},
        {"ok", "\"", write_error_kind::unwritable_value},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("name \"" + std::string(c.name) + "\" value \"" + std::string(c.value) + "\"");
        Built tree;
        tree.config.add_valuenode(tree.top, "first", "1");
        tree.config.add_valuenode(tree.top, c.name, c.value);
        tree.config.add_valuenode(tree.top, "last", "1");
        tovik::result<std::string, tovik::write_error> text = tovik::to_text(tree.config);
        ASSERT_FALSE(text) << *text;
        EXPECT_EQ("top." + std::string(c.name), text.error().path);
        EXPECT_EQ(c.kind, text.error().kind) << text.error().message;
        EXPECT_EQ("", writing_failure(tree.config.roots()));
        // A bad name stops the writing also for a node without value.
        if (c.kind == write_error_kind::bad_name) {
            Built bare;
            bare.config.add_subnode(bare.top, c.name);
            EXPECT_EQ("top." + std::string(c.name), tovik::to_text(bare.config).error().path);
        }
    }
}

TEST(ToText, RefusesASiblingNamedAsAnEarlierOneUnlessSomethingStopsItFirst) {
    Built repeated;
    repeated.config.add_valuenode(repeated.top, "k", "1");
    repeated.config.add_valuenode(repeated.top, "m", "2");
    repeated.config.add_subnode(repeated.top, "k");
    tovik::result<std::string, tovik::write_error> text = tovik::to_text(repeated.config);
    ASSERT_FALSE(text);
    EXPECT_EQ("top.k", text.error().path);
    EXPECT_EQ(write_error_kind::repeated_name, text.error().kind);
    EXPECT_EQ("", writing_failure(repeated.config.roots()));

    // Depth first, a bad name below the first sibling comes before the
    // repeated second one.
    Built earlier;
    tovik::node first = earlier.config.add_subnode(earlier.top, "k");
    earlier.config.add_valuenode(first, "bad name", "1");
    earlier.config.add_valuenode(earlier.top, "k", "2");
    text = tovik::to_text(earlier.config);
    ASSERT_FALSE(text);
    EXPECT_EQ("top.k.bad name", text.error().path);
    EXPECT_EQ(write_error_kind::bad_name, text.error().kind);

    // Two roots of one name.
    Built roots;
    roots.config.add_subnode({}, "top");
    EXPECT_EQ(write_error_kind::repeated_name, tovik::to_text(roots.config).error().kind);
    // Alone, each is written.
    EXPECT_TRUE(tovik::to_text(roots.top));
}

TEST(ToText, BuiltTreesOfEveryShapeParseBack) {
    Built tree;
    tovik::context &c = tree.config;
    c.add_valuenode(tree.top, "key", "v");
    tovik::node both = c.add_valuenode(tree.top, "both", "value");
    c.add_valuenode(both, "child", "1");
    c.add_subnode(c.add_subnode(both, "empty"), "empty");
    tovik::node deep = tree.top;
    for (int level = 0; level < 20; ++level)
        deep = c.add_subnode(deep, "d");
    c.add_valuenode(deep, "end", "");
    c.add_valuenode(tree.top, "after", "\\\"quoted\\\"");
    c.add_subnode({}, "lonely");
    c.add_valuenode({}, "root", "r");
    EXPECT_EQ("", writing_failure(c.roots()));
    EXPECT_EQ("", writing_failure(tree.top.children()));
}

TEST(ToText, TwoHundredThousandLevelsDeepIsWrittenWithoutRecursion) {
    std::string name;
    for (int level = 0; level < 200000; ++level)
        name.append("n.");
    tovik::context config;
    ASSERT_TRUE(config.parse(name + "k = 1\n"));
    tovik::result<std::string, tovik::write_error> text = tovik::to_text(config);
    ASSERT_TRUE(text);
    EXPECT_EQ("[" + name.substr(0, name.size() - 1) + "]\nk = 1\n", *text);
}

TEST(ToText, CorporaParseBackToTheirTrees) {
    for (const char *name : {"small", "deep", "typical", "files"}) {
        SCOPED_TRACE(name);
        tovik::context config;
        ASSERT_TRUE(config.parse(daduzozi_corpus::make_corpus(name)));
        tovik::result<std::string, tovik::write_error> text = tovik::to_text(config);
        ASSERT_TRUE(text) << text.error().path << ": " << text.error().message;
        tovik::context back;
        ASSERT_TRUE(back.parse(*text));
        EXPECT_TRUE(tovik_test::tree_listing(config.roots()) ==
                    tovik_test::tree_listing(back.roots()));
    }
}

} // namespace
