/*
 * Checks convertDocValue with one table of pairs that convert and one of pairs that are refused.
 * Each row works on a copy of its target and compares the outcome through docValuesEqual.
 * Converting rows also check the kind and the captured log; refused rows check the exception text
 * and that the target kept its value. The context passed in is n.v throughout, which is why full
 * warning texts end in "(n.v)".
 */
#include "metadata/YmfDocValueConversion.h"

#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf {
namespace {

using Ints = std::vector<std::int32_t>;
using Floats = std::vector<float>;
using Texts = std::vector<std::wstring>;
using SizeValue = vk::SizeT<std::int32_t>;

// One row of the conversion table: the target supplies the kind to convert into, and its own
// content must not survive.
struct ConversionCase
{
    // Added to the failure output, as the rows share the same check lines.
    const char* why;
    YmfDocValue target;
    YmfDocValue source;
    // Must not hold a NaN, because docValuesEqual finds NaN unequal to itself. The row with a NaN
    // source is fine, since it expects an integer.
    YmfDocValue expected;
    // The warning logged, or empty for none.
    std::string warning;
};

TEST(ConvertDocValue, ConvertsIntoTheKindOfTheTarget)
{
    const std::string ctx = " (n.v)";
    // Every target starts with a value other than the expected one, for example 9 where 2 is
    // expected, so a conversion that stored nothing would fail its row.
    const std::vector<ConversionCase> cases = {
        {"float to int truncates", YmfDocValue(std::int32_t{9}), YmfDocValue(2.7f), YmfDocValue(std::int32_t{2}),
         "Convert float to int: possible loss of information (n.v)"},
        {"toward zero", YmfDocValue(std::int32_t{9}), YmfDocValue(-2.7f), YmfDocValue(std::int32_t{-2}),
         "Convert float to int: possible loss of information (n.v)"},
        {"NaN to int", YmfDocValue(std::int32_t{9}), YmfDocValue(std::numeric_limits<float>::quiet_NaN()),
         YmfDocValue(std::numeric_limits<std::int32_t>::min()), "Convert float to int"},
        {"one float element", YmfDocValue(std::int32_t{9}), YmfDocValue(Floats{5.5f}), YmfDocValue(std::int32_t{5}),
         ""},
        {"empty array to int", YmfDocValue(std::int32_t{9}), YmfDocValue(Floats{}), YmfDocValue(std::int32_t{0}), ""},
        {"longer array to int", YmfDocValue(std::int32_t{9}), YmfDocValue(Ints{4, 5}), YmfDocValue(std::int32_t{4}),
         "Convert array to single value: loss of information (n.v)"},
        {"text to int", YmfDocValue(std::int32_t{9}), YmfDocValue(std::wstring(L"abc")), YmfDocValue(std::int32_t{0}),
         "Conversion of string to int failed: possible loss of information (n.v)"},
        {"text to float", YmfDocValue(1.0f), YmfDocValue(std::wstring(L"abc")), YmfDocValue(0.0f),
         "Conversion of string 'abc' to float failed: possible loss of information (n.v)"},
        {"int to float", YmfDocValue(1.0f), YmfDocValue(std::int32_t{3}), YmfDocValue(3.0f), ""},
        {"int array to bool", YmfDocValue(false), YmfDocValue(Ints{7}), YmfDocValue(true),
         "Convert int array to single bool value: loss of information (n.v)"},
        {"empty array to bool", YmfDocValue(true), YmfDocValue(Floats{}), YmfDocValue(false), ""},
        {"int to bool", YmfDocValue(false), YmfDocValue(std::int32_t{2}), YmfDocValue(true),
         "Convert int to bool value: possible loss of information (n.v)"},
        {"text to bool", YmfDocValue(true), YmfDocValue(std::wstring(L"true")), YmfDocValue(false),
         "Conversion of string 'true' to bool failed: possible loss of information (n.v)"},
        {"short array to vec", YmfDocValue(vk::MatrixT<float, 3, 1>::Zero().eval()), YmfDocValue(Floats{1, 2}),
         YmfDocValue(vk::MatrixT<float, 3, 1>(1, 2, 0)),
         "Convert array with less than 3 elements to Vec3f: missing values are set to 0 (n.v)"},
        {"long array to vec", YmfDocValue(vk::MatrixT<float, 3, 1>::Zero().eval()), YmfDocValue(Ints{1, 2, 3, 4}),
         YmfDocValue(vk::MatrixT<float, 3, 1>(1, 2, 3)),
         "Convert array with more than 3 elements to Vec3f: loss of information (n.v)"},
        {"three elements to vec", YmfDocValue(vk::MatrixT<float, 3, 1>::Zero().eval()), YmfDocValue(Floats{1, 2, 3}),
         YmfDocValue(vk::MatrixT<float, 3, 1>(1, 2, 3)), ""},
        {"decimal to vec", YmfDocValue(vk::MatrixT<float, 3, 1>::Zero().eval()), YmfDocValue(0.5f),
         YmfDocValue(vk::MatrixT<float, 3, 1>(0.5f, 0.5f, 0.5f)), ""},
        {"text to float array", YmfDocValue(Floats{9}), YmfDocValue(std::wstring(L"abc")), YmfDocValue(Floats{}),
         "Conversion of string 'abc' to float failed"},
        {"texts to float array", YmfDocValue(Floats{9}), YmfDocValue(Texts{L"1", L"x", L"3"}),
         YmfDocValue(Floats{1, 0, 3}), "Conversion of string 'x' to float failed: possible loss of information (n.v)"},
        {"size to float array", YmfDocValue(Floats{}), YmfDocValue(SizeValue{640, 480}), YmfDocValue(Floats{640, 480}),
         ""},
        {"size to text", YmfDocValue(std::wstring()), YmfDocValue(SizeValue{640, 480}),
         YmfDocValue(std::wstring(L"640 x 480")), ""},
        {"bool to text", YmfDocValue(std::wstring()), YmfDocValue(true), YmfDocValue(std::wstring(L"1")), ""},
        {"same kind copies the shape", YmfDocValue(MultiDimArrayFloat{{1}, {1}}),
         YmfDocValue(MultiDimArrayFloat{{1, 2, 3, 4}, {2, 2}}), YmfDocValue(MultiDimArrayFloat{{1, 2, 3, 4}, {2, 2}}),
         ""},
    };
    for (const ConversionCase& test : cases) {
        // Created inside the loop and ahead of the conversion, so that a row is judged by its own
        // messages.
        testing::CapturedLog log;
        // The table is const, and the conversion writes to its target.
        YmfDocValue target = test.target;
        convertDocValue(target, test.source, L"n.v");
        // docValuesEqual would fail on a wrong kind too; the separate check shows whether the kind
        // or the content went wrong.
        EXPECT_EQ(target.kind(), test.target.kind()) << test.why;
        EXPECT_TRUE(docValuesEqual(target, test.expected)) << test.why;
        if (test.warning.empty()) {
            EXPECT_EQ(log.text(), "") << test.why;
        } else {
            // The severity stands in front of the message, and exactly one match is asked for, so
            // a warning logged twice fails as well. In the row with the texts "1", "x" and "3"
            // only "x" may warn.
            EXPECT_EQ(log.count("warning|" + test.warning), 1) << test.why << "\n" << log.text();
        }
    }
}

TEST(ConvertDocValue, RefusesPairsWithoutAConversion)
{
    // Target first, then source. The rows cover both ways to be refused: target kinds without a
    // branch of their own, ArrayInt1D and SizeInt, and target kinds that lack a rule for the
    // source, such as SizeInt onto Integer or Boolean onto a float array.
    const std::vector<std::pair<YmfDocValue, YmfDocValue>> cases = {
        {YmfDocValue(std::int32_t{4}), YmfDocValue(SizeValue{640, 480})},
        {YmfDocValue(Floats{1}), YmfDocValue(true)},
        {YmfDocValue(vk::MatrixT<float, 3, 1>::Zero().eval()), YmfDocValue(true)},
        {YmfDocValue(Ints{1}), YmfDocValue(Floats{1})},
        {YmfDocValue(SizeValue{1, 2}), YmfDocValue(std::int32_t{1})},
        {YmfDocValue(true), YmfDocValue(vk::MatrixT<float, 3, 3>::Identity().eval())},
    };
    for (const auto& [stored, source] : cases) {
        // Converting a copy leaves the stored value to compare with afterwards.
        YmfDocValue target = stored;
        try {
            convertDocValue(target, source, L"n.v");
            // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << docValueTypeName(source) << " onto " << docValueTypeName(stored);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "type not supported for conversion");
        }
        // Stands after the catch block because it tests what the throw left behind: the target
        // must hold its old value.
        EXPECT_TRUE(docValuesEqual(target, stored));
    }
}

} // namespace
} // namespace ymf
