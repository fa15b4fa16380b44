/*
 * Tests the registry by driving instances as Executor does: find, readArguments, runExecute, then
 * exception or writeResult. Arguments and results pass through in-memory archives, so the checks
 * compare encoded bytes and need no transport.
 */
#include "distribution/RpcRegistry.h"

#include "distribution/testing/RpcTestSupport.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Rpc {
namespace {

using namespace Testing;

struct Beta : Function<void()>
{
    std::string name() const override { return "beta"; }
};
struct Umlaut : Function<void()>
{
    std::string name() const override { return "\xC3\xA4rger"; }
};
struct Upper : Function<void()>
{
    std::string name() const override { return "Zeta"; }
};

TEST(Registry, KeepsTheFirstRegistrationOfAName)
{
    Registry registry;
    EXPECT_TRUE(registry.registerFunction<Echo>([](std::int32_t value) { return value; }));
    // Negates its argument so that the two callables can be told apart: the input 21 would come
    // back as -21 if this registration had replaced the first.
    EXPECT_FALSE(registry.registerFunction<Echo>([](std::int32_t value) { return -value; }));

    auto instance = registry.find("Echo");
    ASSERT_NE(instance, nullptr);
    archive_test::ByteReader arguments(archive_test::le<std::int32_t>(21));
    instance->readArguments(arguments.unarchiver);
    instance->runExecute();
    archive_test::ByteWriter result;
    instance->writeResult(result.archiver);
    EXPECT_EQ(result.bytes(), archive_test::le<std::int32_t>(21));
}

TEST(Registry, ListsNamesInByteOrder)
{
    Registry registry;
    registry.registerFunction<Umlaut>([] {});
    registry.registerFunction<Beta>([] {});
    registry.registerFunction<Upper>([] {});
    registry.registerFunction<Echo>([](std::int32_t value) { return value; });
    // Bytes compare as unsigned: E is 0x45, Z 0x5A, b 0x62 and the umlaut's first byte 0xC3, so
    // upper case comes before lower case and non-ASCII last.
    EXPECT_EQ(registry.list(), (std::vector<std::string>{"Echo", "Zeta", "beta", "\xC3\xA4rger"}));
    EXPECT_EQ(registry.find("echo"), nullptr);
}

TEST(Registry, GivesEveryCallItsOwnInstanceAndKeepsWhatItThrows)
{
    Registry registry;
    int calls = 0;
    registry.registerFunction<Greet>([&calls](const std::string& who, std::int32_t times) {
        ++calls;
        // Must come before the cast below, which would turn -1 into a huge length.
        if (times < 0)
            throw std::invalid_argument("negative");
        return std::string(static_cast<std::size_t>(times), who.at(0));
    });
    auto first = registry.find("Greet");
    auto second = registry.find("Greet");
    ASSERT_NE(first, second);

    archive_test::ByteReader good(archive_test::archived(std::tuple<std::string, std::int32_t>("x", 3)));
    archive_test::ByteReader bad(archive_test::archived(std::tuple<std::string, std::int32_t>("y", -1)));
    // Both instances are loaded before either runs, so arguments stored in common would be
    // overwritten by the second read and the first result would not be xxx.
    first->readArguments(good.unarchiver);
    second->readArguments(bad.unarchiver);
    first->runExecute();
    second->runExecute();
    EXPECT_EQ(calls, 2) << "the clones share the callable";
    EXPECT_FALSE(first->exception());
    ASSERT_TRUE(second->exception());
    EXPECT_THROW(std::rethrow_exception(second->exception()), std::invalid_argument);
    archive_test::ByteWriter result;
    first->writeResult(result.archiver);
    EXPECT_EQ(result.bytes(), archive_test::archived(std::string("xxx")));
}

} // namespace
} // namespace Rpc
