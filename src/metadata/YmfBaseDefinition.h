#pragma once

#include <memory>
#include <optional>
#include <string>

namespace Libraries::Materials::MetaData {

// A flag a definition may leave open: unset, set false or set true. Set
// false is a state of its own, so completing never overwrites it.
using TriState = std::optional<bool>;

// The root of the metadata definitions (properties, groups, lists) read from
// a definition file. Definitions are held by std::shared_ptr; the readers fill
// the fields and afterwards every user only reads them.
class YmfBaseDefinition
{
public:
    virtual ~YmfBaseDefinition();

    virtual const std::wstring& getDisplayName() const;

    // A new object of the same concrete class with a copy of every field.
    // Child definitions, values and paths are shared with this one, not copied.
    virtual std::shared_ptr<YmfBaseDefinition> clone() const = 0;

    // Fills what this definition leaves unset or empty from `other`. Rules of
    // the property level and of the concrete class apply only when `other` is
    // of that level, respectively of this very class.
    virtual void completeFrom(const YmfBaseDefinition& other);

    // Lays what `other` sets over this definition, with the same levels as
    // completeFrom.
    virtual void overrideFrom(const YmfBaseDefinition& other);

    // Placeholders of linked properties are renamed to the linked ID with it.
    void setId(std::wstring newId);

    // Unique within one file among its groups, lists, properties and structures.
    std::wstring id;
    std::wstring displayName;
    TriState visible;
    // Set only on the partial definitions a dependency makes for one value.
    bool dependencyOverride = false;

protected:
    YmfBaseDefinition() = default;
    // Copies are made by clone only, so a definition is never sliced.
    YmfBaseDefinition(const YmfBaseDefinition&) = default;
    YmfBaseDefinition& operator=(const YmfBaseDefinition&) = default;
};

} // namespace Libraries::Materials::MetaData
