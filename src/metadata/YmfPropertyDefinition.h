#pragma once

#include "metadata/YmfBaseDefinition.h"
#include "metadata/YmfNodePath.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ymf {
class YmfDocValue;
}

namespace Libraries::Materials::MetaData {

// The data type of a property; the names are the words of the file format's
// DataType attribute, except Structure, which comes from Structure elements.
enum class YmfDataType : std::int32_t {
    String = 0,
    DateTime = 1,
    Boolean = 2,
    Integer = 3,
    Decimal = 4,
    Enumeration = 5,
    Structure = 6,
};

// A typed metadata property: where its value is stored in a material's
// metadata nodes, and the flags a user interface honours.
class YmfPropertyDefinition : public YmfBaseDefinition
{
public:
    ~YmfPropertyDefinition() override;

    void completeFrom(const YmfBaseDefinition& other) override;
    void overrideFrom(const YmfBaseDefinition& other) override;

    // The property's default as a document value; empty when none is set.
    virtual std::optional<ymf::YmfDocValue> getDefaultValue() const = 0;

    // The metadata node names below which the value is stored; the writer finds
    // or creates these nodes in order.
    const YmfNodePath& getYmfNodePath() const { return *ymfNodePath; }
    void setYmfNodePath(YmfNodePath path);

    // The value's name within the last node of the path.
    const std::wstring& getYmfProperty() const { return ymfProperty; }
    // The same name escaped as a Ymf node stores it.
    std::string getYmfPropertyName() const;

    YmfDataType getDataType() const { return dataType; }

    std::wstring description;
    std::wstring ymfProperty;
    TriState required;
    TriState editable;
    // Set false from the start, unlike required and editable: completing a new
    // property never takes another's approval into it.
    TriState qlnApproval = false;
    bool searchable = false;
    // While a file is read this holds a placeholder (a clone carrying the linked
    // ID) until the reader resolves it.
    std::shared_ptr<YmfPropertyDefinition> linkedProperty;

protected:
    explicit YmfPropertyDefinition(YmfDataType type);
    YmfPropertyDefinition(const YmfPropertyDefinition&) = default;
    YmfPropertyDefinition& operator=(const YmfPropertyDefinition&) = default;

private:
    SharedYmfNodePath ymfNodePath = sharedEmptyYmfNodePath();
    YmfDataType dataType;
};

} // namespace Libraries::Materials::MetaData
