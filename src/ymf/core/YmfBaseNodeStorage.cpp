// Attributes and the generic dataset storage of YmfBaseNode.

#include "ymf/core/YmfBaseNode.h"

#include "utils/ThreadingHint.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/SingleChunkTransfer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ymf {

namespace {

using namespace detail;

// Datasets below this size live in the object header (compact layout).
constexpr hsize_t compactLimit = 30720;

// HDF5 type for one text of any length. Values of this type are passed as the address of a char
// pointer, not as the characters themselves. The character set is part of the type, which is how
// the UTF-8 flag of a text gets into the file.
Datatype variableStringType(bool utf8)
{
    Datatype type(H5Tcopy(H5T_C_S1));
    H5Tset_size(type.get(), H5T_VARIABLE);
    H5Tset_cset(type.get(), utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
    return type;
}

// Whether an open attribute holds one signed 32-bit integer, the only form a
// one-integer write may go into: the library reads as many values from the
// buffer as the attribute holds.
bool holdsOneInt32(hid_t attribute)
{
    if (!holdsOneElement(attribute))
        return false;
    const Datatype stored(H5Aget_type(attribute));
    // Class, size and sign are compared instead of the exact type, so a 32-bit integer of the
    // other byte order is accepted too: the library converts it on writing.
    return stored && H5Tget_class(stored.get()) == H5T_INTEGER && H5Tget_size(stored.get()) == sizeof(std::int32_t)
        && H5Tget_sign(stored.get()) == H5T_SGN_2;
}

// HDF5 refuses to create an attribute under a name already taken, so the functions that replace
// one call this first. H5Aexists is negative on failure, which counts as not present here.
void deleteAttributeIfPresent(hid_t object, const char* attributeName)
{
    if (H5Aexists(object, attributeName) > 0)
        H5Adelete(object, attributeName);
}

// The dimensions of a dataspace; a scalar has none.
std::vector<hsize_t> extentOf(hid_t space)
{
    // A failed query gives a negative rank and ends up as an empty list, just as a scalar does.
    const int rank = H5Sget_simple_extent_ndims(space);
    std::vector<hsize_t> dims(rank > 0 ? static_cast<std::size_t>(rank) : 0);
    if (rank > 0)
        H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    return dims;
}

// Writes the whole dataset; the one-chunk compressed datasets are filtered
// on all cores, everything else goes through the library as it is. The
// library's path also takes over when the parallel one finds no memory or
// no threads. What the library returned.
herr_t writeWholeDataset(hid_t dataset, hid_t memType, const void* data)
{
    try {
        // A false return falls through to H5Dwrite just like the two caught exceptions; other
        // exceptions leave the function.
        if (writeSingleChunk(dataset, memType, data, KELMIRO::utils::processorCount()))
            return 0;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    return H5Dwrite(dataset, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
}

// The counterpart of writeWholeDataset, with the same order of attempts. The buffer must have room
// for the whole dataset in memType, because nothing here limits how much is read.
bool readWholeDataset(hid_t dataset, hid_t memType, void* buffer)
{
    try {
        if (readSingleChunk(dataset, memType, buffer, KELMIRO::utils::processorCount()))
            return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    return H5Dread(dataset, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) >= 0;
}

// Makes the attribute and writes the text: what `check` makes of H5Awrite's
// status, false when the attribute could not be made. `check` runs while the
// attribute is open: closing it is an HDF5 call, which clears the error stack
// that holds the reason of a failure. The caller silences the error stack.
template <class Check>
bool writeNewTextAttribute(hid_t object, const std::string& attributeName, const YmfText& text, Check check)
{
    const Datatype type = variableStringType(text.utf8);
    const Dataspace space(H5Screate(H5S_SCALAR));
    const Attribute attribute(
        H5Acreate2(object, attributeName.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    if (!attribute)
        return false;
    // The library wants the address of the pointer for a variable-length string and reads up to
    // the first null byte. The pointer stays valid because `text` outlives the call.
    const char* value = text.bytes.c_str();
    return check(H5Awrite(attribute.get(), type.get(), &value));
}

} // namespace

// For objects without a YmfBaseNode at hand: a failure shows in the return value alone and is not
// passed to YmfFile::checkWrite. It does not replace anything, so an attribute that already has
// this name makes it return false.
bool createTextAttribute(hid_t object, const std::string& attributeName, const YmfText& text)
{
    ErrorStackSilencer silence;
    return writeNewTextAttribute(object, attributeName, text, [](herr_t status) { return status >= 0; });
}

// With a file, the file decides, and is told the node and the name concerned. Without one the HDF5
// convention applies: negative means failure. writeDataset also calls this with 0 after closing a
// dataset, so the file is asked even when no call returned an error.
bool YmfBaseNode::checkWrite(herr_t status, const std::string& name) noexcept
{
    return file ? file->checkWrite(status, this, name) : status >= 0;
}

// Takes any HDF5 object, a group as well as a dataset. It neither checks for read-only nor removes
// an old attribute: writeTextAttribute and setDatatypeTag do both before they call it.
bool YmfBaseNode::writeTextAttributeOn(hid_t object, const std::string& attributeName, const YmfText& text)
{
    ErrorStackSilencer silence;
    return writeNewTextAttribute(object, attributeName, text,
                                 [&](herr_t status) { return checkWrite(status, attributeName); });
}

// Fills `text` only when it returns true. Each failure goes through `unread`, so a damaged read is
// not mistaken for a text that is merely missing or of another form.
bool readTextAttribute(hid_t object, const std::string& attributeName, YmfText& text)
{
    ErrorStackSilencer silence;
    // A text that cannot be read may be a read of the file that failed.
    const auto unread = [object] {
        throwIfReadFailed(object);
        return false;
    };
    const Attribute attribute(H5Aopen(object, attributeName.c_str(), H5P_DEFAULT));
    if (!attribute)
        return unread();
    // H5Aread writes one pointer per element, and there is room for exactly one in `value`.
    if (!holdsOneElement(attribute.get()))
        return unread();
    // Fixed-length strings do not convert to the variable-length type read.
    const Datatype stored(H5Aget_type(attribute.get()));
    if (!stored || H5Tget_class(stored.get()) != H5T_STRING || H5Tis_variable_str(stored.get()) <= 0)
        return unread();
    const bool utf8 = H5Tget_cset(stored.get()) == H5T_CSET_UTF8;
    // The memory type takes over the stored character set, so the library is not asked to convert
    // between sets.
    const Datatype type = variableStringType(utf8);
    char* value = nullptr;
    if (H5Aread(attribute.get(), type.get(), &value) < 0)
        return unread();
    // A variable-length string can come back as a null pointer; it is treated as an empty text.
    text.bytes = value ? value : "";
    text.utf8 = utf8;
    // The library allocated the string, so it must be released through the library, and only after
    // the bytes were taken over.
    H5free_memory(value);
    return true;
}

// Replaces by deleting and creating anew, since the character set belongs to the stored type and
// may differ from that of the new text.
bool YmfBaseNode::writeTextAttribute(const std::string& attributeName, const YmfText& text)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    ErrorStackSilencer silence;
    if (!attributeName.empty())
        deleteAttributeIfPresent(groupId, attributeName.c_str());
    return writeTextAttributeOn(groupId, attributeName, text);
}

// Stores one scalar value. `type` serves both as the stored type and as the type in memory, so
// `value` must point to one element of exactly that type.
bool YmfBaseNode::writeAttribute(const std::string& attributeName, const void* value, hid_t type)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    ErrorStackSilencer silence;
    deleteAttributeIfPresent(groupId, attributeName.c_str());
    const Dataspace space(H5Screate(H5S_SCALAR));
    const Attribute attribute(H5Acreate2(groupId, attributeName.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    if (!attribute)
        return false;
    return checkWrite(H5Awrite(attribute.get(), type, value), attributeName);
}

namespace {

// Gives an empty text when the attribute is missing, so callers cannot tell a missing comment or
// id from an empty one.
std::wstring readWideAttribute(hid_t group, const char* attributeName)
{
    ErrorStackSilencer silence;
    YmfText text;
    // Three outcomes: negative is a failed lookup, 0 is absent, positive is present. A failed
    // lookup is first examined as a possible read error and otherwise treated as absent.
    const htri_t exists = H5Aexists(group, attributeName);
    if (exists < 0)
        throwIfReadFailed(group);
    if (exists <= 0 || !readTextAttribute(group, attributeName, text))
        return {};
    return text.toWide();
}

} // namespace

std::wstring YmfBaseNode::getComment() const
{
    return readWideAttribute(groupId, "ymf.comment");
}

// Returns nothing, so on a read-only file the log is the only place where the refusal shows.
void YmfBaseNode::setComment(const std::wstring& comment)
{
    writeTextAttribute("ymf.comment", YmfText::fromWide(comment));
}

std::wstring YmfBaseNode::getId() const
{
    return readWideAttribute(groupId, "ymf.id");
}

void YmfBaseNode::setId(const std::wstring& id)
{
    writeTextAttribute("ymf.id", YmfText::fromWide(id));
}

// The text in "ymf.datatype" takes precedence. Only without it does the mere presence of
// "ymf.boolean", whatever its value, mean boolean. With neither attribute the tag is empty.
DatatypeTag YmfBaseNode::readDatatypeTag(const std::string& datasetName) const
{
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    if (!dataset)
        return unlessReadFailed(DatatypeTag{});
    if (H5Aexists(dataset.get(), "ymf.datatype") <= 0) {
        if (H5Aexists(dataset.get(), "ymf.boolean") > 0)
            return DatatypeTag(DatatypeTag::boolean);
        return unlessReadFailed(DatatypeTag{});
    }
    YmfText text;
    if (!readTextAttribute(dataset.get(), "ymf.datatype", text))
        return unlessReadFailed(DatatypeTag{});
    return DatatypeTag(text.toWide());
}

bool YmfBaseNode::setDatatypeTag(const std::string& datasetName, DatatypeTag tag)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    if (!dataset)
        return false;
    deleteAttributeIfPresent(dataset.get(), "ymf.datatype");
    // readDatatypeTag falls back on this marker. If it stayed while the tag is being emptied, the
    // dataset would still be reported as boolean.
    if (!(tag == DatatypeTag::boolean))
        deleteAttributeIfPresent(dataset.get(), "ymf.boolean");
    // An empty tag means no tag: with both attributes gone there is nothing left to write.
    if (tag.empty())
        return true;
    return writeTextAttributeOn(dataset.get(), "ymf.datatype", YmfText::fromWide(tag.wstring()));
}

void YmfBaseNode::clearDatatypeTags(const std::string& datasetName)
{
    if (isReadOnly()) {
        logReadOnly();
        return;
    }
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    if (!dataset)
        return;
    // Both have to go, because either one alone still makes readDatatypeTag report a tag.
    deleteAttributeIfPresent(dataset.get(), "ymf.datatype");
    deleteAttributeIfPresent(dataset.get(), "ymf.boolean");
}

// 0 stands for a missing dataset, a missing attribute and one of an unusable form, as well as for
// a stored 0.
std::int32_t YmfBaseNode::getFlags(const std::string& datasetName) const
{
    if (!hasDataset(datasetName))
        return unlessReadFailed(std::int32_t{0});
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    std::int32_t flags = 0;
    if (!dataset || readInt32Attribute(dataset.get(), "ymf.flags", flags) != AttributeRead::read)
        return unlessReadFailed(std::int32_t{0});
    return flags;
}

// Overwrites the attribute in place when it already has the right form and creates it otherwise.
// The dataset itself must exist.
bool YmfBaseNode::setFlags(const std::string& datasetName, std::int32_t flags)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    if (!hasDataset(datasetName))
        return false;
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    if (!dataset)
        return false;
    Attribute attribute;
    if (H5Aexists(dataset.get(), "ymf.flags") > 0) {
        attribute.reset(H5Aopen(dataset.get(), "ymf.flags", H5P_DEFAULT));
        // A forged file may give the attribute any form: one of another
        // form is replaced.
        if (!attribute || !holdsOneInt32(attribute.get())) {
            // Emptying the handle closes the attribute ahead of the delete and also leads into the
            // creation branch below.
            attribute.reset();
            if (H5Adelete(dataset.get(), "ymf.flags") < 0)
                return false;
        }
    }
    if (!attribute) {
        const Dataspace space(H5Screate(H5S_SCALAR));
        attribute.reset(H5Acreate2(dataset.get(), "ymf.flags", H5T_NATIVE_INT32, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    }
    if (!attribute)
        return false;
    return checkWrite(H5Awrite(attribute.get(), H5T_NATIVE_INT32, &flags), datasetName);
}

// Stores an array, or a scalar when no dimensions are given. An existing dataset of the same type
// and shape is rewritten in place; any other is removed and created anew. With null `data` no
// values are written: a new dataset is only created, and a matching old one keeps its content.
bool YmfBaseNode::writeDataset(const std::string& datasetName, const void* data, hid_t memType,
                               std::size_t elementSize, int rank, const hsize_t* dims, const hsize_t* chunkDims)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    if (rank <= 0 || dims == nullptr)
        rank = 0;
    hsize_t count = 0;
    hsize_t bytes = 0;
    // Checked before anything is touched, so a size that cannot be represented is refused while
    // the old dataset still exists.
    if (!checkedProduct(dims, rank, count) || !checkedMultiply(count, elementSize, bytes))
        return false;
    // Closing a dataset writes what the library still holds of it, so the
    // check follows the close.
    const auto written = [&](Dataset& dataset) {
        const herr_t status = data ? writeWholeDataset(dataset.get(), memType, data) : 0;
        // A failed write is reported while the dataset is still open, since closing it would clear
        // the error stack.
        if (status < 0)
            return checkWrite(status, datasetName);
        dataset.reset();
        return checkWrite(0, datasetName);
    };

    ErrorStackSilencer silence;
    if (hasDataset(datasetName)) {
        Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
        if (dataset) {
            const Datatype stored(H5Dget_type(dataset.get()));
            const Dataspace space(H5Dget_space(dataset.get()));
            const bool sameType = stored && H5Tequal(stored.get(), memType) > 0;
            // The dimensions must match one by one: 3 x 4 does not match 4 x 3 although both hold
            // 12 elements. A scalar gives two empty lists, which are equal.
            const bool sameShape = space && extentOf(space.get()) == std::vector<hsize_t>(dims, dims + rank);
            if (sameType && sameShape) {
                // Rewriting in place keeps the layout, the filters and the
                // attributes, and does not grow the file.
                return written(dataset);
            }
        }
        // HDF5 frees an unlinked object only after its last handle is closed, so the handle goes
        // first. The attributes of the old dataset, such as its tag and flags, disappear with it.
        dataset.reset();
        removeDataset(datasetName);
    }

    const Dataspace space(rank > 0 ? H5Screate_simple(rank, dims, nullptr) : H5Screate(H5S_SCALAR));
    PropertyList creation;
    // For 8-byte elements, 3839 of them take 30712 bytes and are stored compact, while 3840 take
    // 30720 and are not. A node without a file has no creation list to copy and uses the compact
    // layout for any size.
    if (bytes < compactLimit || !file) {
        creation.reset(H5Pcreate(H5P_DATASET_CREATE));
        H5Pset_layout(creation.get(), H5D_COMPACT);
    } else {
        // Works on a copy, since the chunk settings below belong to this dataset alone and must
        // not change the list shared through the file.
        creation.reset(H5Pcopy(file->getDatasetCreationList()));
        const bool compressed = file->getCompressionLevel() != 0;
        if (chunkDims && rank > 0) {
            H5Pset_chunk(creation.get(), rank, chunkDims);
        } else if (compressed && rank > 0) {
            // The whole dataset becomes one chunk, the form that writeSingleChunk and
            // readSingleChunk handle. No dimension can be 0 here, which HDF5 would refuse for a
            // chunk: an empty dataset has 0 bytes and took the compact branch.
            H5Pset_chunk(creation.get(), rank, dims);
            H5Pset_fill_time(creation.get(), H5D_FILL_TIME_ALLOC);
        } else if (compressed) {
            // A scalar has no dimensions to chunk by, and filters need
            // chunks: such a value is stored contiguous and unfiltered.
            H5Premove_filter(creation.get(), H5Z_FILTER_ALL);
        }
    }
    Dataset dataset(H5Dcreate2(groupId, datasetName.c_str(), memType, space.get(), H5P_DEFAULT, creation.get(),
                               H5P_DEFAULT));
    if (!dataset)
        return false;
    return written(dataset);
}

// `count` is the number of elements the buffer has room for in memType, and it must equal the
// stored number exactly.
bool YmfBaseNode::readDataset(const std::string& datasetName, void* buffer, hsize_t count, hid_t memType) const
{
    if (!hasDataset(datasetName))
        return unlessReadFailed(false);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    hsize_t stored = 0;
    // The read below transfers everything the file holds, so a dataset larger than the caller's
    // count would run past the buffer.
    if (!dataset || !datasetElementCount(dataset.get(), stored) || stored != count)
        return unlessReadFailed(false);
    const Datatype type(H5Dget_type(dataset.get()));
    hsize_t bytes = 0;
    // Variable-length elements are kept outside the dataset's own storage, which holds just
    // references to them. Their size cannot be compared with that storage, so the check is skipped
    // for them.
    if (type && H5Tis_variable_str(type.get()) <= 0 && H5Tdetect_class(type.get(), H5T_VLEN) <= 0) {
        if (!checkedMultiply(count, H5Tget_size(type.get()), bytes) || !storageCovers(dataset.get(), bytes))
            return unlessReadFailed(false);
    }
    return readWholeDataset(dataset.get(), memType, buffer) || unlessReadFailed(false);
}

// Looks at the kind of object behind the link: a child group of this name does not count as a
// dataset.
bool YmfBaseNode::hasDataset(const std::string& datasetName) const
{
    return linkIsOfType(groupId, datasetName, H5O_TYPE_DATASET);
}

// A scalar is reported as rank 1, so callers can treat it as an array of one element;
// readDatasetShape gives {1} for it to match. 0 means there is no usable dataset, which includes a
// null dataspace.
int YmfBaseNode::datasetRank(const std::string& datasetName) const
{
    if (!hasDataset(datasetName))
        return unlessReadFailed(0);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    // The -1 makes an invalid handle, so the one check below covers a failed open as well as a
    // failed query.
    const Dataspace space(dataset ? H5Dget_space(dataset.get()) : -1);
    if (!space)
        return unlessReadFailed(0);
    const H5S_class_t kind = H5Sget_simple_extent_type(space.get());
    if (kind == H5S_SCALAR)
        return 1;
    if (kind != H5S_SIMPLE)
        return unlessReadFailed(0);
    return H5Sget_simple_extent_ndims(space.get());
}

// 0 is the answer for a missing dataset as well as for one that holds no elements.
hsize_t YmfBaseNode::datasetSize(const std::string& datasetName) const
{
    if (!hasDataset(datasetName))
        return unlessReadFailed(hsize_t{0});
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    hsize_t count = 0;
    if (!dataset || !datasetElementCount(dataset.get(), count))
        return unlessReadFailed(hsize_t{0});
    return count;
}

// Tells whether the storage in the file can account for the size the dataset declares. For 1 GiB
// declared, an unfiltered dataset must store all 1073741824 bytes, while a filtered one needs
// 1073741824 / 1032, rounded down to 1040447.
bool YmfBaseNode::isDeclaredSizeStored(const std::string& datasetName) const
{
    // Small datasets are read whatever storage they report.
    constexpr std::uint64_t unconditionalReadBytes = 1u << 20;
    // The best ratio deflate reaches: compressed data cannot expand further.
    constexpr std::uint64_t maximumCompressionRatio = 1032;

    if (!hasDataset(datasetName))
        return unlessReadFailed(false);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    hsize_t count = 0;
    if (!dataset || !datasetElementCount(dataset.get(), count))
        return unlessReadFailed(false);
    const Datatype type(H5Dget_type(dataset.get()));
    if (!type)
        return unlessReadFailed(false);
    // H5Tget_size gives 0 on failure; the minimum of 1 keeps the division below from dividing by
    // zero.
    const std::uint64_t elementSize = std::max<std::uint64_t>(H5Tget_size(type.get()), 1);
    // Tested by division, because the product itself would wrap around and could look small.
    if (count > std::numeric_limits<std::uint64_t>::max() / elementSize)
        return unlessReadFailed(false);
    const std::uint64_t declared = count * elementSize;
    if (declared <= unconditionalReadBytes)
        return true;
    const PropertyList creation(H5Dget_create_plist(dataset.get()));
    if (!creation)
        return unlessReadFailed(false);
    // The presence of any filter allows the full ratio; which filter it is does not matter.
    const bool filtered = H5Pget_nfilters(creation.get()) > 0;
    const std::uint64_t stored = H5Dget_storage_size(dataset.get());
    const std::uint64_t ratio = filtered ? maximumCompressionRatio : 1;
    return (stored != 0 && declared / ratio <= stored) || unlessReadFailed(false);
}

// `dims` is cleared at once and is meaningful only when the result is true. On success it has at
// least one entry, since a scalar is given as {1}.
bool YmfBaseNode::readDatasetShape(const std::string& datasetName, std::vector<hsize_t>& dims) const
{
    dims.clear();
    const int rank = datasetRank(datasetName);
    if (rank == 0)
        return unlessReadFailed(false);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    const Dataspace space(dataset ? H5Dget_space(dataset.get()) : -1);
    if (!space)
        return unlessReadFailed(false);
    if (H5Sget_simple_extent_type(space.get()) == H5S_SCALAR) {
        dims.assign(1, 1);
        return true;
    }
    dims.resize(static_cast<std::size_t>(rank));
    return H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) == rank || unlessReadFailed(false);
}

// Copies into `dims` only when the rank matches, so the caller's array needs exactly expectedRank
// entries and stays untouched on failure. A scalar passes as rank 1.
bool YmfBaseNode::readDatasetDims(const std::string& datasetName, int expectedRank, hsize_t* dims) const
{
    if (expectedRank <= 0)
        return false;
    std::vector<hsize_t> shape;
    if (!readDatasetShape(datasetName, shape))
        return false;
    if (static_cast<int>(shape.size()) != expectedRank)
        return false;
    std::copy(shape.begin(), shape.end(), dims);
    return true;
}

// Starts from the stored HDF5 class and refines it by the datatype tag. A missing dataset gives
// None, whereas one that is there but cannot be opened, or has a class not listed, ends in an
// exception. Without tellHalvesApart a half is reported as the Integer or Float it is stored as.
DatasetValueType YmfBaseNode::datasetValueType(const std::string& datasetName, bool tellHalvesApart,
                                               bool* utf8) const
{
    if (utf8)
        *utf8 = false;
    if (!hasDataset(datasetName))
        return DatasetValueType::None;
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    const Datatype type(dataset ? H5Dget_type(dataset.get()) : -1);
    if (!type)
        throwHdf5CallFailed(groupId);
    switch (H5Tget_class(type.get())) {
    case H5T_INTEGER: {
        const DatatypeTag tag = readDatatypeTag(datasetName);
        if (tag == DatatypeTag::boolean)
            return DatasetValueType::Boolean;
        // Halves may be stored as plain integers, so the tag is consulted in this case as well as
        // for floats.
        if (tellHalvesApart && tag == DatatypeTag::half)
            return DatasetValueType::Half;
        return DatasetValueType::Integer;
    }
    case H5T_FLOAT:
        // The flag comes first, so the tag is looked up in the file only when the caller asks for
        // halves.
        if (tellHalvesApart && readDatatypeTag(datasetName) == DatatypeTag::half)
            return DatasetValueType::Half;
        return DatasetValueType::Float;
    case H5T_STRING:
        if (utf8)
            *utf8 = H5Tget_cset(type.get()) == H5T_CSET_UTF8;
        return DatasetValueType::String;
    case H5T_COMPOUND:
        return DatasetValueType::Compound;
    default:
        throw std::runtime_error("Unknown scalar type");
    }
}

std::uint64_t YmfBaseNode::numDatasets() const
{
    std::uint64_t count = 0;
    ErrorStackSilencer silence;
    forEachLink(groupId, false, [&](const std::string&, const H5O_info_t& info) {
        if (info.type == H5O_TYPE_DATASET)
            ++count;
        return true;
    });
    return count;
}

// Appends to `names` without clearing it, so a caller can collect into a list that already has
// entries. getDatasetNames is the variant that starts from an empty list.
void YmfBaseNode::listDatasetNames(std::vector<std::string>& names, bool creationOrder) const
{
    ErrorStackSilencer silence;
    forEachLink(groupId, creationOrder, [&](const std::string& linkName, const H5O_info_t& info) {
        if (info.type == H5O_TYPE_DATASET)
            names.push_back(linkName);
        return true;
    });
}

void YmfBaseNode::getDatasetNames(std::vector<std::string>& names, bool creationOrder) const
{
    names.clear();
    listDatasetNames(names, creationOrder);
}

// Removes the link in this group. A missing dataset is not an error, and a child group of the same
// name is left alone.
void YmfBaseNode::removeDataset(const std::string& datasetName)
{
    if (isReadOnly()) {
        logReadOnly();
        return;
    }
    if (!hasDataset(datasetName))
        return;
    ErrorStackSilencer silence;
    H5Ldelete(groupId, datasetName.c_str(), H5P_DEFAULT);
}

void YmfBaseNode::removeAllDatasets()
{
    // Checked here although removeDataset checks too: the warning is logged once instead of once
    // per dataset.
    if (isReadOnly()) {
        logReadOnly();
        return;
    }
    std::vector<std::string> names;
    // The names are collected first, so the group is not changed while its links are being walked.
    getDatasetNames(names, false);
    for (const std::string& datasetName : names)
        removeDataset(datasetName);
}

namespace {

// Selects the block on both sides of a hyperslab transfer; false when a
// selection fails.
bool selectBlock(hid_t dataset, const hsize_t* start, const hsize_t* count, const hsize_t* stride,
                 hsize_t components, Dataspace& fileSpace, Dataspace& memorySpace)
{
    fileSpace.reset(H5Dget_space(dataset));
    if (!fileSpace)
        return false;
    const int rank = H5Sget_simple_extent_ndims(fileSpace.get());
    // A scalar has no dimensions to select along, so it is refused along with a failed query.
    if (rank < 1)
        return false;
    hsize_t block = 0;
    hsize_t values = 0;
    // `block` counts the selected elements and `values` the length of the buffer. With count {2,
    // 3} and 4 components that is 6 elements in a buffer of 24 values.
    if (!checkedProduct(count, rank, block) || !checkedMultiply(block, components, values))
        return false;
    memorySpace.reset(H5Screate_simple(1, &values, nullptr));
    if (!memorySpace)
        return false;
    if (components > 1) {
        // Takes every components-th value, beginning at the buffer pointer: with 4 components and
        // 6 elements these are positions 0, 4, 8 and so on up to 20. The values between them are
        // not part of the transfer.
        const hsize_t first = 0;
        if (H5Sselect_hyperslab(memorySpace.get(), H5S_SELECT_SET, &first, &components, &block, nullptr) < 0)
            return false;
    }
    const std::vector<hsize_t> ones(static_cast<std::size_t>(rank), 1);
    // Making the selection does not check it against the extent, so H5Sselect_valid has to. In a
    // dimension of 10, start 8 with count 3 would reach index 10 and is refused.
    return H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, stride ? stride : ones.data(), count,
                               nullptr) >= 0 &&
           H5Sselect_valid(fileSpace.get()) > 0;
}

} // namespace

// `start`, `count` and, unless null, `stride` need one entry per dimension of the dataset; only
// the caller can ensure that. The buffer must span the product of the counts times `components`,
// even though just one value in each group of `components` is filled.
bool YmfBaseNode::readHyperslab(const std::string& datasetName, void* buffer, hid_t memType, const hsize_t* start,
                                const hsize_t* count, const hsize_t* stride, hsize_t components) const
{
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    Dataspace fileSpace;
    Dataspace memorySpace;
    if (!dataset || !selectBlock(dataset.get(), start, count, stride, components, fileSpace, memorySpace))
        return unlessReadFailed(false);
    return H5Dread(dataset.get(), memType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, buffer) >= 0 ||
           unlessReadFailed(false);
}

// Writes into an existing dataset and neither creates nor resizes one, so writeDataset has to come
// first, possibly with null data. Elements outside the selection keep their values.
bool YmfBaseNode::writeHyperslab(const std::string& datasetName, const void* buffer, hid_t memType,
                                 const hsize_t* start, const hsize_t* count, const hsize_t* stride,
                                 hsize_t components)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    Dataspace fileSpace;
    Dataspace memorySpace;
    if (!dataset || !selectBlock(dataset.get(), start, count, stride, components, fileSpace, memorySpace))
        return false;
    return checkWrite(H5Dwrite(dataset.get(), memType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, buffer),
                      datasetName);
}

} // namespace ymf
