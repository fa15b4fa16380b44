# Ymf node classes: class tree, type names, containers and the node factory.
# Paths are relative to src/ymf.
list(APPEND YMF_SOURCES
)
list(APPEND YMF_TEST_SOURCES
)
