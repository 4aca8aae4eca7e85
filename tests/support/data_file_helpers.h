#pragma once
// What the tests of the user's data files (presets, script library, projects) share: a file's bytes
// as text, planting a file, and a clock that always tells the same time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "model/data_files.h"
#include "util/fs.h"

namespace lumavant::testing {

// The file's bytes, or "<cause>" when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    return text ? *text : "<" + text.error() + ">";
}

inline void put(const std::filesystem::path& path, std::string_view text) {
    ASSERT_TRUE(util::create_dirs(path.parent_path()));
    ASSERT_TRUE(util::write_file_atomic(path, text));
}

inline model::Clock fixed_clock(std::string stamp) {
    return [stamp] { return stamp; };
}

}  // namespace lumavant::testing
