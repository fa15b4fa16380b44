/*
 * Pins the byte layout that write() gives to strings, identifiers, times, enumerations, pointers,
 * containers and versioned objects, and checks that read() restores them. The tests turn values
 * into bytes with archived(), compare these with hand-written hex() strings, and feed them or
 * hand-made bytes to a ByteReader. Counts take eight bytes, low byte first; a versioned object has
 * a four-byte version in front and a four-byte payload size behind. The last two tests feed
 * invalid input and expect an exact exception type and text.
 */
#include "vk/serialization/Values.h"

#include "vk/serialization/BoostPath.h"
#include "vk/serialization/PosixTime.h"
#include "vk/serialization/Uuid.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include <functional>
#include <limits>

namespace archive_test {
namespace {

using namespace vk::serialization;
namespace pt = boost::posix_time;

// The underlying type sets the encoded width: with one byte here, Small::three takes five bytes, a
// four-byte marker and 03.
enum class Small : std::uint8_t { zero, one, two, three };
// The negative value shows that the sign survives. The four bytes of 0x12345678 all differ, so a
// wrong byte order cannot pass for 78 56 34 12.
enum class Wide : std::int32_t { negative = -7, large = 0x12345678 };

// A class with its own serialization at version 2, whose version 1 lacks
// the second member.
struct Settings
{
    // Written ahead of the members and handed back to unarchive() as its version argument.
    static constexpr std::int32_t archiveVersion = 2;
    void archive(Archiver& archiver) const
    {
        write(archiver, name);
        write(archiver, count);
    }
    void unarchive(Unarchiver& unarchiver, std::int32_t version)
    {
        read(unarchiver, name);
        // Members are read in the order archive() wrote them. A version-1 object ends after the
        // name, so reading count there would run into its size trailer.
        if (version >= 2)
            read(unarchiver, count);
    }
    bool operator==(const Settings&) const = default;

    std::string name;
    // What a version-1 object leaves in place; it differs from the counts the tests write (0, 3,
    // 5, 7 and 9), so a kept default can be told from a value that was read.
    std::int32_t count = -1;
};

pt::ptime at(const char* text)
{
    return pt::time_from_string(text);
}

TEST(Values, WorkedExampleLayouts)
{
    // Sixteen different bytes, A0 to AF, so that any swap inside the identifier shows.
    boost::uuids::uuid identifier;
    for (std::uint8_t i = 0; i < 16; ++i)
        identifier.data[i] = static_cast<std::uint8_t>(0xA0 + i);

    EXPECT_EQ(archived(std::string("abc")), hex("03 00 00 00 00 00 00 00 61 62 63"));
    // Two bytes per unit whatever the size of wchar_t: the count 2 stands before four bytes.
    EXPECT_EQ(archived(std::wstring(L"ab")), hex("02 00 00 00 00 00 00 00 61 00 62 00"));
    EXPECT_EQ(archived(identifier),
              hex("00 00 00 00 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF 10 00 00 00"));
    EXPECT_EQ(archived(std::shared_ptr<Shape>()), hex("01"));
    EXPECT_EQ(archived(Small::three), hex("00 00 00 00 03"));
    EXPECT_EQ(archived(Wide::large), hex("00 00 00 00 78 56 34 12"));
    EXPECT_EQ(archived(std::string()), hex("00 00 00 00 00 00 00 00"));
    EXPECT_EQ(archived(std::wstring()), hex("00 00 00 00 00 00 00 00"));
}

TEST(Values, WideStringsTravelAsUtf16Units)
{
    // One 32-bit wchar_t becomes a surrogate pair, so the count is 2. 0x1F600 - 0x10000 = 0xF600;
    // its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    const std::wstring emoji(1, wchar_t(0x1F600));
    EXPECT_EQ(archived(emoji), hex("02 00 00 00 00 00 00 00 3D D8 00 DE"));
    // A path is a wide string inside a versioned frame: the trailer 0A is eight count bytes plus
    // one two-byte unit.
    EXPECT_EQ(archived(std::filesystem::path(u8"\u00e9")),
              hex("00 00 00 00  01 00 00 00 00 00 00 00 E9 00  0A 00 00 00"));
}

TEST(Values, TimesUseThe1400EpochInMilliseconds)
{
    struct Case
    {
        pt::ptime time;
        std::int64_t milliseconds;
        // Kept apart from time because the trip can lose information: 0 stands for two values, and
        // parts of a millisecond vanish.
        pt::ptime readBack;
        const char* why;
    };
    const pt::ptime notATime(pt::not_a_date_time);
    // The third case lies 1000.9 ms after the epoch and is stored as 1000; one day is 24 * 3600 *
    // 1000 = 86400000.
    const Case cases[] = {
        {notATime, 0, notATime, "not-a-date-time is 0"},
        {at("1400-01-01 00:00:00"), 0, notATime, "the epoch itself reads back as not-a-date-time"},
        {at("1400-01-01 00:00:01.0009"), 1000, at("1400-01-01 00:00:01"), "fractions of a millisecond are dropped"},
        {at("1400-01-02 00:00:00"), 86400000, at("1400-01-02 00:00:00"), "one day"},
        {at("2023-05-17 12:34:56.789"), (at("2023-05-17 12:34:56.789") - at("1400-01-01 00:00:00")).total_milliseconds(),
         at("2023-05-17 12:34:56.789"), "a present-day time"},
    };
    for (const auto& c : cases) {
        // Version 0, the 64-bit count of milliseconds, and the payload size 8.
        EXPECT_EQ(archived(c.time), concat({hex("00 00 00 00"), le(c.milliseconds), hex("08 00 00 00")})) << c.why;
        ByteReader reader(archived(c.time));
        EXPECT_EQ(read<pt::ptime>(reader.unarchiver), c.readBack) << c.why;
    }
}

TEST(Values, VersionedObjectsCarryTheirPayloadSize)
{
    const Settings settings{"ab", 5};
    // The trailer 0E is 8 count bytes + 2 letters + 4 bytes of integer = 14; the version and the
    // trailer itself are not included.
    EXPECT_EQ(archived(settings), hex("02 00 00 00  02 00 00 00 00 00 00 00 61 62  05 00 00 00  0E 00 00 00"));

    // Objects side by side each carry their own trailer.
    const auto nested = archived(std::pair<Settings, std::chrono::steady_clock::time_point>(
        Settings{"", 0}, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(42))));
    // The pair adds no bytes of its own. The first trailer is 8 + 0 + 4 = 12; the second covers
    // the eight bytes of the 42 ns time point.
    EXPECT_EQ(nested, hex("02 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00  0C 00 00 00 "
                          "00 00 00 00  2A 00 00 00 00 00 00 00  08 00 00 00"));

    // A reader of version 2 takes a version-1 object and keeps the default.
    ByteReader old(hex("01 00 00 00  01 00 00 00 00 00 00 00 78  09 00 00 00"));
    EXPECT_EQ(read<Settings>(old.unarchiver), (Settings{"x", -1}));
}

// Writes the value, reads it into a default-made T and compares, so T needs a default constructor
// and operator==.
template <class T>
void expectRoundTrip(const T& value, const char* why)
{
    const Bytes bytes = archived(value);
    ByteReader reader(bytes);
    // Must come before the read: the limit equals the archive's size, so reading even one byte too
    // many throws.
    reader.limited();
    T copy{};
    read(reader.unarchiver, copy);
    EXPECT_TRUE(copy == value) << why;
    // Every byte was read, counted and taken off the limit.
    EXPECT_EQ(reader.consumed(), bytes.size()) << why;
    EXPECT_EQ(reader.unarchiver.byteCount(), bytes.size()) << why;
    EXPECT_EQ(reader.unarchiver.limit(), 0) << why;
}

TEST(Values, RoundTripsEveryValueKind)
{
    boost::uuids::uuid identifier{};
    identifier.data[3] = 0x42;
    expectRoundTrip(std::int8_t(-128), "int8");
    expectRoundTrip(std::uint16_t(0xFFFF), "uint16");
    expectRoundTrip(std::numeric_limits<std::int32_t>::min(), "int32");
    expectRoundTrip(std::numeric_limits<std::uint64_t>::max(), "uint64");
    expectRoundTrip(std::numeric_limits<std::int64_t>::min(), "int64");
    expectRoundTrip(-1.5f, "float");
    expectRoundTrip(6.02214076e23, "double");
    expectRoundTrip(true, "bool");
    // The literal is split because the e would otherwise join the escape \x9F as a further hex
    // digit. The length 9 is given because a plain C string would end at the zero.
    expectRoundTrip(std::string("gr\xC3\xBC\xC3\x9F" "e\0x", 9), "narrow string with an embedded zero");
    expectRoundTrip(std::wstring(L"\u00fcber ") + wchar_t(0x1F600), "wide string beyond the BMP");
    expectRoundTrip(std::filesystem::path(u8"/data/\u00e9t\u00e9/\U0001F600"), "path");
    expectRoundTrip(boost::filesystem::path("/tmp/b\xC3\xA4r"), "boost path");
    expectRoundTrip(identifier, "uuid");
    // Has whole milliseconds, so nothing is cut off and the copy can be equal.
    expectRoundTrip(at("2023-05-17 12:34:56.789"), "ptime");
    expectRoundTrip(std::chrono::steady_clock::now(), "steady clock");
    expectRoundTrip(Small::two, "one-byte enumeration");
    expectRoundTrip(Wide::negative, "int enumeration");
    expectRoundTrip(std::pair<std::int32_t, std::string>(7, "seven"), "pair");
    expectRoundTrip(std::tuple<bool, double, std::wstring>(true, 0.5, L"x"), "tuple");
    expectRoundTrip(std::variant<std::wstring, std::int32_t, float, bool>(2.5f), "variant");
    expectRoundTrip(std::vector<std::uint16_t>{1, 2, 65535}, "vector of integers");
    // Its elements are packed bits without a bool to refer to, so they cannot be read in place
    // like those of other vectors.
    expectRoundTrip(std::vector<bool>{true, false, true}, "vector of bools");
    expectRoundTrip(std::vector<std::string>{"", "a", "bc"}, "vector of strings");
    expectRoundTrip(std::list<std::wstring>{L"x", L"yz"}, "list");
    expectRoundTrip(std::map<std::string, std::vector<float>>{{"a", {1.f}}, {"b", {}}}, "map");
    expectRoundTrip(std::vector<Settings>{{"s", 3}}, "vector of objects");
    expectRoundTrip(std::variant<std::int32_t, std::map<std::wstring, bool>>(std::map<std::wstring, bool>{{L"k", true}}),
                    "nested containers");
}

TEST(Values, PointersToNonPolymorphicTypesCarryTheValueAlone)
{
    using Details = std::tuple<std::int32_t, std::string>;
    const auto details = std::make_shared<Details>(3, "x");
    // Flag 00 announces a value. The tuple follows bare, without version or trailer: the integer
    // 3, then a string of one letter.
    EXPECT_EQ(archived(details), hex("00  03 00 00 00  01 00 00 00 00 00 00 00 78"));
    EXPECT_EQ(archived(std::shared_ptr<Details>()), hex("01"));

    ByteReader reader(archived(details));
    // Reading makes a new object, so the pointed-to values are compared, not the pointers.
    EXPECT_EQ(*read<std::shared_ptr<Details>>(reader.unarchiver), *details);
    ByteReader unique(archived(std::make_unique<Settings>(Settings{"u", 9})));
    EXPECT_EQ(*read<std::unique_ptr<Settings>>(unique.unarchiver), (Settings{"u", 9}));
}

TEST(Values, EnumerationWithNonzeroMarkerReadsAsZero)
{
    // Marker 1: the value is 0 and the next byte belongs to the next value.
    ByteReader reader(hex("01 00 00 00  03"));
    EXPECT_EQ(read<Small>(reader.unarchiver), Small::zero);
    // Getting 3 here proves that the enumeration took the four marker bytes and nothing more.
    EXPECT_EQ(read<std::uint8_t>(reader.unarchiver), 3);
}

TEST(Values, MapKeepsTheFirstOfTwoEntriesWithTheSameKey)
{
    // Two entries, 1 -> 10 and 1 -> 11. The second has to be read past but must not overwrite the
    // first.
    ByteReader reader(hex("02 00 00 00 00 00 00 00  01 00 00 00 0A 00 00 00  01 00 00 00 0B 00 00 00"));
    const auto map = read<std::map<std::int32_t, std::int32_t>>(reader.unarchiver);
    EXPECT_EQ(map, (std::map<std::int32_t, std::int32_t>{{1, 10}}));
}

TEST(Values, ReadingReplacesTheWholeContainer)
{
    std::vector<std::int32_t> values{9, 9, 9};
    ByteReader reader(archived(std::vector<std::int32_t>{1}));
    read(reader.unarchiver, values);
    EXPECT_EQ(values, std::vector<std::int32_t>{1});

    using Strings = std::vector<std::string>;
    // Forty characters exceed the in-place buffer of the common std::string implementations, so
    // the cases mix heap and in-place strings while the vector shrinks, grows or keeps its size.
    const std::string longText(40, 'l');
    const std::vector<std::pair<Strings, Strings>> stringCases = {
        {{"abc", longText, "x"}, {"de"}},
        {{"de"}, {"abc", longText, ""}},
        {{longText, "", "same"}, {"", longText, "same"}},
    };
    for (const auto& [before, written] : stringCases) {
        Strings strings = before;
        ByteReader stringReader(archived(written));
        read(stringReader.unarchiver, strings);
        EXPECT_EQ(strings, written);
    }

    // An older object read over an existing one gets the default of the
    // member its version lacks, not the member that was there.
    std::vector<Settings> settings{{"old", 7}};
    // A count of one, then a version-1 object holding "x". Reading it into the existing {"old", 7}
    // must not let the 7 through.
    ByteReader objectReader(concat({le(std::uint64_t{1}), hex("01 00 00 00  01 00 00 00 00 00 00 00 78  09 00 00 00")}));
    read(objectReader.unarchiver, settings);
    EXPECT_EQ(settings, (std::vector<Settings>{{"x", -1}}));
}

TEST(Values, VariantIndexBeyondTheAlternativesIsRefused)
{
    using Setting = std::variant<std::int32_t, float>;
    // With two alternatives the valid indexes are 0 and 1, so 2 is the smallest one to refuse.
    ByteReader reader(hex("02 00 00 00 00 00 00 00"));
    try {
        read<Setting>(reader.unarchiver);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), "Unexpected data type index 2 for '" + typeName(typeid(Setting)) + "'");
    }
}

// One bad input and the failure it must cause. The error reference stays valid because type_info
// objects live until the program ends.
struct ForgedCase
{
    const char* why;
    Bytes bytes;
    bool limited;
    std::function<void(Unarchiver&)> read;
    const std::type_info& error;
    std::string text;
};

TEST(Values, TruncatedAndForgedInputsFailCleanly)
{
    // 2^40 = 1099511627776 elements. The sizes in the limit errors are this count times the least
    // an element can take: 4 bytes for a uint32, 8 for a string's own count, 1 for a pointer flag.
    // The map's 36 is 3 * (8 + 4). Doubling 2^63 wide units would wrap to 0, so the expected size
    // is the largest 64-bit number instead.
    const auto huge = le(std::uint64_t{1} << 40);
    const ForgedCase cases[] = {
        {"string count beyond the limit", concat({huge, hex("61 62 63")}), true,
         [](Unarchiver& u) { u.readString(); }, typeid(std::underflow_error),
         "Byte stream is limited to 3 bytes; trying to read 1099511627776 bytes."},
        {"string count without a limit", concat({huge, hex("61 62 63")}), false,
         [](Unarchiver& u) { u.readString(); }, typeid(std::runtime_error), "end of data"},
        {"wide string count whose byte size overflows", concat({le(std::uint64_t{1} << 63), hex("61 00")}), true,
         [](Unarchiver& u) { u.readWString(); }, typeid(std::underflow_error),
         "Byte stream is limited to 2 bytes; trying to read 18446744073709551615 bytes."},
        {"wide string count without a limit", concat({huge, hex("61 00")}), false,
         [](Unarchiver& u) { u.readWString(); }, typeid(std::runtime_error), "end of data"},
        {"vector of integers", concat({huge, hex("01 00 00 00")}), true,
         [](Unarchiver& u) { read<std::vector<std::uint32_t>>(u); }, typeid(std::underflow_error),
         "Byte stream is limited to 4 bytes; trying to read 4398046511104 bytes."},
        {"vector of integers without a limit", concat({huge, hex("01 00 00 00")}), false,
         [](Unarchiver& u) { read<std::vector<std::uint32_t>>(u); }, typeid(std::runtime_error), "end of data"},
        {"vector of strings", huge, true, [](Unarchiver& u) { read<std::vector<std::string>>(u); },
         typeid(std::underflow_error), "Byte stream is limited to 0 bytes; trying to read 8796093022208 bytes."},
        {"vector of strings without a limit", concat({huge, hex("00 00 00 00 00 00 00 00")}), false,
         [](Unarchiver& u) { read<std::vector<std::string>>(u); }, typeid(std::runtime_error), "end of data"},
        {"list of pointers", huge, true, [](Unarchiver& u) { read<std::list<std::shared_ptr<Shape>>>(u); },
         typeid(std::underflow_error), "Byte stream is limited to 0 bytes; trying to read 1099511627776 bytes."},
        {"map", le(std::uint64_t{3}), true, [](Unarchiver& u) { read<std::map<std::string, std::int32_t>>(u); },
         typeid(std::underflow_error), "Byte stream is limited to 0 bytes; trying to read 36 bytes."},
        {"nested vector", concat({le(std::uint64_t{1}), huge}), true,
         [](Unarchiver& u) { read<std::vector<std::vector<std::uint8_t>>>(u); }, typeid(std::underflow_error),
         "Byte stream is limited to 0 bytes; trying to read 1099511627776 bytes."},
        {"truncated integer", hex("01 02"), true, [](Unarchiver& u) { u.readInt32(); }, typeid(std::underflow_error),
         "Byte stream is limited to 2 bytes; trying to read 4 bytes."},
        {"truncated uuid", hex("00 00 00 00 01 02 03"), false, [](Unarchiver& u) { read<boost::uuids::uuid>(u); },
         typeid(std::runtime_error), "end of data"},
        {"pointer flag without an index", hex("00"), false, [](Unarchiver& u) { read<std::shared_ptr<Shape>>(u); },
         typeid(std::runtime_error), "end of data"},
        {"time beyond the range of ptime", hex("00 00 00 00 FF FF FF FF FF FF FF 7F 08 00 00 00"), true,
         [](Unarchiver& u) { read<pt::ptime>(u); }, typeid(std::out_of_range),
         "Time stamp out of range: 9223372036854775807 ms since 1400-01-01."},
        {"time before the epoch", hex("00 00 00 00 FF FF FF FF FF FF FF FF 08 00 00 00"), true,
         [](Unarchiver& u) { read<pt::ptime>(u); }, typeid(std::out_of_range),
         "Time stamp out of range: -1 ms since 1400-01-01."},
    };
    for (const auto& c : cases) {
        ByteReader reader(c.bytes);
        // With a limit the count is refused before its data is fetched; without one the error
        // comes from ByteReader running dry.
        if (c.limited)
            reader.limited();
        try {
            c.read(reader.unarchiver);
            // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const std::exception& error) {
            // typeid on the reference gives the thrown type itself. A catch by type would not tell
            // std::underflow_error from its base std::runtime_error.
            EXPECT_EQ(typeid(error), c.error) << c.why << ": " << error.what();
            EXPECT_EQ(error.what(), c.text) << c.why;
        }
    }
}

} // namespace
} // namespace archive_test
