#pragma once

// Owners of HDF5 identifiers for code that works on a node's group through
// the HDF5 calls themselves (getGroupId) rather than through YmfBaseNode.

#include <hdf5.h>

#include <utility>

namespace ymf::detail {

// Owner of one HDF5 identifier, closed exactly once.
template <herr_t (*Close)(hid_t)>
class HdfHandle
{
public:
    HdfHandle() noexcept = default;
    explicit HdfHandle(hid_t id) noexcept : id_(id) {}
    ~HdfHandle() { reset(); }
    HdfHandle(HdfHandle&& other) noexcept : id_(std::exchange(other.id_, -1)) {}
    HdfHandle& operator=(HdfHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.id_, -1));
        return *this;
    }
    HdfHandle(const HdfHandle&) = delete;
    HdfHandle& operator=(const HdfHandle&) = delete;

    hid_t get() const noexcept { return id_; }
    bool valid() const noexcept { return id_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    hid_t release() noexcept { return std::exchange(id_, -1); }
    void reset(hid_t id = -1) noexcept
    {
        if (id_ >= 0)
            Close(id_);
        id_ = id;
    }

private:
    hid_t id_ = -1;
};

using Group = HdfHandle<H5Gclose>;
using Dataset = HdfHandle<H5Dclose>;
using Dataspace = HdfHandle<H5Sclose>;
using Datatype = HdfHandle<H5Tclose>;
using PropertyList = HdfHandle<H5Pclose>;
using Attribute = HdfHandle<H5Aclose>;

// Keeps HDF5 from printing its error stack while code that handles the
// failures itself runs (the setting is per thread in this library build).
class ErrorStackSilencer
{
public:
    ErrorStackSilencer() noexcept
    {
        H5Eget_auto2(H5E_DEFAULT, &function, &data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~ErrorStackSilencer() { H5Eset_auto2(H5E_DEFAULT, function, data); }
    ErrorStackSilencer(const ErrorStackSilencer&) = delete;
    ErrorStackSilencer& operator=(const ErrorStackSilencer&) = delete;

private:
    H5E_auto2_t function = nullptr;
    void* data = nullptr;
};

} // namespace ymf::detail
