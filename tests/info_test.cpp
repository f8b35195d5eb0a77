// The device-node rule of the disk utility's "info" output.
#include "actions/info.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(DeviceNode, TakesTheLastBlankSeparatedPieceOfTheFirstDeviceNodeLine) {
    const struct {
        const char* name;
        std::string info;
        std::string node;
    } cases[] = {
        {"macOS layout", "   Device Identifier:        disk4s1\n   Device Node:              /dev/disk4s1\n",
         "/dev/disk4s1"},
        {"first of two lines", "Device Node: /dev/a\nDevice Node: /dev/b\n", "/dev/a"},
        {"blanks after the node", "Device Node:   /dev/a   \n", "/dev/a"},
        {"no such line", "Volume Name: Clé\n", ""},
        {"empty output", "", ""},
        {"nothing after the field name", "   Device Node:\n", ""},
        {"only blanks after the field name", "   Device Node:      \n/dev/elsewhere\n", ""},
        {"a tab joins the field name's word and the node", "Device Node:\t/dev/x\n", "Node:\t/dev/x"},
        {"a node named like the field's word", "Device Node: Node:\n", "Node:"},
        {"the field twice on one line", "Device Node: Device Node:\n", "Node:"},
        {"CR LF line end stays with the node", "Device Node: /dev/a\r\n", "/dev/a\r\n"},
        {"field name in decomposed text", "Périphérique — Device Node: /dev/e\u0301\n", "/dev/e\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceNode(c.info), c.node);
    }
}
