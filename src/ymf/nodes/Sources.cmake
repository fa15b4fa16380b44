# Ymf node classes: class tree, type names, containers and the node factory.
# Paths are relative to src/ymf.
list(APPEND YMF_SOURCES
  nodes/CameraPose.cpp
  nodes/InterpolationTableStorage.cpp
  nodes/detail/NodeTypeNames.cpp
  nodes/YmfChunkedDataNode.cpp
  nodes/YmfDataRepresentationNodes.cpp
  nodes/YmfLayeredNode.cpp
  nodes/YmfModelNodes.cpp
  nodes/YmfNodeFactory.cpp
  nodes/YmfNodeFactoryCollections.cpp
  nodes/YmfNodeFactoryEnumerations.cpp
  nodes/YmfNodeFactoryPlainNodes.cpp
  nodes/YmfNodeTypeNames.cpp
  nodes/YmfRepresentationLookupNode.cpp
  nodes/YmfRepresentationNode.cpp
  nodes/YmfRepresentationOperatorNodes.cpp
  nodes/YmfResourceOperatorNode.cpp
  nodes/YmfVersionedRegularNode.cpp
)
list(APPEND YMF_TEST_SOURCES
  nodes/CameraPose_test.cpp
  nodes/InterpolationTableStorage_test.cpp
  nodes/YmfContainerNodes_test.cpp
  nodes/YmfLayeredNode_test.cpp
  nodes/YmfModelNodes_test.cpp
  nodes/YmfNodeClassTree_test.cpp
  nodes/YmfNodeFactory_test.cpp
  nodes/YmfNodeTypeNames_test.cpp
  nodes/YmfRepresentationLookupNode_test.cpp
  nodes/YmfRepresentationNode_test.cpp
  nodes/YmfResourceOperatorNode_test.cpp
  nodes/YmfVersionedRegularNode_test.cpp
)
# Resource semantics and representation kinds.
list(APPEND YMF_SOURCES
  nodes/RepresentationKinds.cpp
  nodes/ResourceSemantics.cpp
)
list(APPEND YMF_TEST_SOURCES
  nodes/RepresentationKinds_test.cpp
  nodes/ResourceSemantics_test.cpp
)
# Device specifications, measurements, processing information, scanner parts
# and texture-scale entries; they use the measurement model's enumerations
# and options.
list(APPEND YMF_SOURCES
  nodes/TextureScaleEntries.cpp
  nodes/YmfDeviceSpecNode.cpp
  nodes/YmfMeasurementNodes.cpp
  nodes/YmfProcessingInfoNode.cpp
  nodes/YmfScannerNodes.cpp
)
list(APPEND YMF_TEST_SOURCES
  nodes/TextureScaleEntries_test.cpp
  nodes/YmfDeviceSpecNode_test.cpp
  nodes/YmfMeasurementNodes_test.cpp
  nodes/YmfProcessingInfoNode_test.cpp
  nodes/YmfScannerNodes_test.cpp
)
# Colour-specification nodes, their file link and the colour-spec base the
# file's cache holds.
list(APPEND YMF_SOURCES
  colorspec/ColorSpec.cpp
  colorspec/ColorSpecEnumerations.cpp
  nodes/YmfColorSpecCacheEntry.cpp
  nodes/YmfColorSpecNode.cpp
)
list(APPEND YMF_TEST_SOURCES
  nodes/YmfColorSpecCacheEntry_test.cpp
  nodes/YmfColorSpecNode_test.cpp
)
# Resource locations, resource operators, their semantic and source properties.
list(APPEND YMF_SOURCES
  nodes/OperatorSemantic.cpp
  nodes/ResourceLocation.cpp
  nodes/YmfChunkLookupOperatorNode.cpp
  nodes/YmfResourceOperatorNodeSources.cpp
)
# Material node and edit-tool nodes.
list(APPEND YMF_SOURCES
  nodes/YmfKelmiroToolNodes.cpp
  nodes/YmfMaterialNode.cpp
)
# Resource nodes: data, uniform values and colours, resource collections and
# enumerations, mip-maps.
list(APPEND YMF_SOURCES
  nodes/YmfDataNodes.cpp
  nodes/YmfMipMapNode.cpp
  nodes/YmfResourceContainerNodes.cpp
  nodes/YmfResourceNode.cpp
)
# Preview images of representations.
list(APPEND YMF_SOURCES
  nodes/FlatPreview.cpp
  nodes/YmfPreviewImages.cpp
)
list(APPEND YMF_TEST_SOURCES
  nodes/YmfDataNodes_test.cpp
  nodes/YmfMipMapNode_test.cpp
  nodes/YmfResourceContainerNodes_test.cpp
  nodes/YmfResourceNode_test.cpp
)
# Tests of the material, edit-tool and preview-image nodes.
list(APPEND YMF_TEST_SOURCES
  nodes/FlatPreview_test.cpp
  nodes/YmfKelmiroToolNodes_test.cpp
  nodes/YmfMaterialNode_test.cpp
  nodes/YmfPreviewImages_test.cpp
)
# Tests of resource locations, resource operators, their semantic and source properties.
list(APPEND YMF_TEST_SOURCES
  nodes/OperatorSemantic_test.cpp
  nodes/ResourceLocation_test.cpp
  nodes/YmfChunkLookupOperatorNode_test.cpp
  nodes/YmfResourceOperatorNodeSources_test.cpp
)
# Representation accessors: car-paint operand tree and lobes, flakes,
# chunked BTF data.
list(APPEND YMF_TEST_SOURCES
  nodes/YmfChunkedDataNode_test.cpp
  nodes/YmfDataRepresentationNodes_test.cpp
  nodes/YmfRepresentationOperatorNodes_test.cpp
)
# Strided channel ranges (header only), shared with the appearance decoders.
list(APPEND YMF_TEST_SOURCES
  resource/StridedRange_test.cpp
)
# Colour-specification model: spectral and non-spectral specifications with
# the projection and reconstruction records they hold.
list(APPEND YMF_SOURCES
  colorspec/ColorSpecFactories.cpp
  colorspec/ColorSpecTransforms.cpp
  colorspec/IsTrichromaticWithChromaticities.cpp
  colorspec/NonSpectralColorSpec.cpp
  colorspec/SpectralColorSpec.cpp
  colorspec/SpectralProjectionSpec.cpp
  colorspec/SpectralReconstructionSpec.cpp
)
list(APPEND YMF_TEST_SOURCES
  colorspec/ColorSpecFactories_test.cpp
  colorspec/ColorSpecTransforms_test.cpp
  colorspec/IsTrichromaticWithChromaticities_test.cpp
  colorspec/NonSpectralColorSpec_test.cpp
  colorspec/SpectralColorSpec_test.cpp
  colorspec/SpectralProjectionSpec_test.cpp
  colorspec/SpectralReconstructionSpec_test.cpp
)
# Colour spaces, CIE illuminants and observers of the colour specifications.
list(APPEND YMF_SOURCES
  colorspec/ColorSpaces.cpp
  colorspec/Illuminants.cpp
)
list(APPEND YMF_TEST_SOURCES
  colorspec/ColorSpaces_test.cpp
  colorspec/Illuminants_test.cpp
)
# Spectral reconstruction solver: channel basis spectra from responses and
# example spectra.
list(APPEND YMF_SOURCES colorspec/SpectralReconstructionSolver.cpp)
list(APPEND YMF_TEST_SOURCES colorspec/SpectralReconstructionSolver_test.cpp)
# Spectra and spectrum arrays stored in nodes.
list(APPEND YMF_SOURCES resource/StoredSpectra.cpp)
list(APPEND YMF_TEST_SOURCES resource/StoredSpectra_test.cpp)
# Colour specifications in a file's colour-spec collection.
list(APPEND YMF_SOURCES colorspec/ColorSpecStorage.cpp)
list(APPEND YMF_TEST_SOURCES colorspec/ColorSpecStorage_test.cpp)
# Colour specifications of measured samples.
list(APPEND YMF_SOURCES colorspec/MeasuredColorSpecs.cpp)
list(APPEND YMF_TEST_SOURCES colorspec/MeasuredColorSpecs_test.cpp)
# Nonlinear sRGB and the conversions of colour specifications through it.
list(APPEND YMF_SOURCES colorspec/ColorSpaceNonlinear.cpp)
# Its many small pixel helpers keep their short names in a unit of their own.
set_source_files_properties(colorspec/ColorSpaceNonlinear.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND YMF_TEST_SOURCES colorspec/ColorSpaceNonlinear_test.cpp)
