// Branding texts, the built-in logo, the version suffix and the marker file.
#include "web/brand.h"

#include <cstdint>
#include <regex>

#include "frame_fixture.h"

namespace {

// Checks the branding functions by their results: texts looked up by number, the version suffix,
// the PNG bytes of the logo and the marker file. The logo test walks the file chunk by chunk,
// using be32 for the big-endian lengths and checksums and crc32_ref to recompute each checksum
// without the code under test.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (uint32_t)(unsigned char)s[at + 3];
}

// The CRC that PNG uses, one bit at a time: it starts from all ones, shifts right and is inverted
// at the end.
uint32_t crc32_ref(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

TEST(brand, texts_by_id) {
    EXPECT_EQ(S(get_brand_string(183)), "Vako");
    EXPECT_EQ(S(get_brand_string(187)), "Vako-PBX");
    EXPECT_EQ(S(get_brand_string(188)), "Vako PBX");
    for (int id : {185, 186}) EXPECT_FALSE(get_brand_string(id).empty()) << id;
    // 182 and 189 sit just outside the range of known ids; an unknown id gives an empty text.
    for (int id : {182, 189, 0, -1}) EXPECT_EQ(S(get_brand_string(id)), "") << id;
    // The footer's third word is the year the start-up check renews.
    EXPECT_EQ(S(get_brand_string(184).word(2, ' ')), "2010");
}

TEST(brand, version_text_and_suffix) {
    EXPECT_TRUE(std::regex_match(std::string(version_text), std::regex("[0-9]{4}-[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
    // The separator is written even when there is nothing before it.
    EXPECT_EQ(S(append_version_suffix(str())), std::string("|") + version_text);
    EXPECT_EQ(S(append_version_suffix(str("Vako-PBX"))), std::string("Vako-PBX|") + version_text);
}

TEST(brand, logo_is_an_800_by_100_rgb_png_built_once) {
    str logo = get_builtin_logo();
    std::string png = S(logo);
    ASSERT_GT(png.size(), 8u + 25u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    // Every chunk is well formed: length, type, data, CRC over type + data.
    size_t at = 8;
    std::vector<std::string> types;
    uint64_t idat = 0;
    // A chunk has 12 bytes besides its data: 4 each for length, type and CRC. The length read from
    // the file is checked against the remaining size before it is used to reach the CRC.
    while (at + 12 <= png.size()) {
        uint32_t n = be32(png, at);
        ASSERT_LE(at + 12 + n, png.size());
        std::string type = png.substr(at + 4, 4);
        EXPECT_EQ(be32(png, at + 8 + n), crc32_ref(png.substr(at + 4, 4 + n))) << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(png, at + 8), 800u);
            EXPECT_EQ(be32(png, at + 12), 100u);
            EXPECT_EQ((int)(unsigned char)png[at + 16], 8);   // bit depth
            EXPECT_EQ((int)(unsigned char)png[at + 17], 2);   // RGB
        }
        if (type == "IDAT") idat += n;
        types.push_back(type);
        at += 12 + n;
    }
    // The walk must end exactly at the last byte, so trailing bytes or a cut chunk fail here.
    EXPECT_EQ(at, png.size());
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    // Stored deflate: the raw rows (a filter byte each) plus framing.
    EXPECT_GE(idat, (uint64_t)(800 * 3 + 1) * 100);
    // Shared from the first build on.
    EXPECT_EQ(get_builtin_logo().buffer_id(), logo.buffer_id());
}

// The file has to exist and hold at least one byte; an empty one does not count.
TEST(brand, external_application_marker) {
    frame_scratch_dir dir;
    EXPECT_FALSE(has_external_application_marker());
    put("zintrax-external-application.txt", "");
    EXPECT_FALSE(has_external_application_marker());
    put("zintrax-external-application.txt", "x");
    EXPECT_TRUE(has_external_application_marker());
}

}  // namespace
