#pragma once

#include "vk/base/SmartEnum.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <cstdint>
#include <string>
#include <vector>

// BTF representations whose data are stored in chunks: the values lie in
// chunk resources reached through the representation's chunk lookup
// operator; the node itself holds the light and view directions of the
// measurement as tables and the decorrelating transform of a factorisation.
// Older files keep sizes, the directions and a colour-spec name in the
// representation info instead.

namespace ymf {

class YmfResourceOperatorNode;

// The transform that decorrelates the colour channels of a factorised BTF,
// stored by name as "Variant".
struct DecorrelatingTransformBase
{
    enum value_type { SqrtY };
    static const char* const names[1];
};
using DecorrelatingTransform = vk::SmartEnum<DecorrelatingTransformBase>;

// "SqrtY" for index 0; the empty value for any other index.
DecorrelatingTransform decorrelatingTransformItem(int index);

class YmfChunkedDataNode : public YmfRepresentationNode
{
public:
    struct Light
    {
        std::int32_t lampId = 0;
        std::int32_t llsId = 0;
        float rotation = 0.0f;
        float llsAngle = 0.0f;
        float theta = 0.0f;
        float phi = 0.0f;
    };
    struct View
    {
        std::int32_t cameraId = 0;
        float rotation = 0.0f;
        float theta = 0.0f;
        float phi = 0.0f;
    };

    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Other; }

    // The first chunk resource's size when it tells one (above 0), else the
    // representation info's; 0 without either.
    float widthMM() const override;
    float heightMM() const override;
    std::int32_t widthPixels() const override;
    std::int32_t heightPixels() const override;
    // The chunk lookup operator's answer when there is one.
    bool hasSpatialResources() const override;
    std::wstring displayName() const override;

    // The child "Chunks" of the resources, else the older
    // "com.vemko.ChunkedData"; null when neither is a resource operator.
    YmfResourceOperatorNode* findChunkOperator() const;
    // Those of the chunk lookup operator; 0 without one.
    int numChannels() const;
    int numChunks(int channel) const;

    // The rows of "Lights" ("Views"), else of the older "lights" ("views"),
    // else of the representation info's "lights" ("views").
    std::uint64_t numLights() const;
    std::uint64_t numViews() const;
    // Emptied first; stays empty when no table can be read. A table without
    // its id column, or a column of another element type than written here,
    // throws boost::bad_get, as does a "Theta" or "Phi" column that is
    // missing or does not cover every row.
    void getLights(std::vector<Light>& lights) const;
    void getViews(std::vector<View>& views) const;
    // "LampID", "Theta", "Phi", and "Rotation" once a light has a rotation
    // above 0; "LLSID" and "LLSAngle" when a light before the first rotated
    // one has an LLSID above 0. False when nothing was written (no lights,
    // a read-only file).
    bool setLights(const std::vector<Light>& lights);
    // "CameraID", "Theta", "Phi", and "Rotation" when a view has one above 0.
    bool setViews(const std::vector<View>& views);

    // The first chunk resource's own origin, else "BOTTOM_LEFT" when the
    // processing information's "RightHanded" is set, else "TOP_LEFT"; never
    // empty.
    TextureOrigin getTextureOrigin() const;
    // The transform named by "Variant" (empty for an empty text); without
    // "Variant", "SqrtY" when the representation info's "RColorSpec" is
    // "YUVg" in any letter case, else none.
    DecorrelatingTransform getVariant() const;
};

class YmfBdiNode : public YmfChunkedDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// Decorrelated full-matrix factorisation.
class YmfDfmfNode : public YmfChunkedDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override
    {
        return RepresentationKind::DecorrelatedFullMatrixFactorization;
    }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
    std::wstring displayName() const override;
};

// Decorrelated per-view factorisation.
class YmfDpvfNode : public YmfChunkedDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override
    {
        return RepresentationKind::DecorrelatedPerViewFactorization;
    }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
    std::wstring displayName() const override;
};

} // namespace ymf
