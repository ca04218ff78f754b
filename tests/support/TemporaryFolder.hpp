#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace hearthmill::testing {

// A fresh folder under the system's temporary directory, removed with
// everything in it at the end of the test.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hearthmill-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // The path of `relative` inside the folder.
    std::string file(const std::string& relative) const { return (path_ / relative).string(); }

    // Writes a file (making its folders) with the given mode.
    std::string write(const std::string& relative, const std::string& content,
                      mode_t mode = 0644) const {
        const std::string full = file(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        ::chmod(full.c_str(), mode);
        return full;
    }

  private:
    std::filesystem::path path_;
};

} // namespace hearthmill::testing
