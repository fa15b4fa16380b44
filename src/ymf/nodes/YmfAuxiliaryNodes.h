/*
 * Declares five node classes that add no data to YmfRegularNode, only a type name. Each pairs a
 * static typeName(), callable without an object, with an override of getTypeName(), callable
 * through a base pointer. Their contents are therefore reached through the inherited interface
 * alone.
 */
#pragma once

#include "ymf/core/YmfRegularNode.h"

#include <string>

// Plain stored nodes of auxiliary data: preview parameters, spectrum arrays
// and sparse matrices.

namespace ymf {

class YmfPreviewImageParametersNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfAuxiliaryDataNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfSpectrumArrayNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfSparseChannelNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfSparseMatrixNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
