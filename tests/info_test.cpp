// The device-node rule of the disk utility's "info" output, and what reading a large one costs.
#include "actions/diskutil_output.hpp"
#include "base/contract.hpp"

#include "tests/support/bytes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

// Every allocation of this program goes through here, so that a test can count the bytes that a
// call asks for while it runs.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocated{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

const std::string kField{macos::kDeviceNodeField};

// The bytes that `call` asks the allocator for, all told.
template <class Call>
std::size_t bytesAllocatedBy(Call call) {
    allocated = 0;
    counting = true;
    call();
    counting = false;
    return allocated;
}

}  // namespace

TEST(DeviceNode, TakesTheLastBlankSeparatedPieceOfTheFirstDeviceNodeLine) {
    const struct {
        const char* name;
        std::string info;
        std::string node;
    } cases[] = {
        {"macOS layout",
         "   Device Identifier:        disk4s1\n   " + kField + "              /dev/disk4s1\n",
         "/dev/disk4s1"},
        {"first of two lines", kField + " /dev/a\n" + kField + " /dev/b\n", "/dev/a"},
        {"blanks after the node", kField + "   /dev/a   \n", "/dev/a"},
        {"no such line", "Volume Name: Clé\n", ""},
        {"empty output", "", ""},
        {"nothing after the field name", "   " + kField + "\n", ""},
        {"only blanks after the field name", "   " + kField + "      \n/dev/elsewhere\n", ""},
        {"a tab joins the field name's word and the node", kField + "\t/dev/x\n", "Node:\t/dev/x"},
        {"a node named like the field's word", kField + " Node:\n", "Node:"},
        {"the field twice on one line", kField + " " + kField + "\n", "Node:"},
        {"CR LF line end stays with the node", kField + " /dev/a\r\n", "/dev/a\r\n"},
        {"field name in decomposed text", "Périphérique — " + kField + " /dev/e\u0301\n", "/dev/e\u0301"},
        {"a CR LF line holds the field after its CR LF", "Volume\r\n" + kField + " /dev/c\n", "/dev/c"},
        {"the field carrying a mark is no field; a later line's is",
         kField + "\u0301 /dev/x\n" + kField + " /dev/y\n", "/dev/y"},
        {"a line feed carrying a mark ends the line all the same", kField + " /dev/a\n\u0301 b\n", "/dev/a"},
        {"an empty line before the field", "\n\n" + kField + " /dev/d\n", "/dev/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceNode(c.info), c.node);
    }
}

// The lines are looked at one at a time: a long output of short lines is never copied or cut into
// a list, so what the rule allocates does not grow with it.
TEST(DeviceNode, ReadingALongOutputAllocatesNothingThatGrowsWithIt) {
    const std::string shortLines = repeat("  Whole: No\n", (std::size_t(16) << 20) / 12);
    const struct {
        const char* name;
        std::string info;
        std::string node;
    } cases[] = {
        {"the field on the last line", shortLines + "   " + kField + "      /dev/disk4s1\n", "/dev/disk4s1"},
        {"no field at all", shortLines, ""},
        {"the field on the first line", kField + " /dev/disk4s1\n" + shortLines, "/dev/disk4s1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node;
        const std::size_t bytes = bytesAllocatedBy([&] { node = deviceNode(c.info); });
        EXPECT_EQ(node, c.node);
        EXPECT_LT(bytes, std::size_t(64) << 10) << "for " << c.info.size() << " bytes of output";
    }
}
