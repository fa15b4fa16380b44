/*
 * Checks how exception pointers travel. roundTrip writes and reads one with the same strategy
 * object, so both sides number the classes alike, and held turns the result into a class name and
 * text to compare. The tests cover the exact bytes, subclasses falling back to a listed base, and
 * the exceptions and archives that are refused.
 */
#include "vk/serialization/ExceptionArchiving.h"

#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <new>

namespace archive_test {
namespace {

using namespace vk::serialization;

class SpecialQueueFull : public QueueFull
{
public:
    // The text differs from QueueFull's default, so a copy with the default text shows that the
    // reader built a new exception.
    SpecialQueueFull() : QueueFull("Special queue is full.") {}
};

class OtherProblem : public Problem
{
};

std::exception_ptr roundTrip(const std::exception_ptr& exception, const std::shared_ptr<ArchivingStrategy>& strategy)
{
    ByteReader reader(archived(exception, strategy), strategy);
    reader.limited();
    auto copy = read<std::exception_ptr>(reader.unarchiver);
    // A remaining limit of 0 shows that the read consumed the whole archive, trailer included.
    EXPECT_EQ(reader.unarchiver.limit(), 0);
    return copy;
}

// The class and text of what the exception pointer holds.
std::pair<std::string, std::string> held(const std::exception_ptr& exception)
{
    // The pointer must not be null, as std::rethrow_exception requires a held exception; the null
    // round trip is therefore compared with nullptr directly. Catching by reference keeps the
    // dynamic class for typeid.
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return {typeName(typeid(error)), error.what()};
    }
}

TEST(ExceptionArchiving, WritesTheTypeIndexAndAnEmptyObject)
{
    const auto strategy = std::make_shared<ExceptionArchiving<QueueFull, NotFound>>();
    // NotFound is at position 1 and indexes start at 1 here, so 1 + 1 = 2 follows the null flag
    // 00; then come version 0 and trailer 0.
    EXPECT_EQ(archived(std::make_exception_ptr(NotFound()), strategy),
              hex("00  02 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00"));
    EXPECT_EQ(archived(std::exception_ptr(), strategy), hex("01"));
    EXPECT_EQ(held(roundTrip(std::make_exception_ptr(NotFound()), strategy)),
              std::make_pair(std::string("archive_test::NotFound"), std::string("Job does not exist.")));
    EXPECT_EQ(roundTrip(nullptr, strategy), nullptr);
}

TEST(ExceptionArchiving, SubclassesTravelAsTheFirstRegisteredBase)
{
    const auto strategy = std::make_shared<ExceptionArchiving<QueueFull, Problem>>();
    EXPECT_EQ(held(roundTrip(std::make_exception_ptr(SpecialQueueFull()), strategy)),
              std::make_pair(std::string("archive_test::QueueFull"), std::string("Job queue is full.")));
    EXPECT_EQ(held(roundTrip(std::make_exception_ptr(OtherProblem()), strategy)),
              std::make_pair(std::string("archive_test::Problem"), std::string("Problem.")));

    const auto baseFirst = std::make_shared<ExceptionArchiving<Problem, QueueFull>>();
    // QueueFull is also a Problem, and match tries Problem first, so the more derived entry after
    // it is not reached.
    EXPECT_EQ(held(roundTrip(std::make_exception_ptr(QueueFull()), baseFirst)).first, "archive_test::Problem");
}

TEST(ExceptionArchiving, UnknownExceptionsAndIndexesFail)
{
    const auto strategy = std::make_shared<ExceptionArchiving<QueueFull, NotFound>>();
    const std::string name = typeName(typeid(std::exception_ptr));
    try {
        archived(std::make_exception_ptr(std::bad_alloc()), strategy);
        FAIL() << "no exception";
    } catch (const unknown_type& error) {
        EXPECT_EQ(error.what(), "'" + name + "' cannot be serialized.");
    }

    struct Case
    {
        Bytes bytes;
        const char* expected; // null: reads as empty
        const char* why;
    };
    // The two classes take indexes 1 and 2, so 3 is refused: 3 - 1 = 2 is not below the list size
    // 2. In the last row endObject takes 41 42 43 44 for the trailer, which does not match an
    // empty payload.
    const Case cases[] = {
        {hex("01"), nullptr, "null flag"},
        {hex("00  00 00 00 00 00 00 00 00"), nullptr, "index 0"},
        {hex("00  FF FF FF FF FF FF FF FF  00 00 00 00  00 00 00 00"), "cannot", "static-type index"},
        {hex("00  03 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00"), "cannot", "index no strategy reads"},
        {hex("00  01 00 00 00 00 00 00 00  01 00 00 00  00 00 00 00"), "Unknown version.", "version 1"},
        {hex("00  01 00 00 00 00 00 00 00  00 00 00 00  41 42 43 44  04 00 00 00"),
         "Serialization failed; errornous version handling?", "payload where none belongs"},
    };
    for (const auto& c : cases) {
        ByteReader reader(c.bytes, strategy);
        try {
            const auto exception = read<std::exception_ptr>(reader.unarchiver);
            EXPECT_EQ(c.expected, nullptr) << c.why;
            EXPECT_EQ(exception, nullptr) << c.why;
        } catch (const std::exception& error) {
            // Leaves the test before a null expected text could reach the std::string constructor
            // below.
            ASSERT_NE(c.expected, nullptr) << c.why << ": " << error.what();
            const std::string expected =
                std::string(c.expected) == "cannot" ? "'" + name + "' cannot be deserialized." : c.expected;
            EXPECT_EQ(error.what(), expected) << c.why;
        }
    }
}

} // namespace
} // namespace archive_test
