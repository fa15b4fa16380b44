#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfRegularNode.h"

#include <string>

// Resource operators fill a semantic slot of a representation by composing
// other resources: a lookup names them, an arithmetic operator combines the
// results of its child operators. They are not resources themselves.

namespace ymf {

class YmfResourceOperatorNode : public YmfRegularNode
{
public:
    // Only the element name of operator containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    virtual resource::ResourceOperatorType operatorType() const = 0;
};

class YmfArithmeticResourceOperatorNode : public YmfResourceOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // The item named by the stored "Operation" text; none when it is absent
    // or empty, an entry of its own for a name outside the known ones.
    resource::ResourceOperatorType operatorType() const override;
};

class YmfAbstractLookupOperatorNode : public YmfResourceOperatorNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfResourceLookupOperatorNode : public YmfAbstractLookupOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    resource::ResourceOperatorType operatorType() const override { return resource::ResourceOperatorType::lookup; }
};

} // namespace ymf
