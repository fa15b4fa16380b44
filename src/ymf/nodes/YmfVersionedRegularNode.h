#pragma once

#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfVersion.h"

#include <string>

namespace ymf {

// The common base of the nodes that carry a format version of their own
// (colour specifications, measurements, samples, geometries, apertures,
// device specifications). 1.0.0, their default, is never stored.
class YmfVersionedRegularNode : public YmfRegularNode
{
public:
    const std::string& getTypeName() const override = 0;

    // Writes "Version" as three 32-bit integers, or removes it for 1.0.0.
    // The flags are those of the representation version and mean nothing
    // here.
    virtual void setVersion(const YmfVersion& version, bool propagate, bool updateFile);
    virtual const std::string& versionDatasetName() const;
    virtual bool hasVersion() const;
    // 1.0.0 when none is stored.
    virtual YmfVersion getVersion() const;
};

} // namespace ymf
