# Ymf file core: files, open-file registry, versions, node base and storage.
# Paths are relative to src/ymf.
list(APPEND YMF_SOURCES
)
list(APPEND YMF_TEST_SOURCES
)
