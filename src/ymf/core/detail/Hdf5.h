#pragma once

#include "ymf/core/HdfHandle.h"

#include <hdf5.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ymf::detail {

// Throws std::runtime_error "HDF5 call failed".
[[noreturn]] void throwHdf5CallFailed();

// The same for a call on an object of an open file (the file, a group, a
// dataset); where a read of that file failed, throws YmfReadError instead,
// which names the file and the reason.
[[noreturn]] void throwHdf5CallFailed(hid_t object);

// Throws YmfReadError, which names the file and the reason, where a read of
// the file of `object` (the file, a group, a dataset) failed since it was
// opened. HDF5 answers many calls after a failed read as for an absent or
// malformed object: such an answer is checked with this before it is given.
void throwIfReadFailed(hid_t object);

// Why the last HDF5 call of this thread failed, from the library's error
// stack: the description of the innermost error (where the failure was
// found), and the system's error number when that description carries one
// (the file drivers write "errno = N" into theirs); 0 otherwise.
struct FailureReason
{
    int error = 0;
    std::string text;
};
FailureReason lastFailureReason();

// The identifier of one of our file drivers: `driverClass` is registered
// where `registered` (the caller's, kept across calls) names no driver of
// the library, on first use and again after the library was shut down and
// started anew. Safe on any number of threads, also from inside the
// library's callbacks.
hid_t registeredDriver(const H5FD_class_t& driverClass, std::atomic<hid_t>& registered);

// Whether the link exists and names an object of that type; throws "HDF5
// call failed" when the target cannot be described, and YmfReadError where
// a read of the file failed.
bool linkIsOfType(hid_t group, const std::string& name, H5O_type_t type);

// Whether the group's creation list tracks and indexes link creation order.
bool tracksCreationOrder(hid_t group);

// The names of the group's links, in creation order when asked for and
// tracked, else in name order (bytewise, as the library sorts them), from
// one pass over the links in their stored order: HDF5 1.10 builds a table of
// a group's links for any other order, and when a read fails while it fills
// the table, its release frees entries it never set. Throws when the group
// cannot be described.
std::vector<std::string> linkNames(hid_t group, bool creationOrder);

// Called by linkNames before it walks a group's links, so a test can change
// the file at that moment.
void setLinkWalkHookForTesting(std::function<void()> hook);

// Calls visit(name, objectInfo) for every link of the group, in the order of
// linkNames, until it returns false. Throws "HDF5 call failed" when the
// group or an object cannot be described.
template <class Visit>
void forEachLink(hid_t group, bool creationOrder, Visit&& visit);

// Whether the group has more links to groups than count. The walk takes the
// links in their stored order and stops past count, so a large group is
// neither sorted nor visited whole. Throws "HDF5 call failed" when the group
// or an object cannot be described.
bool hasMoreGroupLinksThan(hid_t group, std::uint64_t count);

// Logs "File is read-only. No data written or removed." on the Ymf channel.
void logReadOnly();

// Product of the extents with an overflow check; false on overflow.
bool checkedProduct(const hsize_t* dims, int rank, hsize_t& product) noexcept;
bool checkedMultiply(hsize_t a, hsize_t b, hsize_t& product) noexcept;

// The element count of an open dataset (1 for a scalar, 0 for a null
// dataspace); false when it cannot be told.
bool datasetElementCount(hid_t dataset, hsize_t& count);

// Whether an open attribute holds exactly one element. A read writes every
// element the attribute holds, whatever buffer it is given, so each
// one-value read checks this first.
bool holdsOneElement(hid_t attribute);

enum class AttributeRead { absent, malformed, read };

// Reads an attribute that holds one 32-bit integer. An attribute of another
// shape, class or size, or one whose read fails, is malformed and leaves
// `value` unchanged.
AttributeRead readInt32Attribute(hid_t object, const char* attributeName, std::int32_t& value);

// Whether the dataset's stored bytes can hold `bytes` bytes. Storage not yet
// allocated (a dataset that was never written) reads as its fill values
// and passes; allocated storage that is too small is a truncated dataset.
bool storageCovers(hid_t dataset, hsize_t bytes);

template <class Visit>
void forEachLink(hid_t group, bool creationOrder, Visit&& visit)
{
    for (const std::string& name : linkNames(group, creationOrder)) {
        H5O_info_t objectInfo;
        if (H5Oget_info_by_name2(group, name.c_str(), &objectInfo, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
            throwHdf5CallFailed(group);
        if (!visit(name, objectInfo))
            return;
    }
}

} // namespace ymf::detail
