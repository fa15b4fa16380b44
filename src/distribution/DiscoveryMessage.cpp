/*
 * Writes a name and its attributes as the text of one XML element, and reads such text back.
 * Encoding assembles the string by hand; decoding goes through the KELMIRO XML functions and
 * converts their wide strings to UTF-8. The calls share no state except the mutex that decode
 * holds.
 */
#include "distribution/DiscoveryMessage.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"
#include "vk/base/Utf8.h"

#include <mutex>
#include <vector>

namespace {

std::string escapeValue(const std::string& value)
{
    std::string escaped;
    escaped.reserve(value.size());
    // Each input character is looked at once, so the ampersand of an entity just appended is not
    // escaped again.
    for (const char c : value) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return escaped;
}

// Responder and client threads decode at the same time; one process-wide lock
// serialises all parsing of discovery messages.
std::mutex& decodingMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::string DiscoveryMessage::encode(const std::string& name, const std::map<std::string, std::string>& attributes)
{
    if (name.empty())
        return {};
    std::string text = "<" + name;
    for (const auto& [key, value] : attributes)
        text += " " + key + "=\"" + escapeValue(value) + "\"";
    text += " />";
    return text;
}

DiscoveryMessage DiscoveryMessage::decode(const std::string& text) noexcept
{
    if (text.empty())
        return {};
    try {
        // Declared before document and root, so both are destroyed before the lock is released.
        const std::lock_guard lock(decodingMutex());
        const auto document = KELMIRO::xmlParseString(text);
        const auto root = KELMIRO::xmlGetRootElement(*document);
        DiscoveryMessage message;
        message.name = vk::toUtf8(KELMIRO::xmlGetTagName(root));
        std::vector<std::wstring> keys;
        KELMIRO::xmlGetAttributeNames(root, keys);
        for (const auto& key : keys)
            message.attributes[vk::toUtf8(key)] = vk::toUtf8(KELMIRO::xmlGetAttribute(root, key, std::wstring()));
        return message;
    } catch (...) {
        // A message filled only in part is dropped here, so callers never see some of the
        // attributes.
        return {};
    }
}
