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
