/*
 * Registers the node classes whose stored names do not begin with the collection or enumeration
 * prefix, each under the name its own typeName() returns. These entries make the single nodes,
 * while containers over many of the same classes come from the two sibling functions. Several
 * entries double as targets for older names: resolveTypeName accepts an older name only if the
 * current name it maps to is registered. Removing an entry here can therefore also stop older
 * stored names from resolving.
 */
#include "ymf/nodes/YmfNodeFactory.h"

#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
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

// Every concrete class of a plain name; the abstract element classes and the
// GGX sampler, of which no node is made, are not registered.
void YmfNodeFactory::registerPlainNodes()
{
    registerNode<YmfAnnularLightNode>();
    registerNode<YmfArithmeticResourceOperatorNode>();
    registerNode<YmfAuxiliaryDataNode>();
    registerNode<YmfBdiNode>();
    registerNode<YmfBlinnPhongSpecularModelNode>();
    registerNode<YmfCameraNode>();
    // The older name "com.vemko.legacy.CarpaintV1" maps here through the table. Dropping "legacy."
    // would not be enough, as that leaves "com.vemko.CarpaintV1", which is not registered.
    registerNode<YmfCarpaintNode>();
    registerNode<YmfCarpaintFlakesNode>();
    registerNode<YmfCharlieSheenModelNode>();
    registerNode<YmfChunkedDataNode>();
    // The older name "com.vemko.ChunkLookup" resolves to this entry's name,
    // "com.vemko.ChunkLookupOperator".
    registerNode<YmfChunkLookupOperatorNode>();
    registerNode<YmfClearCoatFilterNode>();
    registerNode<YmfColorSpecNode>();
    registerNode<YmfCookTorranceSpecularModelNode>();
    registerNode<YmfDataNode>();
    registerNode<YmfDfmfNode>();
    registerNode<YmfDiffuseCompensationModelNode>();
    registerNode<YmfDirectionalLightNode>();
    registerNode<YmfDiscApertureNode>();
    registerNode<YmfDisplacementFilterNode>();
    registerNode<YmfDivisionOperatorNode>();
    registerNode<YmfDpvfNode>();
    registerNode<YmfFactorizedSamplerNode>();
    registerNode<YmfFileInfoNode>();
    registerNode<YmfFlakesBtfNode>();
    registerNode<YmfGaussianSpecularModelNode>();
    registerNode<YmfGGXSpecularModelNode>();
    registerNode<YmfGGXTransmissionModelNode>();
    registerNode<YmfHemisphereLUTNode>();
    registerNode<YmfImageNode>();
    registerNode<YmfJp2kCompressedDataNode>();
    registerNode<YmfKelmiroEditNode>();
    registerNode<YmfKelmiroEditSDKNode>();
    registerNode<YmfLambertDiffuseModelNode>();
    registerNode<YmfLayeredNode>();
    registerNode<YmfLayeringOperatorNode>();
    registerNode<YmfLEDNode>();
    registerNode<YmfLinearLightNode>();
    // The name of this class is "com.vemko.Lookup<com.vemko.Representation>". Despite the angle
    // brackets it belongs to this family, because the test sorts names by the prefixes
    // "com.vemko.Collection<" and "com.vemko.Enumeration<" alone.
    registerNode<YmfRepresentationLookupNode>();
    registerNode<YmfMaterialNode>();
    registerNode<YmfMeasurementNode>();
    registerNode<YmfMeasurementGeometryNode>();
    registerNode<YmfMetaDataNode>();
    registerNode<YmfMipMapNode>();
    // Device specifications are registered class by class, since the common name
    // "com.vemko.DeviceSpec" has no creator and must not gain one: the test expects null for it.
    registerNode<YmfMultiAngleDeviceSpecNode>();
    registerNode<YmfMultiplicationOperatorNode>();
    registerNode<YmfNonRefractiveDiracTransmissionModelNode>();
    registerNode<YmfOrthographicViewNode>();
    registerNode<YmfPcaCompressedDataNode>();
    registerNode<YmfPerspectiveProjectionNode>();
    registerNode<YmfPhongSpecularModelNode>();
    registerNode<YmfPresetNode>();
    registerNode<YmfPreviewImageParametersNode>();
    registerNode<YmfProcessingInfoNode>();
    registerNode<YmfProjectorNode>();
    registerNode<YmfRectangularApertureNode>();
    registerNode<YmfReflectanceSampleNode>();
    registerNode<YmfRefractiveDiracTransmissionModelNode>();
    registerNode<YmfRegularNode>();
    registerNode<YmfRepresentationInfoNode>();
    // The two resource containers bear plain names and so are registered here and not with the
    // templates. The older spelling "com.vemko.Collection<com.vemko.Resource,com.vemko.Resource>"
    // resolves to "com.vemko.ResourceCollection", and "com.vemko.Enumeration<com.vemko.Resource>"
    // to "com.vemko.ResourceEnumeration"; create() alone refuses both older forms.
    registerNode<YmfResourceCollectionNode>();
    registerNode<YmfResourceEnumerationNode>();
    // The single node "com.vemko.ResourceLookup" resolves to this class, whereas the older
    // collection of that element resolves to the collection of ResourceOperator. The two mappings
    // differ on purpose in the expected table of the test.
    registerNode<YmfResourceLookupOperatorNode>();
    registerNode<YmfResponseCurveNode>();
    registerNode<YmfRoiNode>();
    registerNode<YmfSheenCompensationModelNode>();
    registerNode<YmfSingleAngleDeviceSpecNode>();
    registerNode<YmfSparseChannelNode>();
    registerNode<YmfSparseMatrixNode>();
    registerNode<YmfSparseRepresentationNode>();
    registerNode<YmfSpectralSpecNode>();
    registerNode<YmfSpectrumNode>();
    registerNode<YmfSpectrumArrayNode>();
    registerNode<YmfSpecularCompensationModelNode>();
    registerNode<YmfSphereGeometryNode>();
    registerNode<YmfSphereGeometryDeviceSpecNode>();
    registerNode<YmfSummationOperatorNode>();
    registerNode<YmfSvbrdfNode>();
    registerNode<YmfTabulatedBrdfNode>();
    registerNode<YmfTransmittanceSampleNode>();
    registerNode<YmfTransparencyFilterNode>();
    registerNode<YmfTrichromaticColorNode>();
    registerNode<YmfTurnTableNode>();
    // Keys are compared with case, so "com.vemko.uniform" does not find this entry directly and
    // reaches it only through resolveTypeName.
    registerNode<YmfUniformNode>();
    registerNode<YmfVolumetricRepresentationNode>();
    registerNode<YmfWardSamplerNode>();
    registerNode<YmfWardSpecularModelNode>();
    registerNode<YmfSubtractionOperatorNode>();
    // This is the 89th entry, and the unit test expects exactly that many plain names.
    registerNode<YmfZypDeviceSpecNode>();
}

} // namespace ymf
