#pragma once

// Windows only: the ports entered in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
#include <string>
#include <vector>

namespace vexto {

struct SerialCommEntry {
    std::string device;  // the value's name: the driver's device ("\Device\Serial0")
    std::string port;    // its data: the port name ("COM1")
};

/// Every port entered now; none when the key does not exist. Throws EComPort 23.
std::vector<SerialCommEntry> ReadSerialCommEntries();

}  // namespace vexto
