// Splitting a callee address before the engine dials it, and the device
// tables with their lookup by name.
#include <gtest/gtest.h>

#include <map>

#include "frontend/src/CalleeAddress.h"
#include "frontend/src/DeviceTable.h"

namespace {

// Looks names up in a fixed table, so the Split cases need no name server. The dotted addresses
// map to themselves and therefore resolve; an unknown name returns false and leaves dotted
// untouched.
bool TableResolver(const std::string& name, std::string& dotted) {
    static const std::map<std::string, std::string> names{
        {"gw.example", "192.0.2.7"}, {"10.1.2.3", "10.1.2.3"}, {"10.0.0.5", "10.0.0.5"}};
    auto it = names.find(name);
    if (it == names.end()) return false;
    dotted = it->second;
    return true;
}

TEST(CalleeAddress, SplitsUserHostAndPort) {
    struct {
        const char* address;
        const char* user;
        const char* host;
        int port;
    } cases[] = {
        {"123456789012@10.1.2.3:5062/x", "123456789012", "10.1.2.3", 5062},
        {"10.0.0.5", "", "10.0.0.5", 5060},
        {"bob@gw.example:5070", "bob", "192.0.2.7", 5070},
        {"bob@gw.example", "bob", "192.0.2.7", 5060},
        {"bob@gw.example:", "bob", "192.0.2.7", 0},
        {"bob@gw.example:abc", "bob", "192.0.2.7", 0},
        {"bob@gw.example:5071;transport=udp", "bob", "192.0.2.7", 5071},
        {"bob@gw.example/path", "bob", "192.0.2.7", 5060},
        {"a@b@gw.example", "a", "b@gw.example", 5060},
        {"+81312345678@unknown.example", "+81312345678", "unknown.example", 5060},
        {"@10.0.0.5", "", "10.0.0.5", 5060},
        {"", "", "", 5060},
        {"bob@", "bob", "", 5060},
    };
    for (const auto& c : cases) {
        const CCalleeAddress a = CCalleeAddress::Split(c.address, 5060, TableResolver);
        EXPECT_EQ(a.user, c.user) << c.address;
        EXPECT_EQ(a.host, c.host) << c.address;
        EXPECT_EQ(a.port, c.port) << c.address;
    }
}

TEST(CalleeAddress, CutsHostAndUserToTheirLimits) {
    // Both lengths lie above the limits of 127 and 63. The port behind the overlong host must
    // still be read, so the cut may only touch the stored text, not where parsing goes on.
    const std::string user(200, 'u'), host(100, 'h');
    const CCalleeAddress a =
        CCalleeAddress::Split(user + "@" + host + ":5062", 5060, TableResolver);
    EXPECT_EQ(a.user, std::string(127, 'u'));
    EXPECT_EQ(a.host, std::string(63, 'h'));
    EXPECT_EQ(a.port, 5062);
    // Twenty digits exceed even a 64-bit integer. The result must stay above 65535, so that a
    // caller can still tell it from a real port.
    EXPECT_GT(CCalleeAddress::Split("x:99999999999999999999", 5060, TableResolver).port, 65535)
        << "too many digits stay an impossible port, without overflow";
}

TEST(CalleeAddress, TheSystemResolverGivesTheDottedForm) {
    std::string dotted;
    // Needs a machine whose resolver maps localhost to the IPv4 loopback address.
    ASSERT_TRUE(CCalleeAddress::ResolveWithSystem("localhost", dotted));
    EXPECT_EQ(dotted, "127.0.0.1");
    const CCalleeAddress a =
        CCalleeAddress::Split("bob@localhost:5070", 5060, CCalleeAddress::ResolveWithSystem);
    EXPECT_EQ(a.host, "127.0.0.1");
}

TEST(DeviceTable, TakesTheFirstThreeDevicesAndTheDefault) {
    audio::DeviceList system;
    system.devices = {
        {"Built-in Microphone", 2}, {"USB Headset", 1}, {std::string(40, 'n'), 2}, {"Fourth", 1}};
    system.defaultDevice = audio::DeviceDescription{"USB Headset", 1};
    CWaveDeviceInfo table[4];
    // Four devices are offered, but slots 0 to 2 take the first three and slot 3 is kept for the
    // default, so the count is 3 and "Fourth" is dropped.
    EXPECT_EQ(devicetable::Fill(system, table), 3);
    EXPECT_STREQ(table[0].szPname, "Built-in Microphone");
    EXPECT_EQ(table[0].nChannels, 2);
    // The name of 40 bytes is cut to 31.
    EXPECT_EQ(std::string(table[2].szPname), std::string(31, 'n'));
    EXPECT_STREQ(table[3].szPname, "USB Headset");

    // A cut never leaves half a character: 30 bytes and a two-byte letter.
    system.devices = {{std::string(30, 'a') + "\xC3\xA9"
                                              "z",
                       1}};
    system.defaultDevice.reset();
    // The name is 30 + 2 + 1 = 33 bytes. A plain cut at 31 would keep the first byte of the
    // two-byte letter, so the whole letter goes and 30 bytes remain.
    EXPECT_EQ(devicetable::Fill(system, table), 1);
    EXPECT_EQ(std::string(table[0].szPname), std::string(30, 'a'));
    // The table still held "USB Headset" here from the first Fill, so this also shows that Fill
    // empties the default slot.
    EXPECT_STREQ(table[3].szPname, "") << "no default device";
    EXPECT_EQ(table[3].nChannels, 0);

    EXPECT_EQ(devicetable::Fill(audio::DeviceList{}, table), 0);
}

TEST(DeviceTable, FindsAnExactNameInTheFirstSlots) {
    CWaveDeviceInfo table[4];
    audio::DeviceList system;
    system.devices = {{"Mic", 1}, {"Headset", 1}, {"Mic", 2}};
    system.defaultDevice = audio::DeviceDescription{"Default Only", 1};
    // Count is 3 and excludes the default in slot 3, which is why Find misses "Default Only".
    const int count = devicetable::Fill(system, table);
    struct {
        const char* name;
        int slot;
    } cases[] = {
        {"Mic", 0},                              // a name that exists twice: the lower slot
        {"Headset", 1},   {"headset", -1},       // case counts
        {"Head", -1},                            // the whole name
        {"Headset ", -1}, {"Default Only", -1},  // slot 3 is never matched by name
        {"", -1},         {nullptr, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devicetable::Find(table, count, c.name), c.slot) << (c.name ? c.name : "null");
    // "Headset" is still in slot 1, but a count of 1 limits the search to slot 0.
    EXPECT_EQ(devicetable::Find(table, 1, "Headset"), -1) << "only slots below the count";
}

}  // namespace
