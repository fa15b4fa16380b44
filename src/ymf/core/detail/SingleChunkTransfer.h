#pragma once

#include <hdf5.h>

// Whole-dataset transfers of the datasets the Ymf writer stores as one
// compressed chunk (chunk = full extent, shuffle then deflate), with the
// filters run on all cores around HDF5's direct chunk calls. Every HDF5 call
// stays on the calling thread.
namespace ymf::detail {

// Writes `data` (memory type `memType`) as the dataset's one chunk; false,
// with nothing written, when the dataset is not such a dataset (another
// layout, chunking or filter set, a stored type other than `memType`, a
// variable-length or reference type) or the library refuses the chunk. The
// caller then writes through H5Dwrite.
bool writeSingleChunk(hid_t dataset, hid_t memType, const void* data, int threads);

// Reads the whole dataset into `buffer` through its one compressed chunk;
// false when the dataset is not such a dataset, its chunk is not allocated,
// a filter was skipped for it or the stream does not decode. The caller then
// reads through H5Dread, which also reports the failure.
bool readSingleChunk(hid_t dataset, hid_t memType, void* buffer, int threads);

} // namespace ymf::detail
