/*
 * Compares encoder output with exact strings, then sends attributes through encode and decode, and
 * finally gives decode hand-written documents and malformed text. The tests are tables walked by
 * loops, or single documents. Because EXPECT macros let a loop go on, each failure prints its
 * reason or text to identify the case.
 */
#include "distribution/DiscoveryMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Attributes = std::map<std::string, std::string>;

TEST(DiscoveryMessage, EncodesOneElementWithSortedAttributesAndEscapedValues)
{
    struct Case
    {
        std::string why;
        std::string name;
        Attributes attributes;
        std::string expected;
    };
    // The order comes from the std::map, which compares keys as strings: Z (0x5A) sorts before a
    // (0x61), and a before type.
    const std::vector<Case> cases = {
        {"name only", "x", {}, "<x />"},
        {"empty name is no message", "", {{"a", "1"}}, ""},
        {"keys in byte-wise order", "announce", {{"type", "node"}, {"Z", "1"}, {"a", "2"}},
         "<announce Z=\"1\" a=\"2\" type=\"node\" />"},
        {"& before \", so an escaped quote is not escaped again", "x", {{"v", "a&\"b"}},
         "<x v=\"a&amp;&quot;b\" />"},
        {"entity-like text keeps its ampersand escaped", "x", {{"v", "&quot;"}}, "<x v=\"&amp;quot;\" />"},
        {"<, > and apostrophe pass unescaped", "x", {{"v", "<a> 'b'"}}, "<x v=\"<a> 'b'\" />"},
        {"empty value", "x", {{"v", ""}}, "<x v=\"\" />"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiscoveryMessage::encode(c.name, c.attributes), c.expected) << c.why;
}

TEST(DiscoveryMessage, EncodedValuesComeBackUnchanged)
{
    // No value here holds a less-than sign: encode passes it through raw, and the text would then
    // not parse.
    const std::vector<Attributes> cases = {
        {},
        {{"v", "a&b"}},
        {{"v", "say \"hi\""}, {"w", "&amp; &quot;"}},
        {{"v", "> and ' stay"}},
        {{"text", "Grüße, 東京, 𝄞"}},
        {{"identifier", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"rpc-port", "54090"}, {"type", "master"}},
    };
    for (const auto& attributes : cases) {
        const std::string text = DiscoveryMessage::encode("announce", attributes);
        const DiscoveryMessage decoded = DiscoveryMessage::decode(text);
        EXPECT_EQ(decoded.name, "announce") << text;
        EXPECT_EQ(decoded.attributes, attributes) << text;
    }
}

TEST(DiscoveryMessage, DecodesTheRootElementOnly)
{
    const DiscoveryMessage decoded =
        DiscoveryMessage::decode("<?xml version=\"1.0\"?><answer b=\"2\" a=\"1\"><child c=\"3\"/>text</answer>");
    EXPECT_EQ(decoded.name, "answer");
    // Comparing whole maps also proves that the child's attribute c was not merged into the
    // root's.
    EXPECT_EQ(decoded.attributes, (Attributes{{"a", "1"}, {"b", "2"}}));
}

TEST(DiscoveryMessage, RejectsTextThatIsNoDocumentAsTheEmptyMessage)
{
    // The two-element case fails because a document has one root. The encoded a<b puts a raw
    // less-than sign into an attribute value, which XML forbids. Byte C3 opens a two-byte UTF-8
    // sequence, but a quote follows it.
    const std::vector<std::string> cases = {
        "",
        "not xml",
        "<x",
        "<x /><y />",
        DiscoveryMessage::encode("x", {{"v", "a<b"}}),
        "<x v=\"\xC3\" />", // broken UTF-8
    };
    for (const auto& text : cases) {
        const DiscoveryMessage decoded = DiscoveryMessage::decode(text);
        EXPECT_EQ(decoded.name, "") << text;
        EXPECT_TRUE(decoded.attributes.empty()) << text;
    }
}

} // namespace
