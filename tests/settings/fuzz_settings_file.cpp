// Arbitrary bytes as the settings file: parsing, reading every key, writing,
// loading into a closed connection and storing must never crash, what a store
// writes must load back unchanged, and a refused store must leave the file.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "files/ini_file.h"
#include "serial/com_port.h"
#include "settings/settings_file.h"

namespace {

namespace fs = std::filesystem;
using namespace vexto;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_settings_file: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

class DiscardingPoster : public IMainThreadPoster {
public:
    // A closed connection has no watcher, so nothing is ever posted.
    void Post(std::function<void()> /*work*/) override {}
};

/// A folder for one input, removed with it; on tmpfs when there is one, since
/// every store syncs its file. (libFuzzer ends a run without running atexit
/// handlers, so a folder for the whole run would be left behind.)
class WorkFolder {
public:
    WorkFolder() {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vexto-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("cannot make a work folder");
        }
        m_path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void writeBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write the input file");
}

struct StoredSettings {
    std::string port;
    TBaudRate baudRate;
    int customBaudRate;
    TStopBits stopBits;
    TDataBits dataBits;
    TParityBits parity;
    TFlowControl flowControl;

    explicit StoredSettings(const TComPort& c)
        : port(c.Settings().Port),
          baudRate(c.Settings().BaudRate),
          customBaudRate(c.Settings().BaudRate == brCustom ? c.Settings().CustomBaudRate : 0),
          stopBits(c.Settings().StopBits),
          dataBits(c.Settings().DataBits),
          parity(c.Settings().Parity.Bits),
          flowControl(GetFlowControl(c.Settings().FlowControl)) {}
    bool operator==(const StoredSettings&) const = default;
};

constexpr std::array<std::string_view, 7> kKeys{
    "Port", "BaudRate", "CustomBaudRate", "StopBits", "DataBits", "Parity", "FlowControl"};

void fuzzDocument(std::string_view bytes) {
    IniDocument doc = IniDocument::Parse(bytes);
    check(doc.Serialize() == bytes, "parse and serialize changed the bytes");
    for (std::string_view key : kKeys) {
        const auto value = doc.Read("ComPort", key);
        check(!value || value->size() <= IniDocument::kMaxValueLength, "value over the limit");
    }

    // Write a value taken from the input's first line (after a UTF-16 mark), where it fits.
    const bool utf16 = bytes.starts_with("\xff\xfe");
    const std::string_view source = utf16 ? bytes.substr(2) : bytes;
    const std::string value(
        source.substr(0, std::min(source.find_first_of("\r\n"), source.size())));
    const std::string before = doc.Serialize();
    try {
        doc.Write("ComPort", "Port", value);
    } catch (const std::invalid_argument&) {
        check(doc.Serialize() == before, "a refused write changed the document");
        return;
    }
    const IniDocument reparsed = IniDocument::Parse(doc.Serialize());
    // Every value reads back as written, cut at the limit; in UTF-16 text the
    // cut steps back to the start of a character, at most three bytes.
    const auto got = reparsed.Read("ComPort", "Port");
    check(got.has_value() && value.starts_with(*got), "written value reads back");
    const std::size_t full = std::min(value.size(), IniDocument::kMaxValueLength);
    check(got->size() == full || (utf16 && got->size() + 3 >= full), "written value reads back");
    const IniDocument original = IniDocument::Parse(bytes);
    for (std::string_view key : std::span(kKeys).subspan(1)) {
        check(reparsed.Read("ComPort", key) == original.Read("ComPort", key),
              "a write changed another key");
    }
}

void fuzzLoadAndStore(std::string_view bytes) {
    const WorkFolder folder;
    const fs::path file = folder.path() / "VextoCom.ini";
    writeBytes(file, bytes);
    DiscardingPoster poster;
    TComPort port(poster);
    LoadSettings(port, file);  // a readable file never fails on a closed port
    try {
        StoreSettings(port, file);
    } catch (const EComPort& e) {
        // Only a UTF-16 text ending in half a unit cannot take a store; what it
        // loaded is UTF-8 that UTF-16 holds. The refused file stays as it was.
        check(e.Code() == 16 && bytes.starts_with("\xff\xfe") && bytes.size() % 2 == 1,
              "a store was refused");
        std::ifstream in(file, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        check(kept == bytes, "a refused store changed the file");
        return;
    }

    TComPort reloaded(poster);
    LoadSettings(reloaded, file);
    check(StoredSettings(reloaded) == StoredSettings(port), "store then load changed a setting");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzzDocument(bytes);
    try {
        fuzzLoadAndStore(bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_settings_file: %s\n", e.what());
        std::abort();
    }
    return 0;
}
