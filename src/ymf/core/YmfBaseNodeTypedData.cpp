// Typed datasets of YmfBaseNode: texts, text lists, tables, booleans,
// halves, timestamps and version triples.

#include "ymf/core/YmfBaseNode.h"

#include "ymf/core/Table.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/detail/Hdf5.h"

#include <Imath/half.h>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/get.hpp>

#include <cmath>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <type_traits>

namespace ymf {

namespace {

using namespace detail;

// The size counts bytes including the terminator, or is H5T_VARIABLE for strings that the library
// allocates. The predefined type is copied first because it cannot be modified itself.
Datatype stringType(std::size_t size, bool utf8)
{
    Datatype type(H5Tcopy(H5T_C_S1));
    H5Tset_size(type.get(), size);
    H5Tset_cset(type.get(), utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
    return type;
}

bool isVariableString(hid_t type)
{
    // The library answers with a negative number on error, which counts as "not variable" here.
    return H5Tis_variable_str(type) > 0;
}

} // namespace

// Accepts any string dataset with exactly one element, whether scalar or an array of length one,
// and with variable or fixed length. The text is emptied first and filled only after a successful
// read, so it is empty whenever the result is false.
bool YmfBaseNode::readTextDataset(const std::string& datasetName, YmfText& text) const
{
    text = YmfText{};
    if (!hasDataset(datasetName))
        return unlessReadFailed(false);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    hsize_t count = 0;
    if (!dataset || !datasetElementCount(dataset.get(), count) || count != 1)
        return unlessReadFailed(false);
    const Datatype stored(H5Dget_type(dataset.get()));
    if (!stored || H5Tget_class(stored.get()) != H5T_STRING)
        return unlessReadFailed(false);
    const bool utf8 = H5Tget_cset(stored.get()) == H5T_CSET_UTF8;
    if (isVariableString(stored.get())) {
        const Datatype type = stringType(H5T_VARIABLE, utf8);
        // For variable strings the library allocates the characters and stores only a pointer
        // here. They are copied into the text and must then be released with the library's own
        // function.
        char* value = nullptr;
        if (H5Dread(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0)
            return unlessReadFailed(false);
        // A string that was never written comes back as a null pointer and counts as empty.
        text.bytes = value ? value : "";
        H5free_memory(value);
    } else {
        const std::size_t size = H5Tget_size(stored.get());
        // The size is whatever the file declares, so storageCovers is asked before a buffer of
        // that size is allocated. Size 0 cannot hold even a terminator and is refused.
        if (size == 0 || !storageCovers(dataset.get(), size))
            return unlessReadFailed(false);
        // Read with the stored padding, so that a field without terminator
        // keeps its last byte.
        const Datatype type(H5Tcopy(stored.get()));
        std::string buffer;
        try {
            // A declared size too large for memory becomes an ordinary failed read instead of an
            // exception that leaves the method.
            buffer.assign(size, '\0');
        } catch (const std::bad_alloc&) {
            return unlessReadFailed(false);
        }
        if (H5Dread(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) < 0)
            return unlessReadFailed(false);
        // Cuts the field at its first NUL: an 8-byte field holding "abc" and five zeros becomes
        // length 3. A field filled to its last byte keeps all of it, since the string has its own
        // terminator behind the buffer. Padding with spaces is not removed.
        buffer.resize(std::strlen(buffer.c_str()));
        text.bytes = std::move(buffer);
    }
    text.utf8 = utf8;
    return true;
}

// The length is part of the stored type, so a text of another length cannot go into the old
// dataset. The dataset is therefore removed and created anew on each write, which also drops its
// attributes such as tags and flags.
bool YmfBaseNode::writeTextDataset(const std::string& datasetName, const YmfText& text)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    removeDataset(datasetName);
    ErrorStackSilencer silence;
    // One extra byte for the terminator: "abc" gets a 4-byte type. It also gives the empty text a
    // size of 1, as HDF5 does not accept a string type of size 0.
    const Datatype type = stringType(text.bytes.size() + 1, text.utf8);
    const Dataspace space(H5Screate(H5S_SCALAR));
    PropertyList compact(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_layout(compact.get(), H5D_COMPACT);
    Dataset dataset(H5Dcreate2(groupId, datasetName.c_str(), type.get(), space.get(), H5P_DEFAULT, compact.get(),
                               H5P_DEFAULT));
    if (!dataset) {
        // Compact data must fit the object header (64 KiB); a longer text
        // goes into contiguous storage rather than being lost.
        dataset.reset(H5Dcreate2(groupId, datasetName.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                 H5P_DEFAULT));
    }
    if (!dataset)
        return false;
    // c_str() provides exactly the size() + 1 bytes that the type describes, including the
    // terminator.
    return checkWrite(H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.bytes.c_str()),
                      datasetName);
}

// A variable-length dataset gives one entry per element. A fixed-length one is accepted only with
// a single element, as writeTextDataset stores it, and gives a list of one. The list has no
// entries whenever the result is false.
bool YmfBaseNode::readTextListDataset(const std::string& datasetName, YmfTextList& list) const
{
    list = YmfTextList{};
    if (!hasDataset(datasetName))
        return unlessReadFailed(false);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    if (!dataset)
        return unlessReadFailed(false);
    const Datatype stored(H5Dget_type(dataset.get()));
    hsize_t count = 0;
    if (!stored || H5Tget_class(stored.get()) != H5T_STRING || !datasetElementCount(dataset.get(), count))
        return unlessReadFailed(false);
    // Set before the strings are read, so the encoding may already be filled in when a later step
    // fails.
    list.utf8 = H5Tget_cset(stored.get()) == H5T_CSET_UTF8;
    if (isVariableString(stored.get())) {
        // An array without elements counts as a failed read. The writer does not produce one,
        // since it stores an empty list as no dataset at all.
        if (count == 0)
            return unlessReadFailed(false);
        const Datatype type = stringType(H5T_VARIABLE, list.utf8);
        std::vector<char*> values;
        try {
            // The count comes from the file, so running out of memory here is treated as a failed
            // read. The pointers start as null and are filled in by the library.
            values.assign(static_cast<std::size_t>(count), nullptr);
            list.bytes.reserve(values.size());
        } catch (const std::bad_alloc&) {
            return unlessReadFailed(false);
        }
        if (H5Dread(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
            return unlessReadFailed(false);
        for (const char* value : values)
            list.bytes.emplace_back(value ? value : "");
        const Dataspace space(H5Dget_space(dataset.get()));
        // Frees the strings that the read allocated, using the same memory type the read used. It
        // must come after the loop above has copied them.
        H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, values.data());
        return true;
    }
    if (count != 1)
        return unlessReadFailed(false);
    YmfText text;
    // Opens the dataset a second time by name while this method still holds its own handle, which
    // HDF5 allows. This keeps the handling of padding and missing terminators in one place.
    if (!readTextDataset(datasetName, text))
        return unlessReadFailed(false);
    list.bytes.push_back(std::move(text.bytes));
    return true;
}

// Each text becomes a variable-length element, so entries may differ in length without padding.
bool YmfBaseNode::writeTextListDataset(const std::string& datasetName, const YmfTextList& list)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    removeDataset(datasetName);
    // An empty list is stored as the absence of the dataset. The old one is already removed at
    // this point, so the write is complete and succeeds. Reading it back gives false together with
    // an empty list.
    if (list.bytes.empty())
        return true;
    ErrorStackSilencer silence;
    const Datatype type = stringType(H5T_VARIABLE, list.utf8);
    const hsize_t count = list.bytes.size();
    const Dataspace space(H5Screate_simple(1, &count, nullptr));
    const Dataset dataset(
        H5Dcreate2(groupId, datasetName.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!dataset)
        return false;
    // The library wants an array of pointers. They point into the caller's strings, which stay
    // unchanged until the write below has finished.
    std::vector<const char*> values;
    values.reserve(list.bytes.size());
    for (const std::string& each : list.bytes)
        values.push_back(each.c_str());
    return checkWrite(H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
                      datasetName);
}

// The value is assigned only on success, so a caller can fill in a default before the call and
// keep it when the dataset is missing or unreadable.
bool YmfBaseNode::readStringIfPresent(const std::string& datasetName, std::string& value) const
{
    YmfText text;
    if (!readTextDataset(datasetName, text))
        return false;
    value = text.toNarrow();
    return true;
}

bool YmfBaseNode::readWideString(const std::string& datasetName, std::wstring& value) const
{
    YmfText text;
    if (!readTextDataset(datasetName, text))
        return false;
    value = text.toWide();
    return true;
}

// The default stands in for every failed read, not just for a missing dataset: a number or a list
// of several texts under this name gives it too.
std::string YmfBaseNode::readStringOr(const std::string& datasetName, const std::string& defaultValue) const
{
    YmfText text;
    return readTextDataset(datasetName, text) ? text.toNarrow() : defaultValue;
}

std::wstring YmfBaseNode::readWideStringOr(const std::string& datasetName, const std::wstring& defaultValue) const
{
    YmfText text;
    return readTextDataset(datasetName, text) ? text.toWide() : defaultValue;
}

// The bytes are stored as they are and marked as not UTF-8. No conversion takes place.
bool YmfBaseNode::writeNarrowString(const std::string& datasetName, const std::string& value)
{
    return writeTextDataset(datasetName, YmfText{value, false});
}

// fromWide decides the encoding from the characters, so the same method can store one text as
// UTF-8 and another as single bytes.
bool YmfBaseNode::writeString(const std::string& datasetName, const std::wstring& value)
{
    return writeTextDataset(datasetName, YmfText::fromWide(value));
}

// Unlike readStringIfPresent, this replaces the caller's values even when the read fails, and
// leaves them empty then.
bool YmfBaseNode::readStringList(const std::string& datasetName, std::vector<std::string>& values) const
{
    YmfTextList list;
    const bool read = readTextListDataset(datasetName, list);
    values = std::move(list.bytes);
    return read;
}

// The conversion runs whether or not the read succeeded, so the result must be judged by the
// return value and not by the list alone.
bool YmfBaseNode::readWideStringList(const std::string& datasetName, std::vector<std::wstring>& values) const
{
    YmfTextList list;
    const bool read = readTextListDataset(datasetName, list);
    list.toWide(values);
    return read;
}

bool YmfBaseNode::writeStringList(const std::string& datasetName, const std::vector<std::string>& values)
{
    return writeTextListDataset(datasetName, YmfTextList{values, false});
}

bool YmfBaseNode::writeWideStringList(const std::string& datasetName, const std::vector<std::wstring>& values)
{
    return writeTextListDataset(datasetName, YmfTextList::fromWide(values));
}

namespace {

// The HDF5 member type of a numeric column element.
template <class T>
hid_t memberTypeOf()
{
    // The branch is chosen at compile time. The last one takes every type not named before it, so
    // a new column type needs its own branch or it would be stored as an unsigned 64-bit integer.
    if constexpr (std::is_same_v<T, float>)
        return H5T_NATIVE_FLOAT;
    else if constexpr (std::is_same_v<T, double>)
        return H5T_NATIVE_DOUBLE;
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return H5T_NATIVE_SCHAR;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return H5T_NATIVE_SHORT;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return H5T_NATIVE_INT;
    else if constexpr (std::is_same_v<T, Long32>)
        return H5T_NATIVE_INT32;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return H5T_NATIVE_LLONG;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return H5T_NATIVE_UCHAR;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return H5T_NATIVE_USHORT;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return H5T_NATIVE_UINT;
    else if constexpr (std::is_same_v<T, ULong32>)
        return H5T_NATIVE_UINT32;
    else
        return H5T_NATIVE_ULLONG;
}

// The width of one field of the column in a record.
struct FieldWidth
{
    template <class T>
    std::size_t operator()(const std::vector<T>&) const
    {
        return sizeof(T);
    }
    // The longest value decides the width for all rows, plus one byte for the terminator: "a" and
    // "abc" give 4. A column of empty strings still gets width 1, so its field does not vanish
    // from the record.
    std::size_t operator()(const std::vector<std::string>& values) const
    {
        std::size_t longest = 0;
        for (const std::string& value : values)
            longest = std::max(longest, value.size());
        return values.empty() ? 0 : longest + 1;
    }
};

// Copies the column into its field of every record.
struct FillField
{
    // Start of the whole record buffer, which belongs to the caller. The field of a row starts at
    // row * recordSize + offset: with records of 12 bytes and offset 4, row 2 is written at byte
    // 28.
    char* records;
    std::size_t recordSize;
    std::size_t offset;
    std::size_t width;

    template <class T>
    void operator()(const std::vector<T>& values) const
    {
        for (std::size_t row = 0; row < values.size(); ++row)
            std::memcpy(records + row * recordSize + offset, &values[row], sizeof(T));
    }
    // Only the characters are copied, without a terminator. FieldWidth made the field one byte
    // wider than the longest value, so at least one zero byte follows each of them.
    void operator()(const std::vector<std::string>& values) const
    {
        // The buffer starts zeroed, so every field is NUL-padded.
        for (std::size_t row = 0; row < values.size(); ++row)
            std::memcpy(records + row * recordSize + offset, values[row].data(), values[row].size());
    }
};

// Builds the HDF5 type for one column. The width matters only for text columns, since a number's
// type already fixes its size.
struct MemberType
{
    std::size_t width;

    template <class T>
    Datatype operator()(const std::vector<T>&) const
    {
        // The predefined types belong to the library and must not be closed, so the owning handle
        // gets a copy.
        return Datatype(H5Tcopy(memberTypeOf<T>()));
    }
    Datatype operator()(const std::vector<std::string>&) const { return stringType(width, false); }
};

// Fields are packed without padding, so a number may start at any byte: a double after an 8-bit
// integer starts at offset 1. Copying the bytes avoids reading through a misaligned pointer.
template <class T>
TableColumn readNumbers(const char* records, std::size_t rows, std::size_t recordSize, std::size_t offset)
{
    std::vector<T> values(rows);
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(&values[row], records + row * recordSize + offset, sizeof(T));
    return TableColumn(std::move(values));
}

// The column of a member read into packed records, or nothing for a member
// type that no column kind holds. The order of the tests decides between
// equal native types; 32-bit "long" columns are written, never read.
std::optional<TableColumn> readColumn(hid_t memberType, const char* records, std::size_t rows,
                                      std::size_t recordSize, std::size_t offset)
{
    // H5Tequal compares the properties of the types and not their ids, so an 8-byte signed long
    // also matches the long long test. A negative result signals an error and counts as no match.
    const auto is = [&](hid_t native) { return H5Tequal(memberType, native) > 0; };
    if (is(H5T_NATIVE_FLOAT))
        return readNumbers<float>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_DOUBLE))
        return readNumbers<double>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_SCHAR))
        return readNumbers<std::int8_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_SHORT))
        return readNumbers<std::int16_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_INT))
        return readNumbers<std::int32_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_LLONG))
        return readNumbers<std::int64_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_UCHAR))
        return readNumbers<std::uint8_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_USHORT))
        return readNumbers<std::uint16_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_UINT))
        return readNumbers<std::uint32_t>(records, rows, recordSize, offset);
    if (is(H5T_NATIVE_ULLONG))
        return readNumbers<std::uint64_t>(records, rows, recordSize, offset);
    // Text fields are cut out of the records by their width. Variable strings are excluded because
    // their records would hold pointers and not characters.
    if (H5Tget_class(memberType) == H5T_STRING && !isVariableString(memberType))
        return TableColumn(splitFixedWidthStrings(records, offset, recordSize, rows));
    return std::nullopt;
}

} // namespace

// Stores the columns as an array of records with one compound member per column. It runs in three
// phases: check the table and lay out the record, fill a buffer with all records, then replace the
// dataset. It returns false for a table without columns or rows and for columns of unequal length.
bool YmfBaseNode::writeTable(const std::string& datasetName, const Table& table)
{
    if (isReadOnly()) {
        logReadOnly();
        return false;
    }
    // Everything is checked and built before the old dataset goes, so a
    // table that cannot be written leaves the stored one in place.
    if (table.empty())
        return false;
    // The first column sets the row count, and each column is compared with it below.
    const std::size_t rows = table.begin()->second.size();
    if (rows == 0)
        return false;
    struct Field
    {
        // Name and column are borrowed from the table, which is const here and outlives the list
        // of fields.
        const std::string* name;
        const TableColumn* column;
        std::size_t offset;
        std::size_t width;
    };
    std::vector<Field> fields;
    hsize_t recordSize = 0;
    for (const auto& [columnName, column] : table) {
        if (column.size() != rows)
            return false;
        const std::size_t width = boost::apply_visitor(FieldWidth{}, column);
        // A field starts where the fields before it end, so the sum so far is its offset. Widths
        // of 4, 8 and 4 give offsets 0, 4 and 12 and a record of 16 bytes.
        fields.push_back(Field{&columnName, &column, static_cast<std::size_t>(recordSize), width});
        // Unsigned addition wraps around, so a sum smaller than before means that the record size
        // has overflowed.
        if (recordSize + width < recordSize)
            return false;
        recordSize += width;
    }
    hsize_t bytes = 0;
    // Both limits matter: the product may overflow 64 bits, and where size_t is narrower it may
    // fit hsize_t and still not be a possible buffer size.
    if (!checkedMultiply(recordSize, rows, bytes) || bytes > std::numeric_limits<std::size_t>::max())
        return false;

    ErrorStackSilencer silence;
    const Datatype compound(H5Tcreate(H5T_COMPOUND, recordSize));
    if (!compound)
        return false;
    for (const Field& field : fields) {
        const Datatype member = boost::apply_visitor(MemberType{field.width}, *field.column);
        if (!member || H5Tinsert(compound.get(), field.name->c_str(), field.offset, member.get()) < 0)
            return false;
    }
    // The zeros are part of the result, because FillField writes only the characters of a text and
    // leaves the rest of the field as it is.
    std::vector<char> records(static_cast<std::size_t>(bytes), '\0');
    for (const Field& field : fields)
        boost::apply_visitor(FillField{records.data(), static_cast<std::size_t>(recordSize), field.offset, field.width},
                             *field.column);

    // The stored table is gone from here on, so checks that are meant to protect it belong above
    // this line.
    removeDataset(datasetName);
    PropertyList creation;
    // The integer division puts the limit at 30 KiB: 30719 bytes give 29 and stay compact, 30720
    // bytes give 30 and use the file's settings. Without a file there are no such settings, and
    // the compact branch is taken.
    if (bytes / 1024 >= 30 && file) {
        // Works on a copy, since the chunk length set below belongs to this table and must not
        // reach the list that the file hands out for other datasets.
        creation.reset(H5Pcopy(file->getDatasetCreationList()));
        if (file->getCompressionLevel() != 0) {
            // HDF5 applies filters such as compression to chunks only, so a compressed table needs
            // a chunk length. One chunk holds all rows.
            const hsize_t chunk = rows;
            H5Pset_chunk(creation.get(), 1, &chunk);
        }
    } else {
        creation.reset(H5Pcreate(H5P_DATASET_CREATE));
        H5Pset_layout(creation.get(), H5D_COMPACT);
    }
    const hsize_t count = rows;
    const Dataspace space(H5Screate_simple(1, &count, nullptr));
    const Dataset dataset(H5Dcreate2(groupId, datasetName.c_str(), compound.get(), space.get(), H5P_DEFAULT,
                                     creation.get(), H5P_DEFAULT));
    if (!dataset)
        return false;
    // The same type describes the memory and the file, so the records are written without
    // conversion.
    return checkWrite(H5Dwrite(dataset.get(), compound.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, records.data()),
                      datasetName);
}

// Reads the members named in the selection, or all of them when it is empty. Selected names that
// the dataset lacks are ignored, but the read fails if no member is left. A false result can still
// leave columns in the table: with members a, b and c where b has an unsupported type, the table
// holds a alone.
bool YmfBaseNode::readTable(const std::string& datasetName, Table& table, const std::set<std::string>& selection) const
{
    table.clear();
    if (!hasDataset(datasetName))
        return unlessReadFailed(false);
    ErrorStackSilencer silence;
    const Dataset dataset(H5Dopen2(groupId, datasetName.c_str(), H5P_DEFAULT));
    const Datatype stored(dataset ? H5Dget_type(dataset.get()) : -1);
    if (!stored || H5Tget_class(stored.get()) != H5T_COMPOUND)
        return unlessReadFailed(false);

    // The records are read packed, in the machine's own number formats,
    // whatever padding and byte order the stored records have.
    struct Member
    {
        // Name, memory type and packed position of one member. The type stays empty for a member
        // that cannot become a column, and the entry is kept so that the final loop knows where to
        // stop.
        std::string name;
        Datatype type;
        std::size_t offset;
    };
    std::vector<Member> members;
    std::size_t recordSize = 0;
    // A negative count on error skips the loop, and the check for an empty member list then
    // reports the failure.
    const int memberCount = H5Tget_nmembers(stored.get());
    for (int i = 0; i < memberCount; ++i) {
        char* rawName = H5Tget_member_name(stored.get(), static_cast<unsigned>(i));
        if (!rawName)
            return unlessReadFailed(false);
        std::string memberName(rawName);
        // The library allocated the name, so it is released with the library's function as soon as
        // it is copied.
        H5free_memory(rawName);
        // Skipped before its type is looked at, so an unsupported member does no harm as long as
        // it is not selected.
        if (!selection.empty() && selection.count(memberName) == 0)
            continue;
        const Datatype storedMember(H5Tget_member_type(stored.get(), static_cast<unsigned>(i)));
        if (!storedMember)
            return unlessReadFailed(false);
        // Only numbers and fixed-length strings make columns; any other
        // member is not read at all (variable-length data would be
        // allocated by the library) and ends the table where it stands.
        const H5T_class_t kind = H5Tget_class(storedMember.get());
        Datatype memory;
        if (kind == H5T_INTEGER || kind == H5T_FLOAT)
            memory.reset(H5Tget_native_type(storedMember.get(), H5T_DIR_ASCEND));
        else if (kind == H5T_STRING && !isVariableString(storedMember.get()))
            memory.reset(H5Tcopy(storedMember.get()));
        // A member without a type adds nothing to the record, so the offsets of the members after
        // it stay packed.
        const std::size_t size = memory ? H5Tget_size(memory.get()) : 0;
        members.push_back(Member{std::move(memberName), std::move(memory), recordSize});
        recordSize += size;
    }
    // A record size of 0 means that no chosen member has a usable type, and HDF5 cannot create a
    // compound of that size.
    if (members.empty() || recordSize == 0)
        return unlessReadFailed(false);
    const Datatype packed(H5Tcreate(H5T_COMPOUND, recordSize));
    for (const Member& member : members) {
        // HDF5 matches compound members by name when it reads, which is why a record with fewer
        // members at other offsets can be filled from the stored one.
        if (member.type && H5Tinsert(packed.get(), member.name.c_str(), member.offset, member.type.get()) < 0)
            return unlessReadFailed(false);
    }

    // Every element is a record, whatever the rank.
    hsize_t rows = 0;
    hsize_t bytes = 0;
    hsize_t storedBytes = 0;
    // Two sizes are checked, because the packed records may be smaller than the stored ones.
    // Taking one 4-byte member from 1000 records of 16 bytes needs 4000 bytes in memory, but the
    // dataset must cover 16000.
    if (!datasetElementCount(dataset.get(), rows) || !checkedMultiply(rows, recordSize, bytes) ||
        bytes > std::numeric_limits<std::size_t>::max() ||
        !checkedMultiply(rows, H5Tget_size(stored.get()), storedBytes) || !storageCovers(dataset.get(), storedBytes))
        return unlessReadFailed(false);
    std::vector<char> records;
    try {
        // The size depends on the row count in the file, so a failed allocation is reported as a
        // failed read.
        records.assign(static_cast<std::size_t>(bytes), '\0');
    } catch (const std::bad_alloc&) {
        return unlessReadFailed(false);
    }
    if (H5Dread(dataset.get(), packed.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, records.data()) < 0)
        return unlessReadFailed(false);
    // Columns are added in the order of the members, and the first one without a type or a
    // matching column kind ends the read with those before it already in the table.
    for (const Member& member : members) {
        if (!member.type)
            return unlessReadFailed(false);
        auto column = readColumn(member.type.get(), records.data(), static_cast<std::size_t>(rows), recordSize,
                                 member.offset);
        if (!column)
            return unlessReadFailed(false);
        table[member.name] = std::move(*column);
    }
    return true;
}

bool YmfBaseNode::writeBooleanDataset(const std::string& datasetName, const std::uint8_t* values, int rank,
                                      const hsize_t* dims)
{
    const bool written = writeDataset(datasetName, values, H5T_NATIVE_UINT8, 1, rank, dims);
    // The tag comes first in the condition so that it is set whatever the write returned. With the
    // operands swapped, a failed write would skip it. The result is true only if both succeeded.
    return setDatatypeTag(datasetName, DatatypeTag(DatatypeTag::boolean)) && written;
}

// The values are the raw 16-bit patterns of the halves, stored as unsigned integers. Only the tag
// tells them apart from ordinary 16-bit numbers, and the read methods below depend on it.
bool YmfBaseNode::writeHalfDataset(const std::string& datasetName, const std::uint16_t* values, int rank,
                                   const hsize_t* dims)
{
    const bool written = writeDataset(datasetName, values, H5T_NATIVE_UINT16, 2, rank, dims);
    return setDatatypeTag(datasetName, DatatypeTag(DatatypeTag::half)) && written;
}

namespace {

float halfToFloat(std::uint16_t word)
{
    // The table has an entry for each of the 65536 bit patterns, so any word is a valid index. The
    // word 0x3C00 gives 1.0.
    return imath_half_to_float_table[word].f;
}

// Truncation toward zero, saturating where a half holds more than an int
// (infinities) and 0 for NaN, which have no integer value.
std::int32_t truncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // The bound is 2 to the power 31, because the largest int has no exact float. The comparisons
    // must come before the cast, which is undefined for values out of range. Finite halves end at
    // 65504, so only infinities get here from a half dataset.
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

// Halves are stored as integers, so a plain read as float would turn the word 0x3C00 into 15360
// instead of 1.0. Tagged datasets are therefore read as words and converted here, and all others
// are converted by the library.
bool YmfBaseNode::readFloatData(const std::string& datasetName, float* values, hsize_t count) const
{
    if (readDatatypeTag(datasetName) == DatatypeTag::half) {
        // Compared before the buffer is allocated, so a wrong count costs no memory. The count
        // must match the stored one exactly.
        if (datasetSize(datasetName) != count)
            return false;
        std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
        if (!readDataset(datasetName, words.data(), count, H5T_NATIVE_UINT16))
            return false;
        for (std::size_t i = 0; i < words.size(); ++i)
            values[i] = halfToFloat(words[i]);
        return true;
    }
    return readDataset(datasetName, values, count, H5T_NATIVE_FLOAT);
}

// Follows the same two paths as readFloatData. For halves the fraction is cut off, so the word
// 0xC100, which is -2.5, gives -2.
bool YmfBaseNode::readIntData(const std::string& datasetName, std::int32_t* values, hsize_t count) const
{
    if (readDatatypeTag(datasetName) == DatatypeTag::half) {
        if (datasetSize(datasetName) != count)
            return false;
        std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
        if (!readDataset(datasetName, words.data(), count, H5T_NATIVE_UINT16))
            return false;
        for (std::size_t i = 0; i < words.size(); ++i)
            values[i] = truncateToInt(halfToFloat(words[i]));
        return true;
    }
    return readDataset(datasetName, values, count, H5T_NATIVE_INT32);
}

// The reverse case: a tagged dataset already holds half words and is read bit for bit, while other
// numbers go through float and are rounded to half.
bool YmfBaseNode::readHalfData(const std::string& datasetName, std::uint16_t* values, hsize_t count) const
{
    if (readDatatypeTag(datasetName) == DatatypeTag::half)
        return readDataset(datasetName, values, count, H5T_NATIVE_UINT16);
    if (datasetSize(datasetName) != count)
        return false;
    // The values need a buffer of their own, because a float takes twice the room of the caller's
    // 16-bit elements.
    std::vector<float> floats(static_cast<std::size_t>(count), 0.0f);
    if (!readDataset(datasetName, floats.data(), count, H5T_NATIVE_FLOAT))
        return false;
    // Round to nearest, ties to even; overflow gives infinity, underflow a
    // signed zero or a subnormal.
    for (std::size_t i = 0; i < floats.size(); ++i)
        values[i] = imath_float_to_half(floats[i]);
    return true;
}

// Stores the time as a UTC text with whole seconds and tags it, so that it can be told from an
// ordinary string. The ticks are units of 100 nanoseconds counted from the start of 1970.
bool YmfBaseNode::writeTimestamp(const std::string& datasetName, std::int64_t ticks)
{
    // The division drops the fraction toward zero: 15000000 ticks become second 1, stored as
    // 1970-01-01T00:00:01Z.
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
    std::tm utc{};
    // Fails before anything is written, so a dataset already stored under this name stays.
    if (!gmtime_r(&seconds, &utc))
        return false;
    std::ostringstream text;
    // Keeps the output independent of the global locale, which could otherwise change how the
    // numbers are formatted.
    text.imbue(std::locale::classic());
    text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    const bool written = writeTextDataset(datasetName, YmfText{text.str(), false});
    // The text was written to a new dataset without attributes, so the tag has to be set after it
    // and again on each write.
    return setDatatypeTag(datasetName, DatatypeTag(DatatypeTag::timestamp)) && written;
}

bool YmfBaseNode::writeInt3(const std::string& datasetName, std::int32_t a, std::int32_t b, std::int32_t c)
{
    const std::int32_t values[3] = {a, b, c};
    const hsize_t dims = 3;
    const bool written = writeDataset(datasetName, values, H5T_NATIVE_INT32, sizeof(std::int32_t), 1, &dims);
    // Rewriting three integers over three integers keeps the dataset and its attributes. An old
    // tag would then survive and change how the values are understood, so it is removed.
    clearDatatypeTags(datasetName);
    return written;
}

// Gives no version both when the dataset is missing and when it cannot be read as exactly three
// numbers. Callers cannot tell the two cases apart from the result.
std::optional<YmfVersion> YmfBaseNode::readOptionalVersion(const std::string& datasetName) const
{
    if (!hasDataset(datasetName))
        return std::nullopt;
    std::int32_t values[3] = {0, 0, 0};
    // Reading through readIntData also accepts three numbers stored in another numeric type, which
    // are converted to 32-bit integers.
    if (!readIntData(datasetName, values, 3))
        return std::nullopt;
    return YmfVersion{values[0], values[1], values[2]};
}

} // namespace ymf
