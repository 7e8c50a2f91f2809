/*
 * Gives each TempDir a new folder under a random name and removes it with the object, and reads
 * and writes whole files as bytes. The constructor tries names until one is new and throws when
 * none is; the destructor swallows its errors, since it must not throw.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vexto::test {

TempDir::TempDir() {
    // A name no one else has taken: create_directory fails on an existing one, as mkdtemp does.
    std::random_device seed;
    std::mt19937_64 pick(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // The mask keeps 48 bits, which are 12 hex digits; with the 11 characters before them and
        // the terminator the name takes 24 of the 32 bytes.
        std::snprintf(name, sizeof name, "vexto-test-%012llx",
                      static_cast<unsigned long long>(pick() & 0xffffffffffffULL));
        std::error_code ec;
        // A folder that exists gives false without an error, other failures set ec; both lead to
        // the next name.
        if (std::filesystem::create_directory(base / name, ec) && !ec) {
            m_path = base / name;
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away write or search rights; give them back so removal works.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace vexto::test
