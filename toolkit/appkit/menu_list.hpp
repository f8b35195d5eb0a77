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
        add([popUp_ menu], title);
    }
    void appendAll(const std::vector<std::string>& titles) override {
        Pool pool;
        if ([popUp_ numberOfItems] > 0 || titles.empty()) {
            for (const auto& title : titles) add([popUp_ menu], title);
            return;
        }
        // An empty list gets a new menu filled before the pop-up button takes it: entries added
        // to the pop-up button's own menu each tell it, and it updates itself every time.
        NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
        [menu setAutoenablesItems:[[popUp_ menu] autoenablesItems]];
        for (const auto& title : titles) add(menu, title);
        [popUp_ setMenu:menu];
        [menu release];
        [popUp_ selectItem:nil];  // the new entries come with none selected, as added ones do
        [popUp_ synchronizeTitleAndSelectedItem];
    }
    void removeAll() override {
        Pool pool;
        // A new empty menu: the pop-up button's removeAllItems takes the entries out one by one,
        // and updates itself after each.
        NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
        [menu setAutoenablesItems:[[popUp_ menu] autoenablesItems]];
        [popUp_ setMenu:menu];
        [menu release];
        [popUp_ selectItem:nil];
        [popUp_ synchronizeTitleAndSelectedItem];
    }

private:
    void add(NSMenu* menu, std::string_view title) {
        NSMenuItem* item =
            [[NSMenuItem alloc] initWithTitle:Native::string(title) action:NULL keyEquivalent:@""];
        platform::adoptMenuItem(popUp_, item);
        [menu addItem:item];
        [item release];
    }

    NSPopUpButton* popUp_;
};

}  // namespace toolkit
