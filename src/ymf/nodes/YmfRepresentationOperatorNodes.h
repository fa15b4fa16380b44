#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"

#include <cstdint>
#include <string>

// Representations that combine their operands ("com.vemko.Operands") or
// filter one input, and the two model families built on the summation: the
// SVBRDF and the car paint.

namespace ymf {

class YmfCarpaintFlakesNode;
class YmfClearCoatFilterNode;
class YmfDataNode;
class YmfCookTorranceSpecularModelNode;
class YmfDiffuseModelNode;
class YmfLambertDiffuseModelNode;
class YmfResourceLookupOperatorNode;
class YmfResourceOperatorNode;
class YmfSpecularModelNode;
class YmfTabulatedBrdfNode;
class YmfUniformNode;

class YmfRepresentationOperatorNode : public YmfRepresentationNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfSummationOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::AdditionOperator; }
};

class YmfMultiplicationOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::MultiplicationOperator; }
};

// Stored as "com.vemko.YmfSubtractionOperator": unlike its sister operators
// the word keeps the format's prefix, and files carry it so.
class YmfSubtractionOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::SubtractionOperator; }
};

class YmfDivisionOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::DivisionOperator; }
};

class YmfLayeringOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::LayeringOperator; }
};

class YmfSvbrdfNode : public YmfSummationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Svbrdf; }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
    // The class name, followed by " [model]" when there is a specular model.
    std::wstring displayName() const override;

    // The first operand of the class; nothing is created.
    YmfDiffuseModelNode* getDiffuseModel() const;
    YmfSpecularModelNode* getSpecularModel() const;
    // The operator of the SVBRDF's "Height" slot, else that of its diffuse
    // model; null when neither has one.
    YmfResourceOperatorNode* findHeightOperator() const;
};

// A car paint: a fixed tree of operands that the accessors find by class
// (scanning the operands in index order) or create on request:
//   car paint
//     clear-coat filter (version 1.0.0 when created here)
//       "com.vemko.Input": multiplication
//         summation
//           Lambert diffuse model
//           Cook-Torrance specular model, holding the lobes
//         tabulated BRDF
//     flakes
// With create clear nothing is written; a missing step gives null.
class YmfCarpaintNode : public YmfSummationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::CarPaint; }

    // The flake synthesis size ("SynthSize" patches across and down) times
    // the patch size, when there are flakes; else the representation info.
    float widthMM() const override;
    float heightMM() const override;
    // 0 without flakes, "SynthSize" or four-dimensional "Patches".
    std::int32_t widthPixels() const override;
    std::int32_t heightPixels() const override;

    bool defaultRepresentationClass(RepresentationClass& out) const override;

    YmfClearCoatFilterNode* getClearCoatFilter(bool create);
    YmfSummationOperatorNode* getSummation(bool create);
    YmfTabulatedBrdfNode* getTabulatedBrdf(bool create);
    YmfLambertDiffuseModelNode* getDiffuseModel(bool create);
    YmfCookTorranceSpecularModelNode* getSpecularModel(bool create);
    YmfCarpaintFlakesNode* getFlakes(bool create);
    YmfCarpaintFlakesNode* findFlakes() const;

    // Appends lobe n (n the current lobe count) as location
    // "CarPaint1/Specular/Lobes/n" of the specular model's "Lobes" lookup
    // and stores the three parameters, in the order given, in the uniform
    // resource at that location. With uniqueName an existing resource of the
    // name is kept and the new one named "0_...", "1_...". The specular model
    // gets the car paint's variant, "Fresnel" and the Fresnel variant on the
    // way. Null when the resource could not be had (a read-only file).
    YmfUniformNode* addSpecularLobe(float p0, float p1, float p2, bool uniqueName);
    // The three parameters of lobe `index`; false, the outputs unchanged,
    // when anything on the way is missing or the lobe holds fewer than three.
    bool getSpecularLobe(std::uint64_t index, float& p0, float& p1, float& p2) const;
    std::uint64_t numSpecularLobes() const;

    // The car paint's "BrdfModel" as a specular model variant (a name this
    // code does not know is an entry of its own), else the default.
    static SpecularModelVariant readBrdfModel(const YmfCarpaintNode* carpaint,
                                              const SpecularModelVariant& defaultVariant);
};

class YmfRepresentationFilterNode : public YmfRepresentationNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfClearCoatFilterNode : public YmfRepresentationFilterNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::ClearCoatFilter; }

    // The child "com.vemko.Input"; with create a missing one or one of
    // another class is replaced by a new multiplication.
    YmfMultiplicationOperatorNode* getInput(bool create);

    // "TransmissionVariant" by name (empty text: the empty value); when
    // absent the given default. Without a default, a clear coat that stores
    // "NoRefraction" or "UseSolidAngleCompression" as true has none, any
    // other "NoSolidAngleCompression" (the refraction of older files).
    TransmissionVariant transmissionVariant(const TransmissionVariant& defaultValue = {}) const;
};

class YmfTransparencyFilterNode : public YmfRepresentationFilterNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::TransparencyFilter; }
};

class YmfDisplacementFilterNode : public YmfRepresentationFilterNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::DisplacementFilter; }
};

// The lookup "Lobes" in the representation's resources, created (with the
// collection) on request; null otherwise.
YmfResourceLookupOperatorNode* findOrCreateLobesOperator(YmfRepresentationNode* representation, bool create);
// The same for "Color" (diffuse and specular colour), the flakes' "Data" and
// any semantic.
YmfResourceLookupOperatorNode* findOrCreateColorOperator(YmfRepresentationNode* representation, bool create);
YmfResourceLookupOperatorNode* findOrCreateFlakesDataOperator(YmfRepresentationNode* representation, bool create);
YmfResourceLookupOperatorNode* findOrCreateLookupOperator(YmfRepresentationNode* representation, int semantic,
                                                          bool create);
// The data resource of a tabulated BRDF's table: its "Data" lookup gets the
// single location of the tabulated-BRDF semantic's display path, and a new
// data node of type "Color" takes that place (an existing one is replaced,
// or with makeUnique kept beside it). Null when it cannot be created.
YmfDataNode* getOrCreateTabulatedBrdfDataNode(YmfTabulatedBrdfNode* table, bool makeUnique);

// `count` unsigned 32-bit values of a dataset holding exactly that many; a
// dataset tagged "half" is read as half floats and each value converted
// (negative and not-a-number values become 0). False when unreadable.
bool readUInt32Dataset(const YmfBaseNode* node, const std::string& datasetName, std::uint32_t* values,
                       std::uint64_t count);

} // namespace ymf
