#pragma once

#include "utils/logging/LoggingEnumerations.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/core/YmfLogger.h"

#include <boost/filesystem/path.hpp>
#include <hdf5.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ymf::testing {

// Records of the "Ymf" channel.
class CapturedLog : public KELMIRO::testing::LogCapture
{
public:
    CapturedLog() : LogCapture(channelSelection()) {}

    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }
    // How often the line occurs.
    int count(const std::string& line) const
    {
        const std::string all = text();
        int n = 0;
        for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size()))
            ++n;
        return n;
    }

private:
    // Made after the logger, which registers the channel.
    static KELMIRO::testing::LogRecordSelection channelSelection()
    {
        logger();
        return KELMIRO::testing::recordsOfChannels({base::logging::EChannel::Ymf});
    }
};

inline const std::string readOnlyWarning = "warning|File is read-only. No data written or removed.";

// HDF5_USE_FILE_LOCKING as a user sets it ("FALSE" or "0" switch HDF5's
// locks off), for the scope; null leaves it unset. What was set before
// comes back.
class FileLockingVariable
{
public:
    explicit FileLockingVariable(const char* value)
    {
        if (const char* before = std::getenv(name))
            previous = before;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~FileLockingVariable()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }
    FileLockingVariable(const FileLockingVariable&) = delete;
    FileLockingVariable& operator=(const FileLockingVariable&) = delete;

private:
    static constexpr const char* name = "HDF5_USE_FILE_LOCKING";
    std::optional<std::string> previous;
};

// Ends the child of a death test once HDF5 holds no more files than
// `filesBefore` and has shut down as at exit; exits with 20 or 21 when it
// still holds a file or its shut-down fails. The rest of the exit handlers
// are skipped: a fork copies the bookkeeping of the parent's threads but not
// the threads, and other libraries' handlers would wait for them.
[[noreturn]] inline void endChildAfterHdf5ShutDown(ssize_t filesBefore)
{
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE) != filesBefore)
        std::_Exit(20);
    if (H5close() < 0)
        std::_Exit(21);
    std::_Exit(0);
}

// Checks of stored files through the plain HDF5 API, independent of the
// code under test. Each opens the file read-only and closes it again.
class RawFile
{
public:
    explicit RawFile(const boost::filesystem::path& path)
        : id(H5Fopen(path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT))
    {
    }
    ~RawFile()
    {
        if (id >= 0)
            H5Fclose(id);
    }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    bool valid() const { return id >= 0; }
    hid_t get() const { return id; }

    // A native integer attribute of an object; -999 when absent.
    std::int32_t intAttribute(const std::string& object, const std::string& name) const
    {
        std::int32_t value = -999;
        if (H5Aexists_by_name(id, object.c_str(), name.c_str(), H5P_DEFAULT) > 0) {
            const hid_t attribute = H5Aopen_by_name(id, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
            H5Aread(attribute, H5T_NATIVE_INT32, &value);
            H5Aclose(attribute);
        }
        return value;
    }

    // A variable-length text attribute; "<none>" when absent.
    std::string textAttribute(const std::string& object, const std::string& name) const
    {
        if (H5Aexists_by_name(id, object.c_str(), name.c_str(), H5P_DEFAULT) <= 0)
            return "<none>";
        const hid_t attribute = H5Aopen_by_name(id, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        char* value = nullptr;
        H5Aread(attribute, type, &value);
        std::string result = value ? value : "";
        H5free_memory(value);
        H5Tclose(type);
        H5Aclose(attribute);
        return result;
    }

    H5D_layout_t layout(const std::string& dataset) const
    {
        const hid_t set = H5Dopen2(id, dataset.c_str(), H5P_DEFAULT);
        const hid_t creation = H5Dget_create_plist(set);
        const H5D_layout_t result = H5Pget_layout(creation);
        H5Pclose(creation);
        H5Dclose(set);
        return result;
    }

    // The filter ids of a dataset in pipeline order, and the first client
    // value of each.
    std::vector<std::pair<H5Z_filter_t, unsigned>> filters(const std::string& dataset) const
    {
        const hid_t set = H5Dopen2(id, dataset.c_str(), H5P_DEFAULT);
        const hid_t creation = H5Dget_create_plist(set);
        std::vector<std::pair<H5Z_filter_t, unsigned>> result;
        const int count = H5Pget_nfilters(creation);
        for (int i = 0; i < count; ++i) {
            unsigned flags = 0;
            std::size_t values = 1;
            unsigned value[1] = {0};
            const H5Z_filter_t filter = H5Pget_filter2(creation, static_cast<unsigned>(i), &flags, &values, value, 0,
                                                       nullptr, nullptr);
            result.emplace_back(filter, values > 0 ? value[0] : 0u);
        }
        H5Pclose(creation);
        H5Dclose(set);
        return result;
    }

    bool linkExists(const std::string& path) const { return H5Lexists(id, path.c_str(), H5P_DEFAULT) > 0; }

private:
    hid_t id;
};

// Stored forms of a forged attribute that should hold one value.
enum class ForgedKind { int32, int64, float32, text, fixedText };

// Replaces the object's attribute of that name by one of the kind with
// `count` elements: 0 makes a null dataspace, 1 a scalar, more a list. Every
// number is `number` and every text "x".
inline void writeForgedAttribute(hid_t object, const std::string& name, ForgedKind kind, hsize_t count,
                                 std::int32_t number = 1)
{
    if (H5Aexists(object, name.c_str()) > 0)
        H5Adelete(object, name.c_str());
    const hid_t space = count == 0 ? H5Screate(H5S_NULL) : count == 1 ? H5Screate(H5S_SCALAR)
                                                                      : H5Screate_simple(1, &count, nullptr);
    const std::size_t n = static_cast<std::size_t>(count);
    hid_t type = -1;
    switch (kind) {
    case ForgedKind::int32: type = H5Tcopy(H5T_NATIVE_INT32); break;
    case ForgedKind::int64: type = H5Tcopy(H5T_NATIVE_INT64); break;
    case ForgedKind::float32: type = H5Tcopy(H5T_NATIVE_FLOAT); break;
    case ForgedKind::text:
        type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        break;
    case ForgedKind::fixedText:
        type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, 2);
        break;
    }
    const hid_t attribute = H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
    if (count > 0) {
        if (kind == ForgedKind::text) {
            const std::vector<const char*> texts(n, "x");
            H5Awrite(attribute, type, texts.data());
        } else if (kind == ForgedKind::fixedText) {
            const std::string texts(2 * n, 'x');
            H5Awrite(attribute, type, texts.data());
        } else {
            const std::vector<std::int32_t> numbers(n, number);
            H5Awrite(attribute, H5T_NATIVE_INT32, numbers.data());
        }
    }
    H5Aclose(attribute);
    H5Tclose(type);
    H5Sclose(space);
}

} // namespace ymf::testing
