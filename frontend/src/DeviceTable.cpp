/*
 * Copies the system's device list into fixed slots that hold cut names, and finds a slot again by
 * comparing with those cut names.
 */
#include "frontend/src/DeviceTable.h"

#include <cstring>

namespace {
void Describe(const audio::DeviceDescription& device, CWaveDeviceInfo& slot) {
    constexpr size_t room = sizeof slot.szPname - 1;
    // Byte n is the first one dropped. When a three-byte character starts at byte 30 of a longer
    // name, n goes back from 31 to 30 and the whole character is left out.
    size_t n = device.name.size() < room ? device.name.size() : room;
    // Do not leave half a character behind: back off continuation bytes.
    if (n < device.name.size()) {
        while (n > 0 && (static_cast<unsigned char>(device.name[n]) & 0xC0) == 0x80) --n;
    }
    std::memset(slot.szPname, 0, sizeof slot.szPname);
    std::memcpy(slot.szPname, device.name.data(), n);
    slot.nChannels = device.channels;
}
}  // namespace

namespace devicetable {

int Fill(const audio::DeviceList& system, CWaveDeviceInfo* table) {
    for (int i = 0; i <= CVoxa::kDefaultSlot; ++i) table[i] = CWaveDeviceInfo();
    const int count = system.devices.size() < CVoxa::kDeviceSlots
                          ? static_cast<int>(system.devices.size())
                          : CVoxa::kDeviceSlots;
    for (int i = 0; i < count; ++i) Describe(system.devices[static_cast<size_t>(i)], table[i]);
    // Not included in the returned count; a default device that is also among the first three
    // appears twice.
    if (system.defaultDevice) Describe(*system.defaultDevice, table[CVoxa::kDefaultSlot]);
    return count;
}

int Find(const CWaveDeviceInfo* table, int count, const char* name) {
    if (!name) return -1;
    for (int i = 0; i < count && i < CVoxa::kDeviceSlots; ++i) {
        if (std::strcmp(table[i].szPname, name) == 0) return i;
    }
    return -1;
}

}  // namespace devicetable
