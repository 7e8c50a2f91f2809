// The connection under test, a recorder of what it tells, and the device on the line's far end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_port.h"
#include "support/device_end.h"
#include "support/handover_pump.h"

namespace vexto {

// Logs every notification and subscriber call in the order they come.
class Recorder : public IComLink {
public:
    explicit Recorder(TComPort& port) {
        port.RegisterLink(this);
        port.OnBeforeOpen = [this](TComPort&) { log.push_back("BeforeOpen"); };
        port.OnAfterOpen = [this](TComPort&) { log.push_back("AfterOpen"); };
        port.OnBeforeClose = [this](TComPort&) { log.push_back("BeforeClose"); };
        port.OnAfterClose = [this](TComPort&) { log.push_back("AfterClose"); };
        port.OnCTSChange = [this](TComPort&, bool on) { log.push_back(on ? "CTS=1" : "CTS=0"); };
        port.OnDSRChange = [this](TComPort&, bool on) { log.push_back(on ? "DSR=1" : "DSR=0"); };
        port.OnRLSDChange = [this](TComPort&, bool on) { log.push_back(on ? "RLSD=1" : "RLSD=0"); };
        port.OnHandOverError = [this](TComPort&, const std::exception& e) {
            errors.push_back(e.what());
        };
    }
    void LinkUp() override { log.push_back("LinkUp"); }
    void LinkDown() override { log.push_back("LinkDown"); }
    void CTSChange(bool) override { log.push_back("link:CTS"); }
    void DSRChange(bool) override { log.push_back("link:DSR"); }
    void RLSDChange(bool) override { log.push_back("link:RLSD"); }
    void RxActivity() override { ++rxActivity; }
    void TxActivity() override { ++txActivity; }

    std::vector<std::string> log;
    std::vector<std::string> errors;
    int rxActivity = 0;
    int txActivity = 0;
};

// A connection given the port of `dev`, the first line's device end, with its notifications
// recorded. Without a device end (a system with no line to test on) every test is marked not
// checked.
class ComPortFixture : public ::testing::Test {
protected:
    ComPortFixture() : dev(test::OpenDeviceEnd(0, &m_whyNot)) {}
    // The recorder goes before the connection, so the last close happens here.
    ~ComPortFixture() override {
        try {
            port.Close();
        } catch (...) {
        }
        port.UnRegisterLink(&rec);
    }

    void SetUp() override {
        if (!dev) {
            GTEST_SKIP() << "not checked here: " << m_whyNot;
        }
        port.SetPort(dev->portName());
    }

    // OnRxChar that reads what it is told is waiting, into `received`.
    void readOnRxChar() {
        port.OnRxChar = [this](TComPort& sender, int count) {
            counts.push_back(count);
            received += sender.Read(count);
        };
    }

    // True once the connection has taken everything the line held and the
    // line has stayed empty for `quiet`.
    bool lineStaysEmpty(std::chrono::milliseconds quiet) const {
        return lineStaysEmpty(*dev, quiet);
    }

    static bool lineStaysEmpty(const test::DeviceEnd& end, std::chrono::milliseconds quiet) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto emptySince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            if (end.portQueued() != 0) {
                emptySince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - emptySince >= quiet) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static EComPort openError(TComPort& p) {
        try {
            p.Open();
        } catch (const EComPort& e) {
            return e;
        }
        ADD_FAILURE() << "Open did not fail";
        return EComPort(4);
    }

private:
    std::string m_whyNot;  // before `dev`, which sets it

protected:
    std::unique_ptr<test::DeviceEnd> dev;
    test::HandOverPump pump;
    TComPort port{pump};
    Recorder rec{port};
    std::string received;
    std::vector<int> counts;
};

}  // namespace vexto
