# Resource data: layers of mip-mapped images with their meaning, lookups,
# whole images in any form, and arithmetic between resources.
list(APPEND YMF_SOURCES
  resource/EnclosingGroups.cpp
  resource/ItemTree.cpp
  resource/LayerModelParameters.cpp
  resource/RepresentationNodeQueries.cpp
  resource/Resource.cpp
  resource/ResourceArithmetic.cpp
  resource/ResourceFromSample.cpp
  resource/ResourceImage.cpp
  resource/ResourceLoading.cpp
  resource/YmfItem.cpp
  resource/YmfMaterialItem.cpp
  resource/YmfRepresentationItem.cpp
  resource/YmfResourceItem.cpp
  resource/UniformColor.cpp
)
list(APPEND YMF_TEST_SOURCES
  resource/ResourceArithmetic_test.cpp
  resource/ResourceImage_test.cpp
  resource/ResourceLoading_test.cpp
  resource/RepresentationNodeQueries_test.cpp
  resource/Resource_test.cpp
  resource/LayerModelParameters_test.cpp
  resource/YmfMaterialItem_test.cpp
  resource/YmfRepresentationItem_test.cpp
  resource/YmfResourceItem_test.cpp
  resource/UniformColor_test.cpp
)

# Representations as the item layer sees them: minimum versions, reading
# stored models, preview images.
list(APPEND YMF_SOURCES
  resource/LegacyRepresentationData.cpp
  resource/PreviewImage.cpp
  resource/PreviewImageParameters.cpp
  resource/RepresentationModelReading.cpp
  resource/RepresentationItemSaving.cpp
  resource/RepresentationParameterWriting.cpp
  resource/ResourceItemWriting.cpp
  resource/RepresentationClassification.cpp
  resource/RepresentationDescription.cpp
  resource/RepresentationVersions.cpp
  resource/TreeViewItems.cpp
  resource/FresnelEditing.cpp
)
list(APPEND YMF_TEST_SOURCES
  resource/LegacyRepresentationData_test.cpp
  resource/PreviewImage_test.cpp
  resource/RepresentationModelReading_test.cpp
  resource/RepresentationItemSaving_test.cpp
  resource/RepresentationParameterWriting_test.cpp
  resource/ResourceItemWriting_test.cpp
  resource/RepresentationClassification_test.cpp
  resource/RepresentationDescription_test.cpp
  resource/RepresentationVersions_test.cpp
  resource/TreeViewItems_test.cpp
  resource/FresnelEditing_test.cpp
)
