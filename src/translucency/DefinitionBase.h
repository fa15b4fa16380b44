#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {

// The identifier of a definition read from XML; each kind fills it from an
// entry of its own (a backing from "serial", a sample geometry from "name").
class XMLSettingsBase
{
public:
    const std::wstring& getIdentifier() const noexcept { return identifier; }
    void setIdentifier(std::wstring value) { identifier = std::move(value); }

protected:
    XMLSettingsBase() = default;
    XMLSettingsBase(const XMLSettingsBase&) = default;
    XMLSettingsBase& operator=(const XMLSettingsBase&) = default;
    ~XMLSettingsBase() = default;

private:
    std::wstring identifier;
};

} // namespace KELMIRO

namespace KELMIRO::translucency {

// Base of everything a translucency fit reads from an XML description.
class DefinitionBase : public XMLSettingsBase
{
public:
    virtual ~DefinitionBase() = default;

    virtual void readXml(const xercesc::DOMElement* element) = 0;
    virtual void writeXml(xercesc::DOMElement* element) const = 0;

protected:
    DefinitionBase() = default;
    DefinitionBase(const DefinitionBase&) = default;
    DefinitionBase& operator=(const DefinitionBase&) = default;
};

} // namespace KELMIRO::translucency
