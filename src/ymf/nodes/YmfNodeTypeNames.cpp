// The stored type names of the node classes. Each is built once, on first
// use (thread-safe function-local statics), so the node factory does not
// depend on the order of static initialisation.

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

#include "ymf/nodes/detail/NodeTypeNames.h"

#include <string>

namespace ymf {

#define YMF_ELEMENT_TYPE_NAME(Class, word)                                                                    \
    const std::string& Class::typeName()                                                                     \
    {                                                                                                        \
        static const std::string name = detail::plainTypeName(word);                                         \
        return name;                                                                                         \
    }

#define YMF_NODE_TYPE_NAME(Class, word)                                                                       \
    YMF_ELEMENT_TYPE_NAME(Class, word)                                                                       \
    const std::string& Class::getTypeName() const { return typeName(); }

// Abstract classes whose name serves only as the element of a container.
YMF_ELEMENT_TYPE_NAME(YmfDeviceSpecNode, "DeviceSpec")
YMF_ELEMENT_TYPE_NAME(YmfKelmiroToolNode, "KelmiroTool")
YMF_ELEMENT_TYPE_NAME(YmfMeasurementSampleNode, "MeasurementSample")
YMF_ELEMENT_TYPE_NAME(YmfRepresentationNode, "Representation")
YMF_ELEMENT_TYPE_NAME(YmfResourceOperatorNode, "ResourceOperator")

// Concrete classes.
YMF_NODE_TYPE_NAME(YmfAnnularLightNode, "AnnularLight")
YMF_NODE_TYPE_NAME(YmfArithmeticResourceOperatorNode, "ArithmeticResourceOperator")
YMF_NODE_TYPE_NAME(YmfAuxiliaryDataNode, "AuxiliaryData")
YMF_NODE_TYPE_NAME(YmfBdiNode, "Bdi")
YMF_NODE_TYPE_NAME(YmfBlinnPhongSpecularModelNode, "BlinnPhongSpecularModel")
YMF_NODE_TYPE_NAME(YmfCameraNode, "Camera")
YMF_NODE_TYPE_NAME(YmfCarpaintNode, "Carpaint")
YMF_NODE_TYPE_NAME(YmfCarpaintFlakesNode, "CarpaintFlakes")
YMF_NODE_TYPE_NAME(YmfCharlieSheenModelNode, "CharlieSheenModel")
YMF_NODE_TYPE_NAME(YmfChunkedDataNode, "ChunkedData")
YMF_NODE_TYPE_NAME(YmfChunkLookupOperatorNode, "ChunkLookupOperator")
YMF_NODE_TYPE_NAME(YmfClearCoatFilterNode, "ClearCoatFilter")
YMF_NODE_TYPE_NAME(YmfColorSpecNode, "ColorSpec")
YMF_NODE_TYPE_NAME(YmfCookTorranceSpecularModelNode, "CookTorranceSpecularModel")
YMF_NODE_TYPE_NAME(YmfDataNode, "Data")
YMF_NODE_TYPE_NAME(YmfDfmfNode, "Dfmf")
YMF_NODE_TYPE_NAME(YmfDiffuseCompensationModelNode, "DiffuseCompensationModel")
YMF_NODE_TYPE_NAME(YmfDirectionalLightNode, "DirectionalLight")
YMF_NODE_TYPE_NAME(YmfDiscApertureNode, "DiscAperture")
YMF_NODE_TYPE_NAME(YmfDisplacementFilterNode, "DisplacementFilter")
YMF_NODE_TYPE_NAME(YmfDivisionOperatorNode, "DivisionOperator")
YMF_NODE_TYPE_NAME(YmfDpvfNode, "Dpvf")
YMF_NODE_TYPE_NAME(YmfFactorizedSamplerNode, "FactorizedSampler")
YMF_NODE_TYPE_NAME(YmfFileInfoNode, "FileInfo")
YMF_NODE_TYPE_NAME(YmfFlakesBtfNode, "FlakesBtf")
YMF_NODE_TYPE_NAME(YmfGaussianSpecularModelNode, "GaussianSpecularModel")
YMF_NODE_TYPE_NAME(YmfGGXSamplerNode, "GGXSampler")
YMF_NODE_TYPE_NAME(YmfGGXSpecularModelNode, "GGXSpecularModel")
YMF_NODE_TYPE_NAME(YmfGGXTransmissionModelNode, "GGXTransmissionModel")
YMF_NODE_TYPE_NAME(YmfHemisphereLUTNode, "HemisphereLUT")
YMF_NODE_TYPE_NAME(YmfImageNode, "Image")
YMF_NODE_TYPE_NAME(YmfJp2kCompressedDataNode, "Jp2kCompressedData")
YMF_NODE_TYPE_NAME(YmfKelmiroEditNode, "KelmiroEdit")
YMF_NODE_TYPE_NAME(YmfKelmiroEditSDKNode, "KelmiroEditSDK")
YMF_NODE_TYPE_NAME(YmfLambertDiffuseModelNode, "LambertDiffuseModel")
YMF_NODE_TYPE_NAME(YmfLayeredNode, "Layered")
YMF_NODE_TYPE_NAME(YmfLayeringOperatorNode, "LayeringOperator")
YMF_NODE_TYPE_NAME(YmfLEDNode, "LED")
YMF_NODE_TYPE_NAME(YmfLinearLightNode, "LinearLight")
YMF_NODE_TYPE_NAME(YmfMaterialNode, "Material")
YMF_NODE_TYPE_NAME(YmfMeasurementNode, "Measurement")
YMF_NODE_TYPE_NAME(YmfMeasurementGeometryNode, "MeasurementGeometry")
YMF_NODE_TYPE_NAME(YmfMetaDataNode, "MetaData")
YMF_NODE_TYPE_NAME(YmfMipMapNode, "MipMap")
YMF_NODE_TYPE_NAME(YmfMultiAngleDeviceSpecNode, "MultiAngleDeviceSpec")
YMF_NODE_TYPE_NAME(YmfMultiplicationOperatorNode, "MultiplicationOperator")
YMF_NODE_TYPE_NAME(YmfNonRefractiveDiracTransmissionModelNode, "NonRefractiveDiracTransmissionModel")
YMF_NODE_TYPE_NAME(YmfOrthographicViewNode, "OrthographicView")
YMF_NODE_TYPE_NAME(YmfPcaCompressedDataNode, "PcaCompressedData")
YMF_NODE_TYPE_NAME(YmfPerspectiveProjectionNode, "PerspectiveProjection")
YMF_NODE_TYPE_NAME(YmfPhongSpecularModelNode, "PhongSpecularModel")
YMF_NODE_TYPE_NAME(YmfPresetNode, "Preset")
YMF_NODE_TYPE_NAME(YmfPreviewImageParametersNode, "PreviewImageParameters")
YMF_NODE_TYPE_NAME(YmfProcessingInfoNode, "ProcessingInfo")
YMF_NODE_TYPE_NAME(YmfProjectorNode, "Projector")
YMF_NODE_TYPE_NAME(YmfRectangularApertureNode, "RectangularAperture")
YMF_NODE_TYPE_NAME(YmfReflectanceSampleNode, "ReflectanceSample")
YMF_NODE_TYPE_NAME(YmfRefractiveDiracTransmissionModelNode, "RefractiveDiracTransmissionModel")
YMF_NODE_TYPE_NAME(YmfRepresentationInfoNode, "RepresentationInfo")
YMF_NODE_TYPE_NAME(YmfResourceCollectionNode, "ResourceCollection")
YMF_NODE_TYPE_NAME(YmfResourceEnumerationNode, "ResourceEnumeration")
YMF_NODE_TYPE_NAME(YmfResourceLookupOperatorNode, "ResourceLookupOperator")
YMF_NODE_TYPE_NAME(YmfResponseCurveNode, "ResponseCurve")
YMF_NODE_TYPE_NAME(YmfRoiNode, "Roi")
YMF_NODE_TYPE_NAME(YmfSheenCompensationModelNode, "SheenCompensationModel")
YMF_NODE_TYPE_NAME(YmfSingleAngleDeviceSpecNode, "SingleAngleDeviceSpec")
YMF_NODE_TYPE_NAME(YmfSparseChannelNode, "SparseChannel")
YMF_NODE_TYPE_NAME(YmfSparseMatrixNode, "SparseMatrix")
YMF_NODE_TYPE_NAME(YmfSparseRepresentationNode, "SparseRepresentation")
YMF_NODE_TYPE_NAME(YmfSpectralSpecNode, "SpectralSpec")
YMF_NODE_TYPE_NAME(YmfSpectrumNode, "Spectrum")
YMF_NODE_TYPE_NAME(YmfSpectrumArrayNode, "SpectrumArray")
YMF_NODE_TYPE_NAME(YmfSpecularCompensationModelNode, "SpecularCompensationModel")
YMF_NODE_TYPE_NAME(YmfSphereGeometryNode, "SphereGeometry")
YMF_NODE_TYPE_NAME(YmfSphereGeometryDeviceSpecNode, "SphereGeometryDeviceSpec")
YMF_NODE_TYPE_NAME(YmfSummationOperatorNode, "SummationOperator")
YMF_NODE_TYPE_NAME(YmfSvbrdfNode, "Svbrdf")
YMF_NODE_TYPE_NAME(YmfTabulatedBrdfNode, "TabulatedBrdf")
YMF_NODE_TYPE_NAME(YmfTransmittanceSampleNode, "TransmittanceSample")
YMF_NODE_TYPE_NAME(YmfTransparencyFilterNode, "TransparencyFilter")
YMF_NODE_TYPE_NAME(YmfTrichromaticColorNode, "TrichromaticColor")
YMF_NODE_TYPE_NAME(YmfTurnTableNode, "TurnTable")
YMF_NODE_TYPE_NAME(YmfUniformNode, "Uniform")
YMF_NODE_TYPE_NAME(YmfVolumetricRepresentationNode, "Volumetric")
YMF_NODE_TYPE_NAME(YmfWardSamplerNode, "WardSampler")
YMF_NODE_TYPE_NAME(YmfWardSpecularModelNode, "WardSpecularModel")
YMF_NODE_TYPE_NAME(YmfSubtractionOperatorNode, "YmfSubtractionOperator")
YMF_NODE_TYPE_NAME(YmfZypDeviceSpecNode, "ZypDeviceSpec")

// Bears the name of its look-up template instance.
const std::string& YmfRepresentationLookupNode::getTypeName() const { return typeName(); }

#undef YMF_NODE_TYPE_NAME
#undef YMF_ELEMENT_TYPE_NAME

} // namespace ymf
