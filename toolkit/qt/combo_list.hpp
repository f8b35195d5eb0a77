// The pop-up list's primitives over Qt's QComboBox (toolkit/contract.hpp).
#pragma once

#include "toolkit/contract.hpp"
#include "toolkit/qt/native.hpp"

#include <QComboBox>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The pop-up list's primitives on a QComboBox.
class ComboList : public PopUpList {
public:
    // Held through QPointer, which Qt clears when the combo box is destroyed; combo() then returns
    // null.
    explicit ComboList(QComboBox* combo) : combo_(combo) {}
    QComboBox* combo() const { return combo_.data(); }

    std::size_t count() const override { return static_cast<std::size_t>(combo_->count()); }
    std::string titleAt(std::size_t index) const override {
        return Native::utf8(combo_->itemText(static_cast<int>(index)));
    }
    std::optional<std::size_t> selectedIndex() const override {
        const int index = combo_->currentIndex();
        // QComboBox reports -1 for no current item.
        return index < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(index));
    }
    void select(std::optional<std::size_t> index) override {
        // std::nullopt becomes -1, which QComboBox takes as no current item.
        combo_->setCurrentIndex(index ? static_cast<int>(*index) : -1);
    }
    void append(std::string_view title) override { combo_->addItem(Native::string(title)); }
    void appendAll(const std::vector<std::string>& titles) override {
        QStringList list;
        list.reserve(static_cast<qsizetype>(titles.size()));
        for (const auto& title : titles) list.append(Native::string(title));
        // All titles go in one addItems call rather than one addItem per title, with the same
        // order and result.
        combo_->addItems(list);
    }
    // QComboBox::clear removes every entry, which leaves no current item.
    void removeAll() override { combo_->clear(); }

private:
    QPointer<QComboBox> combo_;
};

}  // namespace toolkit
