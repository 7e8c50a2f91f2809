// The return watch on Windows: a port that comes back is entered again in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM. The tests enter and remove a port of their own there, as a
// serial driver does when its adapter is plugged in and pulled out.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ports/port_return_watch.h"

namespace vexto {
namespace {

constexpr DWORD kDeadlineMs = 10000;

class SerialCommEntry : public ::testing::Test {
protected:
    void SetUp() override {
        const LONG r =
            ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &m_key, nullptr);
        if (r != ERROR_SUCCESS) {
            m_key = nullptr;
            GTEST_SKIP() << "not checked here: SERIALCOMM cannot be written (error " << r << ")";
        }
        const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
        m_device = L"\\Device\\VextoReturnTest" + pid;
        m_otherDevice = L"\\Device\\VextoOtherTest" + pid;
        remove(m_device);
        remove(m_otherDevice);
    }

    void TearDown() override {
        if (m_key != nullptr) {
            remove(m_device);
            remove(m_otherDevice);
            ::RegCloseKey(m_key);
        }
    }

    // Enters `port` for `device`, as its driver does when the adapter arrives.
    void enter(const std::wstring& device, const std::wstring& port) {
        const auto* data = reinterpret_cast<const BYTE*>(port.c_str());
        ASSERT_EQ(::RegSetValueExW(m_key, device.c_str(), 0, REG_SZ, data,
                                   static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    void remove(const std::wstring& device) { ::RegDeleteValueW(m_key, device.c_str()); }

    static bool signalled(const PortReturnWatch& watch, DWORD ms = kDeadlineMs) {
        return ::WaitForSingleObject(reinterpret_cast<HANDLE>(watch.WaitHandle()), ms) ==
               WAIT_OBJECT_0;
    }

    HKEY m_key = nullptr;
    std::wstring m_device;
    std::wstring m_otherDevice;
};

TEST_F(SerialCommEntry, APortEnteredAgainSignalsTheHandleAndChecksAsBack) {
    PortReturnWatch watch("\\\\.\\COM42", std::nullopt);
    EXPECT_EQ(watch.Path(), "\\\\.\\COM42");
    EXPECT_FALSE(watch.Check());
    EXPECT_FALSE(signalled(watch, 0)) << "signalled with nothing changed";

    // Another port coming wakes the watch, but is not this one.
    enter(m_otherDevice, L"COM43");
    ASSERT_TRUE(signalled(watch));
    EXPECT_FALSE(watch.Check());

    enter(m_device, L"com42");  // the same port whatever the case
    ASSERT_TRUE(signalled(watch));
    EXPECT_TRUE(watch.Check());
}

TEST_F(SerialCommEntry, TheDepartedEntryIsNotItsReturnUntilItWasGone) {
    enter(m_device, L"COM42");
    const auto departed = IdentifyDevice("COM42");
    ASSERT_TRUE(departed.has_value());
    EXPECT_EQ(IdentifyDevice("\\\\.\\COM42"), departed);

    // The entry the device left behind has not gone yet.
    PortReturnWatch watch("COM42", departed);
    EXPECT_FALSE(watch.Check());

    remove(m_device);
    ASSERT_TRUE(signalled(watch));
    EXPECT_FALSE(watch.Check());
    EXPECT_FALSE(IdentifyDevice("COM42").has_value());

    enter(m_device, L"COM42");
    ASSERT_TRUE(signalled(watch));
    EXPECT_TRUE(watch.Check());
}

TEST_F(SerialCommEntry, AnotherAdapterTakingThePortNameIsAReturn) {
    enter(m_device, L"COM42");
    PortReturnWatch watch("COM42", IdentifyDevice("COM42"));
    EXPECT_FALSE(watch.Check());
    remove(m_device);
    enter(m_otherDevice, L"COM42");
    ASSERT_TRUE(signalled(watch));
    // Both changes may come as one signal or two; the last look sees the new adapter.
    bool back = watch.Check();
    while (!back && signalled(watch)) {
        back = watch.Check();
    }
    EXPECT_TRUE(back);
}

}  // namespace
}  // namespace vexto
