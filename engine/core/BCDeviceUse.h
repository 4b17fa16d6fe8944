#pragma once

// Enumeration closes and reopens the file objects of listed devices, and a
// walk of the device tree reads what a scan rebuilds, so neither may overlap a
// scan or a save. An enumeration is refused while devices are in use; a device
// use that begins during an enumeration waits for it. Process-wide; any
// thread may call.
class BCDeviceUse {
public:
    // Waits until no enumeration runs, then counts one more use.
    static void Begin();
    // Ends a use begun by Begin(); each Begin() needs exactly one End().
    static void End();
    static bool IsInUse();
    // False (and nothing claimed) while devices are in use; a true result
    // needs exactly one EndEnumeration().
    static bool BeginEnumeration();
    static void EndEnumeration();
};

// Holds the devices against enumeration for as long as it lives. Any number
// of holders may coexist (a scan and a save of its files).
class BCDeviceUseGuard {
public:
    BCDeviceUseGuard() { BCDeviceUse::Begin(); }
    ~BCDeviceUseGuard() { BCDeviceUse::End(); }
    BCDeviceUseGuard(const BCDeviceUseGuard&) = delete;
    BCDeviceUseGuard& operator=(const BCDeviceUseGuard&) = delete;
};

// Claims the device list for an enumeration or a walk of the device tree;
// the claim fails while devices are in use. Its holder must not begin a
// device use: that would wait for the claim to end.
class BCDeviceEnumerationGuard {
public:
    BCDeviceEnumerationGuard() : m_claimed(BCDeviceUse::BeginEnumeration()) {}
    ~BCDeviceEnumerationGuard()
    {
        if (m_claimed)
            BCDeviceUse::EndEnumeration();
    }
    BCDeviceEnumerationGuard(const BCDeviceEnumerationGuard&) = delete;
    BCDeviceEnumerationGuard& operator=(const BCDeviceEnumerationGuard&) = delete;
    bool Claimed() const { return m_claimed; }

private:
    bool m_claimed;
};
