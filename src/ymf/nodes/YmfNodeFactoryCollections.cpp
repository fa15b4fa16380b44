/*
 * Enters the collection classes in the factory's registry, one creator for each stored name. Every
 * registerNode call asks its class for the static typeName() and hands that name, with the address
 * of createNode for the class, to registerCreator; no name is spelled out here and no node is made
 * while registering. A later lookup of the name calls the stored pointer, which runs new on the
 * class. The entries share one map with the plain and enumeration names, so a name must be unique
 * across all three functions. The calls do not depend on one another and may stand in any order.
 */
#include "ymf/nodes/YmfNodeFactory.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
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

// "com.vemko.Collection<element>": the template instance over the element
// class, or the named subclass that bears the instance's name.
void YmfNodeFactory::registerCollectionNodes()
{
    // The base class is passed explicitly here, while the unit test writes the element alone, as
    // in YmfCollectionNode<YmfMaterialNode>, and expects the identical type. Both spellings must
    // go on denoting one class; another default for the second template parameter would make that
    // test fail.
    registerNode<YmfCollectionNode<YmfArithmeticResourceOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfBdiNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfBlinnPhongSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfCarpaintNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfCarpaintFlakesNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfCharlieSheenModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfChunkedDataNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfChunkLookupOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfClearCoatFilterNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfCookTorranceSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfDataNode, YmfBaseNode>>();
    // The element has no creator under its own name "com.vemko.DeviceSpec", yet its collection can
    // be registered, because createNode builds the container alone and a new container has no
    // children. The same holds for the KelmiroTool, Representation and ResourceOperator elements.
    registerNode<YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfDfmfNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfDiffuseCompensationModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfDisplacementFilterNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfDivisionOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfDpvfNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfFactorizedSamplerNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfFileInfoNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfFlakesBtfNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfGaussianSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfGGXSpecularModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfGGXTransmissionModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfHemisphereLUTNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfImageNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfJp2kCompressedDataNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfKelmiroEditNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfKelmiroEditSDKNode, YmfBaseNode>>();
    // The named subclass bears the name "com.vemko.Collection<com.vemko.KelmiroTool>". Registering
    // the bare template instance as well would offer that name twice; registerCreator would then
    // throw and the calls after it would not run.
    registerNode<YmfKelmiroToolCollectionNode>();
    registerNode<YmfCollectionNode<YmfLambertDiffuseModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfLayeredNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfLayeringOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfRepresentationLookupNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfMaterialNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfMeasurementGeometryNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfMetaDataNode, YmfBaseNode>>();
    // This element has a collection but no enumeration: the test expects null for
    // "com.vemko.Enumeration<com.vemko.MipMap>".
    registerNode<YmfCollectionNode<YmfMipMapNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfMultiplicationOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfNonRefractiveDiracTransmissionModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfPcaCompressedDataNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfPhongSpecularModelNode, YmfBaseNode>>();
    // Here too the subclass stands in for the template instance, so a stored
    // "com.vemko.Collection<com.vemko.Preset>" comes back as a YmfPresetCollectionNode and a cast
    // to that class succeeds.
    registerNode<YmfPresetCollectionNode>();
    registerNode<YmfCollectionNode<YmfPreviewImageParametersNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfProcessingInfoNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfRefractiveDiracTransmissionModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfRegularNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfRepresentationNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfRepresentationInfoNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfResourceLookupOperatorNode, YmfBaseNode>>();
    // This entry is also the target of an older name:
    // "com.vemko.Collection<com.vemko.ResourceLookup>" resolves to the collection of
    // ResourceOperator, not to the collection of ResourceLookupOperator. A name resolves only onto
    // a registered one, so without this entry that older name would be refused.
    registerNode<YmfCollectionNode<YmfResourceOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfResponseCurveNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfRoiNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSheenCompensationModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSparseChannelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSparseMatrixNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSparseRepresentationNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSpectralSpecNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSpectrumNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSpectrumArrayNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSpecularCompensationModelNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSummationOperatorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfSvbrdfNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfTabulatedBrdfNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfTransparencyFilterNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfTrichromaticColorNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfTurnTableNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfUniformNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfVolumetricRepresentationNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfWardSamplerNode, YmfBaseNode>>();
    registerNode<YmfCollectionNode<YmfWardSpecularModelNode, YmfBaseNode>>();
    // This is the 72nd entry. The unit test counts the names that start with
    // "com.vemko.Collection<", so adding or removing a call here means changing the count expected
    // there.
    registerNode<YmfCollectionNode<YmfSubtractionOperatorNode, YmfBaseNode>>();
}

} // namespace ymf
