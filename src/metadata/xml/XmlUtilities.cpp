/*
 * Reads and edits DOM elements through wide strings, converting names and values at each Xerces
 * call. Lookups by tag, the attribute map and the removal of children share one walk over the
 * direct child elements, which applies the tag rule and lets a callback stop it early. Text and
 * comments are found by loops of their own over the direct child nodes. New nodes are created by
 * the element's owner document, which also owns their memory, so the pointers handed out must not
 * be deleted and end with the document.
 */
#include "metadata/xml/XmlUtilities.h"

#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlText.h"
#include "vk/base/StringConversions.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <locale>

namespace KELMIRO {
namespace {

bool isWhiteSpace(wchar_t c, const std::locale& locale)
{
    return std::isspace(c, locale) || std::isblank(c, locale);
}

std::wstring trimmed(const std::wstring& text)
{
    // A default-constructed locale copies the global one, so what counts as white space follows
    // the program's locale setting.
    const std::locale locale;
    const auto first = std::find_if(text.begin(), text.end(), [&](wchar_t c) { return !isWhiteSpace(c, locale); });
    const auto last = std::find_if(text.rbegin(), text.rend(), [&](wchar_t c) { return !isWhiteSpace(c, locale); });
    // Text of white space only must leave here: `first` would be the end and last.base() the
    // beginning, which is a reversed range.
    if (first == text.end())
        return {};
    // base() of the reverse iterator points one past the last kept character: for " ab " the range
    // runs from index 1 up to index 3 and gives "ab".
    return std::wstring(first, last.base());
}

// Walks the direct children that are elements with a matching tag, or all
// child elements when `tag` is empty; stops when `visit` returns false.
template <typename Visit>
void forEachChildElement(const xercesc::DOMElement* element, const std::wstring& tag, Visit visit)
{
    if (element == nullptr)
        return;
    // The next sibling is read after `visit` has run, so a callback must not detach the child it
    // is given, or the walk loses its place.
    for (xercesc::DOMNode* node = element->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        if (node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
            continue;
        auto* child = static_cast<xercesc::DOMElement*>(node);
        if (!tag.empty() && !xmlTagMatches(xmlGetTagName(child), tag))
            continue;
        if (!visit(child))
            return;
    }
}

} // namespace

bool XmlCaseInsensitiveLess::operator()(const std::wstring& left, const std::wstring& right) const
{
    // The classic locale is fixed, so a map keeps its order even if the global locale changes.
    // Keys that differ only in case, such as "a" and "A", are neither less than the other and
    // count as one key.
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale::classic());
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [&](wchar_t l, wchar_t r) { return ctype.toupper(l) < ctype.toupper(r); });
}

bool xmlTagMatches(const std::wstring& left, const std::wstring& right)
{
    // Besides deciding early, this keeps std::equal from reading past the end of a shorter
    // `right`.
    if (left.size() != right.size())
        return false;
    const std::locale locale;
    return std::equal(left.begin(), left.end(), right.begin(),
                      [&](wchar_t l, wchar_t r) { return std::toupper(l, locale) == std::toupper(r, locale); });
}

std::wstring xmlGetTagName(const xercesc::DOMElement* element)
{
    return element != nullptr ? xmlToWString(element->getTagName()) : std::wstring();
}

xercesc::DOMElement* xmlGetChildElement(const xercesc::DOMElement* element, const std::wstring& tag)
{
    xercesc::DOMElement* found = nullptr;
    // The shared walk takes an empty tag as a match for every element, so that case has to be
    // ruled out here.
    if (tag.empty())
        return found;
    forEachChildElement(element, tag, [&](xercesc::DOMElement* child) {
        found = child;
        return false;
    });
    return found;
}

void xmlGetChildElements(const xercesc::DOMElement* element, XmlElementList& children, const std::wstring& tag)
{
    forEachChildElement(element, tag, [&](xercesc::DOMElement* child) {
        children.push_back(child);
        return true;
    });
}

std::wstring xmlGetAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                             const std::wstring& defaultValue)
{
    if (element == nullptr)
        return defaultValue;
    // getAttribute answers "" for an absent attribute, the same as for an empty one.
    std::wstring value = xmlToWString(element->getAttribute(xmlFromWString(name).c_str()));
    // An attribute that is present but empty therefore gives the default too; xmlHasAttribute
    // tells the two cases apart.
    return value.empty() ? defaultValue : value;
}

std::wstring xmlGetAttributeOr(const xercesc::DOMElement* element, const std::wstring& name,
                               const std::wstring& defaultValue)
{
    return xmlGetAttribute(element, name, defaultValue);
}

bool xmlHasAttribute(const xercesc::DOMElement* element, const std::wstring& name)
{
    return element != nullptr && element->hasAttribute(xmlFromWString(name).c_str());
}

void xmlGetAttributeNames(const xercesc::DOMElement* element, std::vector<std::wstring>& names)
{
    // Cleared before the null check, so a missing element leaves no old names behind.
    names.clear();
    if (element == nullptr)
        return;
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    if (attributes == nullptr)
        return;
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
        names.push_back(xmlToWString(attributes->item(i)->getNodeName()));
}

void xmlSetAttribute(xercesc::DOMElement* element, const std::wstring& name, const std::wstring& value)
{
    if (element == nullptr)
        return;
    xercesc::DOMDocument* document = element->getOwnerDocument();
    if (document == nullptr)
        return;
    try {
        xercesc::DOMAttr* attribute = document->createAttribute(xmlFromWString(name).c_str());
        // The value enters as a text node and is taken literally: "x & y" needs no escaping by the
        // caller.
        attribute->appendChild(document->createTextNode(xmlFromWString(value).c_str()));
        // Takes the place of an attribute that already has this name.
        element->setAttributeNode(attribute);
    } catch (...) {
        xmlRethrowAsRuntimeError(std::current_exception(),
                                 "Error putting attribute '" + vk::to_plain_ascii_string(name, '?') + "': ");
    }
}

XmlAttributeMap xmlReadAttributeMap(const xercesc::DOMElement* element, const std::wstring& childTag,
                                    const std::wstring& keyAttribute, const std::wstring& valueAttribute)
{
    XmlAttributeMap map;
    forEachChildElement(element, childTag, [&](xercesc::DOMElement* child) {
        // Assigning through operator[] replaces the value but keeps the key as first spelled:
        // after "A" and then "a" there is one entry, under "A", with the second value.
        map[xmlGetAttribute(child, keyAttribute, L"")] = xmlGetAttribute(child, valueAttribute, L"");
        return true;
    });
    return map;
}

std::wstring xmlGetText(const xercesc::DOMElement* element, bool trim)
{
    if (element == nullptr)
        return {};
    for (xercesc::DOMNode* node = element->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        if (node->getNodeType() != xercesc::DOMNode::TEXT_NODE)
            continue;
        std::wstring text = xmlToWString(node->getNodeValue());
        if (trim)
            text = trimmed(text);
        // An empty result moves on to the next text node. With trimming, the blanks before a
        // nested element are skipped; without it, they are the result.
        if (!text.empty())
            return text;
    }
    return {};
}

void xmlSetText(xercesc::DOMElement* element, const std::wstring& text)
{
    if (element == nullptr)
        return;
    // Null removes the children without adding a text node. The converted string is a temporary
    // that lives until the end of this statement, so its c_str() is valid during the call.
    element->setTextContent(text.empty() ? nullptr : xmlFromWString(text).c_str());
}

void xmlSetTextNode(xercesc::DOMElement* element, const std::wstring& text)
{
    if (element == nullptr)
        return;
    const std::u16string units = xmlFromWString(text);
    for (xercesc::DOMNode* node = element->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        if (node->getNodeType() == xercesc::DOMNode::TEXT_NODE) {
            node->setNodeValue(units.c_str());
            // Returning after the first hit leaves later text nodes as they are.
            return;
        }
    }
    // Reached only when no direct text child exists.
    if (xercesc::DOMDocument* document = element->getOwnerDocument())
        element->appendChild(document->createTextNode(units.c_str()));
}

void xmlGetComments(const xercesc::DOMElement* element, std::vector<std::wstring>& comments, bool trim)
{
    if (element == nullptr)
        return;
    for (xercesc::DOMNode* node = element->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        if (node->getNodeType() != xercesc::DOMNode::COMMENT_NODE)
            continue;
        std::wstring text = xmlToWString(node->getNodeValue());
        if (trim)
            text = trimmed(text);
        // Tested after trimming, so a comment of blanks is dropped with `trim` and kept without
        // it.
        if (!text.empty())
            comments.push_back(std::move(text));
    }
}

xercesc::DOMElement* xmlAddChildElement(xercesc::DOMElement* element, const std::wstring& tag)
{
    if (element == nullptr)
        return nullptr;
    xercesc::DOMDocument* document = element->getOwnerDocument();
    if (document == nullptr)
        return nullptr;
    try {
        xercesc::DOMElement* child = document->createElement(xmlFromWString(tag).c_str());
        // createElement only makes the node; it joins the tree here, as the last child. A refused
        // name throws before this point and leaves the tree unchanged.
        element->appendChild(child);
        return child;
    } catch (...) {
        xmlRethrowAsRuntimeError(std::current_exception(), "Error adding new DOM child: ");
    }
}

void xmlRemoveChildElements(xercesc::DOMElement* element, const std::wstring& tag)
{
    XmlElementList children;
    // The children are collected before any is removed, since removal during the walk would cut
    // the sibling links it follows. For a null element the list stays empty, so the loop never
    // touches the pointer.
    xmlGetChildElements(element, children, tag);
    for (xercesc::DOMElement* child : children)
        element->removeChild(child);
}

} // namespace KELMIRO
