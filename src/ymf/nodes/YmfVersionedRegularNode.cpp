/*
 * Keeps a node's own format version in one optional dataset. A missing dataset and 1.0.0 mean the
 * same, so reading falls back to the very default that writing leaves out.
 */
#include "ymf/nodes/YmfVersionedRegularNode.h"

namespace ymf {

namespace {

constexpr YmfVersion defaultVersion{1, 0, 0};

} // namespace

void YmfVersionedRegularNode::setVersion(const YmfVersion& version, bool, bool)
{
    if (version != defaultVersion)
        writeInt3(versionDatasetName(), version.major, version.minor, version.revision);
    else
        removeDataset(versionDatasetName());
}

const std::string& YmfVersionedRegularNode::versionDatasetName() const
{
    // Built once and kept, so the returned reference stays valid.
    static const std::string name = "Version";
    return name;
}

bool YmfVersionedRegularNode::hasVersion() const
{
    return hasDataset(versionDatasetName());
}

YmfVersion YmfVersionedRegularNode::getVersion() const
{
    return readOptionalVersion(versionDatasetName()).value_or(defaultVersion);
}

} // namespace ymf
