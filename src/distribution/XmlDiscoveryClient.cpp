/*
 * Encodes a name and attributes as request text, passes it to queryText or broadcastText, and
 * decodes the answer, if one came, into a reply.
 */
#include "distribution/XmlDiscoveryClient.h"

#include "distribution/DiscoveryMessage.h"

namespace {

// No answer gives a reply with all fields empty. An answer that does not parse also has an empty
// name but keeps its sender's address, so the address tells the two apart.
DiscoveryReply toReply(const std::optional<DiscoveryClient::Answer>& answer)
{
    if (!answer)
        return {};
    DiscoveryMessage message = DiscoveryMessage::decode(answer->text);
    return {std::move(message.name), std::move(message.attributes), answer->senderAddress};
}

} // namespace

XmlDiscoveryClient::~XmlDiscoveryClient() = default;

DiscoveryReply XmlDiscoveryClient::query(const std::string& host, std::uint16_t port, const std::string& name,
                                         const std::map<std::string, std::string>& attributes,
                                         std::int64_t timeoutMs)
{
    return toReply(queryText(host, port, DiscoveryMessage::encode(name, attributes), timeoutMs));
}

DiscoveryReply XmlDiscoveryClient::broadcast(std::uint16_t port, const std::string& name,
                                             const std::map<std::string, std::string>& attributes,
                                             std::int64_t timeoutMs)
{
    return toReply(broadcastText(port, DiscoveryMessage::encode(name, attributes), timeoutMs));
}
