/*
 * Fills the registry with the classes whose stored names start with "com.vemko.Enumeration<",
 * taking the key from typeName() and the creator from createNode. Five elements are covered by a
 * named subclass; the other 71 entries are bare template instances. The elements are not the same
 * as for collections: Camera, LED, LinearLight, Measurement, MeasurementSample,
 * PerspectiveProjection and Projector have an enumeration only, while MipMap, MeasurementGeometry,
 * Preset and PreviewImageParameters have a collection only. A container registered in one function
 * can therefore not be assumed to exist in the other.
 */
#include "ymf/nodes/YmfNodeFactory.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfFileInfoNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/YmfScannerNodes.h"

namespace ymf {

// "com.vemko.Enumeration<element>": the template instance over the element
// class, or the named subclass that bears the instance's name; also the one
// enumeration that is itself a regular node.
void YmfNodeFactory::registerEnumerationNodes()
{
    // Taking the address of createNode instantiates new for the class, so a class named in these
    // calls must be complete, concrete, constructible without arguments and convertible to
    // YmfBaseNode*. One that is not stops the build here instead of failing when a stored node is
    // read; this is also why the full class headers are included and forward declarations would
    // not do.
    registerNode<YmfEnumerationNode<YmfArithmeticResourceOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfBdiNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfBlinnPhongSpecularModelNode, YmfBaseNode>>();
    // The subclass bears the name "com.vemko.Enumeration<com.vemko.Camera>", which the template
    // instance would have as well. Just one of the two can be registered, and the choice decides
    // which dynamic type callers receive.
    registerNode<YmfCameraEnumerationNode>();
    registerNode<YmfEnumerationNode<YmfCarpaintNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfCarpaintFlakesNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfCharlieSheenModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfChunkedDataNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfChunkLookupOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfClearCoatFilterNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfColorSpecNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfCookTorranceSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDataNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDeviceSpecNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDfmfNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDiffuseCompensationModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDisplacementFilterNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDivisionOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfDpvfNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfFactorizedSamplerNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfFileInfoNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfFlakesBtfNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfGaussianSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfGGXSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfGGXTransmissionModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfHemisphereLUTNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfImageNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfJp2kCompressedDataNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfKelmiroEditNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfKelmiroEditSDKNode, YmfBaseNode>>();
    // The bare template instance is right here although the collection of the same element uses a
    // named subclass. The two container kinds are chosen separately for each element.
    registerNode<YmfEnumerationNode<YmfKelmiroToolNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfLambertDiffuseModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfLayeredNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfLayeringOperatorNode, YmfBaseNode>>();
    // Another named subclass, made for "com.vemko.Enumeration<com.vemko.LED>". The test compares
    // the exact dynamic type, so replacing it by its template instance would fail there even
    // though the stored name stayed the same.
    registerNode<YmfLEDEnumerationNode>();
    registerNode<YmfLinearLightEnumerationNode>();
    registerNode<YmfEnumerationNode<YmfRepresentationLookupNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfMaterialNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfMeasurementNode, YmfBaseNode>>();
    // The element itself cannot be made by name: "com.vemko.MeasurementSample" has no creator. The
    // enumeration can still be created, since it starts out empty and needs no element object.
    registerNode<YmfEnumerationNode<YmfMeasurementSampleNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfMetaDataNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfMultiplicationOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfNonRefractiveDiracTransmissionModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfPcaCompressedDataNode, YmfBaseNode>>();
    // A stored "com.vemko.Enumeration<com.vemko.PerspectiveProjection>" yields this subclass, and
    // the Projector entry works in the same way with its own subclass.
    registerNode<YmfPerspectiveProjectionEnumerationNode>();
    registerNode<YmfEnumerationNode<YmfPhongSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfProcessingInfoNode, YmfBaseNode>>();
    registerNode<YmfProjectorEnumerationNode>();
    registerNode<YmfEnumerationNode<YmfRefractiveDiracTransmissionModelNode, YmfBaseNode>>();
    // This is the enumeration of regular nodes with YmfBaseNode as its base, stored as
    // "com.vemko.Enumeration<com.vemko.Regular>". It is a different class from the last entry of
    // this function, which has the same element but another base.
    registerNode<YmfEnumerationNode<YmfRegularNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfRepresentationInfoNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfResourceLookupOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfResponseCurveNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfRoiNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSheenCompensationModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSparseChannelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSparseMatrixNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSparseRepresentationNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSpectralSpecNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSpectrumNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSpectrumArrayNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSpecularCompensationModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSummationOperatorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSvbrdfNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfTabulatedBrdfNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfTransparencyFilterNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfTrichromaticColorNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfTurnTableNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfUniformNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfVolumetricRepresentationNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfWardSamplerNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfWardSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfEnumerationNode<YmfSubtractionOperatorNode, YmfBaseNode>>();
    // The second argument makes YmfRegularNode the base, and the name then lists both arguments:
    // "com.vemko.Enumeration<com.vemko.Regular,com.vemko.Regular>", with no blank after the comma.
    // The longer name keeps it apart from the one-argument enumeration of the same element, so the
    // two keys do not collide. It is counted among the 76 enumeration names that the unit test
    // expects.
    registerNode<YmfEnumerationNode<YmfRegularNode, YmfRegularNode>>();
}

} // namespace ymf
