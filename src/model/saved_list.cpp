/*
 * Reads and replaces the text of one list file in the data folder and builds the shared error
 * texts. The SavedListFile passed in supplies file name, read limit and message prefixes, so
 * nothing here knows which list it serves or looks inside the text; the templates in the header do
 * the parsing, editing and size checks before a write.
 */
#include "model/saved_list.h"

#include <fmt/format.h>

#include "util/fs.h"

namespace lumavant::model {

std::filesystem::path saved_list_path(const std::filesystem::path& data_dir, const SavedListFile& file) {
    return data_dir / file.file_name;
}

util::Result<std::optional<std::string>> read_saved_list_text(const std::filesystem::path& data_dir,
                                                              const SavedListFile& file) {
    const std::filesystem::path path = saved_list_path(data_dir, file);
    auto exists = data_file_exists(path);
    if (!exists) return util::err(fmt::format("{}{}", file.read_failed, exists.error()));
    // The empty optional means only that there is no file. A file of zero bytes gives an optional
    // holding an empty string, which the caller goes on to parse.
    if (!*exists) return std::optional<std::string>();
    auto text = util::read_text_file(path, file.max_bytes);
    if (!text) return util::err(fmt::format("{}{}", file.read_failed, text.error()));
    return std::optional<std::string>(std::move(*text));
}

util::Status write_saved_list_text(const std::filesystem::path& data_dir, const SavedListFile& file,
                                   std::string_view text) {
    const std::filesystem::path path = saved_list_path(data_dir, file);
    if (auto made = create_data_file_folder(path); !made) return made;
    if (auto written = util::write_file_atomic(path, text); !written) {
        return util::err(fmt::format("{}{}", file.write_failed, written.error()));
    }
    return {};
}

std::string saved_list_too_large_text(std::size_t max_list_bytes) {
    return fmt::format("list is larger than {} bytes", max_list_bytes);
}

std::string saved_entry_not_found(std::string_view noun, std::string_view id) {
    return fmt::format("{} mit ID '{}' nicht gefunden", noun, id);
}

}  // namespace lumavant::model
