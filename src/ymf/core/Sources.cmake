# Ymf file core: files, open-file registry, versions, node base and storage.
# Paths are relative to src/ymf.
list(APPEND YMF_SOURCES
  core/DatasetTypes.cpp
  core/NodeChildren.cpp
  core/NodeNames.cpp
  core/Table.cpp
  core/YmfBaseNode.cpp
  core/YmfBaseNodeLocations.cpp
  core/YmfBaseNodeMoves.cpp
  core/YmfBaseNodeStorage.cpp
  core/YmfBaseNodeTypedData.cpp
  core/YmfFile.cpp
  core/YmfFileRegistry.cpp
  core/YmfLogger.cpp
  core/YmfReadError.cpp
  core/YmfRegularNode.cpp
  core/YmfText.cpp
  core/YmfVersion.cpp
  core/detail/ChangeStamps.cpp
  core/detail/ChunkCodec.cpp
  core/detail/Hdf5.cpp
  core/detail/NodeTyping.cpp
  core/detail/SingleChunkTransfer.cpp
  core/detail/ReadLease.cpp
  core/detail/StableFileImage.cpp
  core/detail/WriteCheckingDriver.cpp
)
list(APPEND YMF_TEST_SOURCES
  core/NodeNames_test.cpp
  core/YmfBaseNode_test.cpp
  core/YmfBaseNodeLocations_test.cpp
  core/YmfBaseNodeMoves_test.cpp
  core/YmfBaseNodeStorage_test.cpp
  core/YmfBaseNodeTypedData_test.cpp
  core/YmfFileRegistry_test.cpp
  core/YmfFile_test.cpp
  core/YmfText_test.cpp
  core/YmfVersion_test.cpp
  core/detail/ChangeStamps_test.cpp
  core/detail/ChunkCodec_test.cpp
  core/detail/SingleChunkTransfer_test.cpp
  core/detail/ReadLease_test.cpp
  core/detail/StableFileImage_test.cpp
)
