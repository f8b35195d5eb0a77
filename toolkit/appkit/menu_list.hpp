// The pop-up list's primitives over AppKit's NSPopUpButton (toolkit/contract.hpp). Objective-C++ only.
#pragma once

#include "toolkit/appkit/gnustep.hpp"
#include "toolkit/appkit/native.hpp"
#include "toolkit/appkit/pool.hpp"
#include "toolkit/contract.hpp"

#import <AppKit/AppKit.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The pop-up list's primitives on an NSPopUpButton. Entries go straight into its menu:
// NSPopUpButton's own addItemWithTitle: first removes an entry of the same title (comparing as
// NSString does, so also texts that differ), and searches every entry to find it.
class MenuList : public PopUpList {
public:
    explicit MenuList(NSPopUpButton* popUp) : popUp_(popUp) {}  // unretained: the handle holds it

    std::size_t count() const override {
        Pool pool;
        return static_cast<std::size_t>([popUp_ numberOfItems]);
    }
    std::string titleAt(std::size_t index) const override {
        Pool pool;
        return Native::utf8([[popUp_ itemAtIndex:static_cast<NSInteger>(index)] title]);
    }
    std::optional<std::size_t> selectedIndex() const override {
        Pool pool;
        const NSInteger index = [popUp_ indexOfSelectedItem];
        return index < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(index));
    }
    void select(std::optional<std::size_t> index) override {
        Pool pool;
        if (index) {
            [popUp_ selectItemAtIndex:static_cast<NSInteger>(*index)];
        } else {
            [popUp_ selectItem:nil];
        }
        [popUp_ synchronizeTitleAndSelectedItem];
    }
    void append(std::string_view title) override {
        Pool pool;
        add(title);
    }
    void appendAll(const std::vector<std::string>& titles) override {
        Pool pool;
        for (const auto& title : titles) add(title);
    }
    void removeAll() override {
        Pool pool;
        [popUp_ removeAllItems];
    }

private:
    void add(std::string_view title) {
        NSMenuItem* item =
            [[NSMenuItem alloc] initWithTitle:Native::string(title) action:NULL keyEquivalent:@""];
        platform::adoptMenuItem(popUp_, item);
        [[popUp_ menu] addItem:item];
        [item release];
    }

    NSPopUpButton* popUp_;
};

}  // namespace toolkit
