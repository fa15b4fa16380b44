#include "ymf/core/detail/Hdf5.h"

#include "vk/base/TestingHook.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/core/detail/WriteCheckingDriver.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ymf::detail {

void throwHdf5CallFailed()
{
    throw std::runtime_error("HDF5 call failed");
}

void throwIfReadFailed(hid_t object)
{
    ErrorStackSilencer silence;
    const hid_t fileId = H5Iget_file_id(object);
    if (fileId < 0)
        return;
    const std::shared_ptr<DriverWriteState> state = driverWriteState(fileId);
    const int error = state ? state->readError.load(std::memory_order_relaxed) : 0;
    std::string name;
    if (error != 0) {
        const ssize_t length = H5Fget_name(fileId, nullptr, 0);
        if (length > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
            if (H5Fget_name(fileId, buffer.data(), buffer.size()) >= 0)
                name.assign(buffer.data(), static_cast<std::size_t>(length));
        }
    }
    H5Fclose(fileId);
    if (error != 0)
        throw YmfReadError(name, error);
}

void throwHdf5CallFailed(hid_t object)
{
    throwIfReadFailed(object);
    throwHdf5CallFailed();
}

namespace {

// No exception may cross the library's C frames.
herr_t takeInnermostError(unsigned, const H5E_error2_t* entry, void* reason) noexcept
{
    auto& found = *static_cast<FailureReason*>(reason);
    if (entry == nullptr || entry->desc == nullptr || entry->desc[0] == '\0')
        return 0;
    try {
        found.text = entry->desc;
    } catch (...) {
        return -1;
    }
    // The drivers' texts carry a time stamp with its own line break.
    for (char& c : found.text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    constexpr std::string_view marker = "errno = ";
    const std::size_t at = found.text.find(marker);
    if (at != std::string::npos) {
        const char* digits = found.text.c_str() + at + marker.size();
        int error = 0;
        for (; *digits >= '0' && *digits <= '9' && error < 100000; ++digits)
            error = error * 10 + (*digits - '0');
        found.error = error;
    }
    // The walk starts at the innermost error; the first description is it.
    return 1;
}

} // namespace

FailureReason lastFailureReason()
{
    FailureReason reason;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, takeInnermostError, &reason);
    return reason;
}

hid_t registeredDriver(const H5FD_class_t& driverClass, std::atomic<hid_t>& registered)
{
    // No lock of ours: the drivers' open callbacks ask for a driver while
    // HDF5 holds its global lock, so a lock held here across the calls below,
    // which wait for that lock, would deadlock with them. Threads that find
    // no driver at once may each register one; the first stored is kept and
    // the others unregister theirs, which nobody has seen.
    hid_t current = registered.load();
    while (current < 0 || H5Iis_valid(current) <= 0) {
        const hid_t mine = H5FDregister(&driverClass);
        if (mine < 0)
            return mine;
        if (registered.compare_exchange_strong(current, mine))
            return mine;
        H5FDunregister(mine);
    }
    return current;
}

bool linkIsOfType(hid_t group, const std::string& name, H5O_type_t type)
{
    if (name.empty())
        return false;
    ErrorStackSilencer silence;
    const htri_t exists = H5Lexists(group, name.c_str(), H5P_DEFAULT);
    if (exists < 0)
        throwIfReadFailed(group);
    if (exists <= 0)
        return false;
    H5O_info_t info;
    if (H5Oget_info_by_name2(group, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
        throwHdf5CallFailed(group);
    return info.type == type;
}

bool tracksCreationOrder(hid_t group)
{
    PropertyList list(H5Gget_create_plist(group));
    if (!list)
        return false;
    unsigned flags = 0;
    if (H5Pget_link_creation_order(list.get(), &flags) < 0)
        return false;
    return (flags & H5P_CRT_ORDER_TRACKED) != 0 && (flags & H5P_CRT_ORDER_INDEXED) != 0;
}

namespace {

struct StoredLink
{
    std::string name;
    std::int64_t creationOrder;
};

// No exception may cross the library's C frames.
herr_t appendLink(hid_t, const char* name, const H5L_info_t* info, void* links) noexcept
{
    try {
        static_cast<std::vector<StoredLink>*>(links)->push_back(
            {name, info->corder_valid ? info->corder : std::int64_t(0)});
        return 0;
    } catch (...) {
        return -1;
    }
}

struct GroupLinkCount {
    std::uint64_t limit = 0;
    std::uint64_t groups = 0;
};

// Returns 1 (stop) once the count passes the limit, -1 on a failed lookup.
herr_t countGroupLink(hid_t group, const char* name, const H5L_info_t*, void* data) noexcept
{
    auto* count = static_cast<GroupLinkCount*>(data);
    H5O_info_t objectInfo;
    if (H5Oget_info_by_name2(group, name, &objectInfo, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
        return -1;
    if (objectInfo.type == H5O_TYPE_GROUP)
        ++count->groups;
    return count->groups > count->limit ? 1 : 0;
}

} // namespace

bool hasMoreGroupLinksThan(hid_t group, std::uint64_t count)
{
    GroupLinkCount visit{count, 0};
    hsize_t position = 0;
    if (H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &position, countGroupLink, &visit) < 0)
        throwHdf5CallFailed(group);
    return visit.groups > count;
}

namespace {

vk::TestingHook<> linkWalkHook;

} // namespace

void setLinkWalkHookForTesting(std::function<void()> hook)
{
    linkWalkHook.set(std::move(hook));
}

std::vector<std::string> linkNames(hid_t group, bool creationOrder)
{
    linkWalkHook();
    // No reserve from the group's stated link count: a forged file can state
    // any count, and the walk below finds the links that are really there.
    std::vector<StoredLink> links;
    hsize_t position = 0;
    // The name index in its stored order (dense groups: the hash order of
    // its B-tree) is the one walk that builds no table of the links.
    if (H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &position, appendLink, &links) < 0)
        throwHdf5CallFailed(group);
    if (creationOrder && tracksCreationOrder(group))
        std::stable_sort(links.begin(), links.end(), [](const StoredLink& a, const StoredLink& b) {
            return a.creationOrder < b.creationOrder;
        });
    else
        std::sort(links.begin(), links.end(), [](const StoredLink& a, const StoredLink& b) {
            return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
        });
    std::vector<std::string> names;
    names.reserve(links.size());
    for (StoredLink& link : links)
        names.push_back(std::move(link.name));
    return names;
}

void logReadOnly()
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << "File is read-only. No data written or removed.";
}

bool checkedMultiply(hsize_t a, hsize_t b, hsize_t& product) noexcept
{
    if (a != 0 && b > std::numeric_limits<hsize_t>::max() / a)
        return false;
    product = a * b;
    return true;
}

bool checkedProduct(const hsize_t* dims, int rank, hsize_t& product) noexcept
{
    hsize_t result = 1;
    for (int i = 0; i < rank; ++i) {
        if (!checkedMultiply(result, dims[i], result))
            return false;
    }
    product = result;
    return true;
}

bool datasetElementCount(hid_t dataset, hsize_t& count)
{
    Dataspace space(H5Dget_space(dataset));
    if (!space)
        return false;
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points < 0)
        return false;
    count = static_cast<hsize_t>(points);
    return true;
}

bool holdsOneElement(hid_t attribute)
{
    const Dataspace space(H5Aget_space(attribute));
    return space && H5Sget_simple_extent_npoints(space.get()) == 1;
}

AttributeRead readInt32Attribute(hid_t object, const char* attributeName, std::int32_t& value)
{
    ErrorStackSilencer silence;
    const htri_t exists = H5Aexists(object, attributeName);
    if (exists == 0)
        return AttributeRead::absent;
    if (exists < 0)
        return AttributeRead::malformed;
    const Attribute attribute(H5Aopen(object, attributeName, H5P_DEFAULT));
    if (!attribute || !holdsOneElement(attribute.get()))
        return AttributeRead::malformed;
    const Datatype stored(H5Aget_type(attribute.get()));
    if (!stored || H5Tget_class(stored.get()) != H5T_INTEGER || H5Tget_size(stored.get()) != sizeof(std::int32_t))
        return AttributeRead::malformed;
    std::int32_t read = 0;
    if (H5Aread(attribute.get(), H5T_NATIVE_INT32, &read) < 0)
        return AttributeRead::malformed;
    value = read;
    return AttributeRead::read;
}

bool storageCovers(hid_t dataset, hsize_t bytes)
{
    PropertyList creation(H5Dget_create_plist(dataset));
    if (!creation)
        return false;
    // Chunked storage may be compressed and need not be allocated; only
    // the layouts that store the bytes as they are can be checked.
    const H5D_layout_t layout = H5Pget_layout(creation.get());
    if (layout != H5D_COMPACT && layout != H5D_CONTIGUOUS)
        return true;
    const hsize_t stored = H5Dget_storage_size(dataset);
    return stored == 0 || stored >= bytes;
}

} // namespace ymf::detail
