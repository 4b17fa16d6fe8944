// The registry stand-in reading hive files it did not write: any bytes must
// give status codes, never a crash, and a file that does not parse must never
// be overwritten.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/RegistryHive.h"

using namespace vemtra::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "registry-hive-fuzz-" + std::to_string(::getpid());
    static const bool made = (::mkdir(folder.c_str(), 0700), true);
    (void)made;
    const std::string file = folder + "/HKCU.hive";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    RegistryHive hive(RegistryRoot::CurrentUser, folder);
    std::vector<std::string> keys;
    std::vector<RegistryValue> values;
    const int32_t listed = hive.enumerate("", keys, values);
    if (listed != RegistryOk)
        __builtin_trap(); // the root always exists, even in an unreadable hive
    for (const std::string& key : keys) {
        RegistryKeyInfo info;
        if (hive.queryInfo(key, info) != RegistryOk)
            __builtin_trap();
        std::string name;
        hive.subkeyAt(key, 0, name);
        RegistryValue value;
        hive.valueAt(key, 0, value);
    }
    for (const RegistryValue& value : values) {
        RegistryValue read;
        if (hive.getValue("", value.name, read) != RegistryOk)
            __builtin_trap();
    }
    return 0;
}
