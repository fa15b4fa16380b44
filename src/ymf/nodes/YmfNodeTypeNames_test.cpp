#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ymf;

struct NameCase
{
    const std::string& actual;
    const char* expected;
};

// The names are part of the file format: every character counts.
TEST(YmfNodeTypeNames, SpellTheStoredNamesExactly)
{
    const NameCase cases[] = {
        {YmfRegularNode::typeName(), "com.vemko.Regular"},
        {YmfMaterialNode::typeName(), "com.vemko.Material"},
        {YmfZypDeviceSpecNode::typeName(), "com.vemko.ZypDeviceSpec"},
        {YmfKelmiroEditSDKNode::typeName(), "com.vemko.KelmiroEditSDK"},
        {YmfVolumetricRepresentationNode::typeName(), "com.vemko.Volumetric"},
        {YmfSubtractionOperatorNode::typeName(), "com.vemko.YmfSubtractionOperator"},
        {YmfSummationOperatorNode::typeName(), "com.vemko.SummationOperator"},
        {YmfGGXSamplerNode::typeName(), "com.vemko.GGXSampler"},
        {YmfRepresentationNode::typeName(), "com.vemko.Representation"},
        {YmfResourceOperatorNode::typeName(), "com.vemko.ResourceOperator"},
        {YmfDeviceSpecNode::typeName(), "com.vemko.DeviceSpec"},
        {YmfKelmiroToolNode::typeName(), "com.vemko.KelmiroTool"},
        {YmfMeasurementSampleNode::typeName(), "com.vemko.MeasurementSample"},
        {YmfChunkLookupOperatorNode::typeName(), "com.vemko.ChunkLookupOperator"},
        {YmfMipMapNode::typeName(), "com.vemko.MipMap"},
        {YmfResourceCollectionNode::typeName(), "com.vemko.ResourceCollection"},
        {YmfResourceEnumerationNode::typeName(), "com.vemko.ResourceEnumeration"},
        {YmfRepresentationLookupNode::typeName(), "com.vemko.Lookup<com.vemko.Representation>"},
        {YmfCollectionNode<YmfRepresentationLookupNode>::typeName(),
         "com.vemko.Collection<com.vemko.Lookup<com.vemko.Representation>>"},
        {YmfEnumerationNode<YmfRepresentationLookupNode>::typeName(),
         "com.vemko.Enumeration<com.vemko.Lookup<com.vemko.Representation>>"},
        {YmfEnumerationNode<YmfRegularNode>::typeName(), "com.vemko.Enumeration<com.vemko.Regular>"},
        {YmfEnumerationNode<YmfRegularNode, YmfRegularNode>::typeName(),
         "com.vemko.Enumeration<com.vemko.Regular,com.vemko.Regular>"},
        {YmfCollectionNode<YmfRegularNode>::typeName(), "com.vemko.Collection<com.vemko.Regular>"},
        {YmfCollectionNode<YmfSubtractionOperatorNode>::typeName(),
         "com.vemko.Collection<com.vemko.YmfSubtractionOperator>"},
        {YmfEnumerationNode<YmfSubtractionOperatorNode>::typeName(),
         "com.vemko.Enumeration<com.vemko.YmfSubtractionOperator>"},
        {YmfCollectionNode<YmfVolumetricRepresentationNode>::typeName(), "com.vemko.Collection<com.vemko.Volumetric>"},
        {YmfCollectionNode<YmfMipMapNode>::typeName(), "com.vemko.Collection<com.vemko.MipMap>"},
        {YmfCameraEnumerationNode::typeName(), "com.vemko.Enumeration<com.vemko.Camera>"},
        {YmfPresetCollectionNode::typeName(), "com.vemko.Collection<com.vemko.Preset>"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(YmfNodeTypeNames, SubclassesAnswerWithTheirOwnNameObject)
{
    YmfKelmiroEditSDKNode sdk;
    YmfSvbrdfNode svbrdf;
    YmfCameraEnumerationNode cameras;
    EXPECT_EQ(&sdk.getTypeName(), &YmfKelmiroEditSDKNode::typeName());
    EXPECT_EQ(&svbrdf.getTypeName(), &YmfSvbrdfNode::typeName());
    EXPECT_EQ(&cameras.getTypeName(), &YmfEnumerationNode<YmfCameraNode>::typeName());
    EXPECT_NE(sdk.getTypeName(), YmfKelmiroEditNode::typeName());
    EXPECT_NE(svbrdf.getTypeName(), YmfSummationOperatorNode::typeName());
}

} // namespace
