// Tests of the CSTA device and switching-function queries.
#include "cti/csta_queries.h"

#include <gtest/gtest.h>

#include "csta_fixture.h"

namespace {

// Gives each test a connection logged in to example.org. The session matters to the answers: it
// decides which domain's devices are listed and which devices may be asked about.
class csta_queries : public cti_test {
protected:
    void SetUp() override {
        cti_test::SetUp();
        ASSERT_EQ(log_in(client).size(), 20u);
    }
    // Adds a registration that ends seconds_left from now; a negative value makes one that has
    // already expired. "tuser" holds the account's row id.
    int add_registration(int account, const char* user_agent, const char* instance, int64_t seconds_left) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("user_agent"), str(user_agent), false, false);
        registrations.set(r, str("instance"), str(instance), false, false);
        // Time is counted in nanoseconds: 100 seconds become 100,000,000,000, which needs the
        // 64-bit type of seconds_left.
        rtimestamp expiry(rtimestamp::now().value + seconds_left * 1000000000);
        registrations.set(r, str("date"), timestamp((uint64_t)expiry.value).to_hex(), false, false);
        return r;
    }
    http_request client{0, false};
};

TEST_F(csta_queries, fixed_answers) {
    std::string caps = ask1(client, "<GetSwitchingFunctionCaps/>");
    // rfind with position 0 can match nowhere but at the very start, so this tests a prefix. The
    // end of the answer is checked separately and the long middle is left open.
    EXPECT_EQ(caps.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetSwitchingFunctionCapsResponse xmlns=\""
                         "http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><switchingSubDomainName>"
                         "VuzEduzad</switchingSubDomainName><manufacturerName>Quorlan</manufacturerName>",
                         0),
              0u);
    EXPECT_NE(caps.find("<lampLabel>128</lampLabel><charactersToSend>128</charactersToSend></maxLengthParameters>"
                        "</GetSwitchingFunctionCapsResponse>"),
              std::string::npos);
    std::string features = ask1(client, "<GetCSTAFeatures/>");
    EXPECT_NE(features.find("<callControlEvtsList><connectionCleared/><delivered/><diverted/>"), std::string::npos);
    // Compared as a whole. Its declaration says "utf-8" in lower case, unlike the capabilities
    // answer above, and the snapshot data is an empty element.
    EXPECT_EQ(ask1(client, "<SnapshotDevice><snapshotObject>40@example.org</snapshotObject></SnapshotDevice>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapshotDeviceResponse xmlns=\"http://www.ecma-"
              "international.org/standards/ecma-323/csta/ed4\"><crossRefIDorSnapshotData><snapshotData />"
              "</crossRefIDorSnapshotData></SnapshotDeviceResponse>");
}

TEST_F(csta_queries, switching_function_devices_lists_the_sessions_extensions) {
    add_account(d, "100");
    add_account(d, "20");
    // An account of type "hunts" belongs to the domain but is no device, so 30 must be missing
    // from the list below.
    add_account(d, "30", "hunts");
    std::vector<std::string> invokes;
    size_t before = client.detached_output.length();
    // The frame is sent by hand because ask() does not hand back the invoke ids, which are needed
    // here.
    client.on_input(str::from(csta_frame("0077", "<GetSwitchingFunctionDevices/>")));
    std::vector<std::string> f = csta_frames(client.detached_output.to_string().substr(before), &invokes);
    ASSERT_EQ(f.size(), 2u);
    // The answer repeats the request's id 0077. The list follows as a separate frame under 9999,
    // and the serviceCrossRefID in both ties them together.
    EXPECT_EQ(invokes, (std::vector<std::string>{"0077", "9999"}));
    std::string id = between(f[0], "<serviceCrossRefID>", "</serviceCrossRefID>");
    ASSERT_EQ(id.size(), 20u);
    // The extensions are sorted as text: "100" comes before "20" although it is the larger number.
    EXPECT_EQ(f[1], "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SwitchingFunctionDevices xmlns=\"http://www.ecma-"
                    "international.org/standards/ecma-323/csta/ed4\"><serviceCrossRefID>" +
                        id +
                        "</serviceCrossRefID><lastSegment>true</lastSegment><deviceList>"
                        "<device><deviceID>100@example.org</deviceID></device>"
                        "<device><deviceID>20@example.org</deviceID></device>"
                        "<device><deviceID>40@example.org</deviceID></device>"
                        "<device><deviceID>41@example.org</deviceID></device>"
                        "</deviceList></SwitchingFunctionDevices>");
    // Each request draws a new id.
    EXPECT_NE(between(ask1(client, "<GetSwitchingFunctionDevices/>"), "<serviceCrossRefID>", "</serviceCrossRefID>"),
              id);
    // A session of the other domain sees only its own.
    http_request other(0, false);
    ASSERT_FALSE(log_in(other, "other.org").empty());
    f = ask(other, "<GetSwitchingFunctionDevices/>");
    ASSERT_EQ(f.size(), 2u);
    // Extension 40 exists in both domains, so the list must be selected by domain and not by
    // number.
    EXPECT_NE(f[1].find("<deviceList><device><deviceID>40@other.org</deviceID></device></deviceList>"),
              std::string::npos);
}

TEST_F(csta_queries, a_long_device_list_goes_in_segments) {
    // Extensions 1000 to 3999. At 54 bytes per device element they need 162,000 bytes, far above
    // the 65,535 that a frame's two-byte length can express, so the list has to be split.
    for (int i = 0; i < 3000; i++) add_account(d, str::format("%d", 1000 + i).to_string().c_str());
    str all = csta_switching_function_devices_message(str("abcdefghij0123456789"), d);
    std::vector<std::string> invokes;
    std::vector<std::string> f = csta_frames(all.to_string(), &invokes);
    ASSERT_GE(f.size(), 2u);
    size_t bytes = 0, devices = 0;
    for (size_t i = 0; i < f.size(); i++) {
        // Adds back the 8 header bytes per frame. csta_frames stops quietly at a bad or incomplete
        // frame, so only a sum equal to the full length shows that nothing was lost.
        bytes += f[i].size() + 8;
        EXPECT_EQ(invokes[i], "9999");
        // Just the final frame may say true; a client that saw it earlier would stop collecting
        // too soon.
        EXPECT_NE(f[i].find(i + 1 == f.size() ? "<lastSegment>true</lastSegment>" : "<lastSegment>false</lastSegment>"),
                  std::string::npos);
        // The closing bracket in the search text keeps "<deviceList>" and "<deviceID>" from being
        // counted.
        for (size_t at = f[i].find("<device>"); at != std::string::npos; at = f[i].find("<device>", at + 1)) devices++;
    }
    EXPECT_EQ(bytes, (size_t)all.length());
    // The 3000 added here plus 40 and 41 from the fixture, so no device is lost or repeated where
    // segments meet.
    EXPECT_EQ(devices, 3002u);
}

TEST_F(csta_queries, logical_device_information) {
    const std::string ask_40 = "<GetLogicalDeviceInformation><device>40@example.org</device></GetLogicalDeviceInformation>";
    // Asked before any registration exists: the extension is valid, but it has no physical element
    // and its device list is empty.
    std::string none = ask1(client, ask_40);
    EXPECT_EQ(none.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><GetLogicalDeviceInformationResponse xmlns=\""
                         "http://www.ecma-international.org/standards/ecma-323/csta/ed4\">  <deviceCategory>station"
                         "</deviceCategory><hasPhysicalElement>false</hasPhysicalElement><logDevServList>",
                         0),
              0u);
    EXPECT_NE(none.find("<outOfService /></deviceMaintEvtsList><otherPhysicalDeviceList></otherPhysicalDeviceList>"
                        "<appearanceAddressable>false</appearanceAddressable><appearanceType>selectedStandard"
                        "</appearanceType></GetLogicalDeviceInformationResponse>"),
              std::string::npos);

    add_registration(a40, "Phone/1.0", "", 100);
    // Same account and user agent as the row before, so if expired rows counted, the list below
    // would hold a second entry.
    add_registration(a40, "Phone/1.0", "", -100);  // expired
    std::string one = ask1(client, ask_40);
    EXPECT_NE(one.find("<hasPhysicalElement>true</hasPhysicalElement>"), std::string::npos);
    EXPECT_NE(one.find("<otherPhysicalDeviceList><deviceID>40@example.org</deviceID></otherPhysicalDeviceList>"
                       "<appearanceAddressable>false</appearanceAddressable>"),
              std::string::npos);

    // The first registration stays, so two devices are expected. The instance loses its brackets
    // and "urn:uuid:" and is appended to the address, and appearanceAddressable turns true.
    add_registration(a40, "Vako V2", "<urn:uuid:00000000-0000-1000-8000-00ffee001122>", 100);
    std::string two = ask1(client, ask_40);
    EXPECT_NE(two.find("<otherPhysicalDeviceList><deviceID>40@example.org</deviceID><deviceID>40@example.org;"
                       "instance=00000000-0000-1000-8000-00ffee001122</deviceID></otherPhysicalDeviceList>"
                       "<appearanceAddressable>true</appearanceAddressable>"),
              std::string::npos);

    // Unknown devices and devices of another domain.
    for (const char* device : {"99@example.org", "40", "40@other.org", ""}) {
        // In order: an unknown extension, a number without a domain, an extension of another
        // domain, and an empty device. They get the same refusal.
        std::string a = ask1(client, std::string("<GetLogicalDeviceInformation><device>") + device +
                                         "</device></GetLogicalDeviceInformation>");
        EXPECT_NE(a.find("<operation>invalidDeviceID</operation>"), std::string::npos) << device;
    }
}

// The byte strings contain zeros, so their lengths are given explicitly; otherwise each would end
// at its first byte. The literals are split after the hex escapes so that the digits that follow
// are not read as part of them.
TEST_F(csta_queries, bad_frames_never_crash) {
    // A zero or largest length, a five-byte message, an element that never
    // completes: a close, a wait or a refusal.
    for (const std::string& bytes :
         {std::string("\0\0\0\0" "0001<a/>", 12), std::string("\0\0\xff\xff" "0001<MonitorStart>", 22),
          std::string("\0\0\0\x05" "0", 5), std::string("\0\0\0\x10" "0001<Monito", 15)}) {
        http_request r(0, false);
        r.on_input(str::from(bytes));
        // More input after the bad bytes. The last case announces 16 bytes and sends 15, so one of
        // these completes it with broken XML; the case announcing 65,535 stays incomplete.
        r.on_input(str::from(std::string(100, 'x')));
        // Getting this far is the whole test; neither the answer nor the state of the connection
        // is checked.
        SUCCEED();
    }
}

}  // namespace
