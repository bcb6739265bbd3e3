#pragma once
#include <Voxa.h>

#include "platform/audio/AudioDevice.h"

// The front-end's tables of audio devices: the system's first three devices
// in slots 0-2 and its default device in slot 3.
namespace devicetable {

// Fills table (4 slots) from the system's list; returns the number of
// devices in slots 0-2. Names longer than 31 bytes are cut at the last
// whole UTF-8 character that fits.
int Fill(const audio::DeviceList& system, CWaveDeviceInfo* table);
// The first of slots 0 to count-1 whose name is exactly name (bytes,
// case-sensitive), or -1 (the default device). Slot 3 is never matched.
int Find(const CWaveDeviceInfo* table, int count, const char* name);

}  // namespace devicetable
