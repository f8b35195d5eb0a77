// FICHIER in a private temporary directory of its own for each test, removed afterwards: what a
// write leaves behind shows in the directory's listing.
#pragma once

#include "actions/actions.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class MemoDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dd-memo-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        directory_ = pattern;
        FICHIER = directory_ + "/deconnexion-disque.dernier";
    }
    void TearDown() override {
        FICHIER.clear();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // The names in the directory: only the memo's, once a write is over.
    std::vector<std::string> directoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string directory_;
};
