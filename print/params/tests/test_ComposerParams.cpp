#include <gtest/gtest.h>

#include <cstring>

#include "platform/error.h"
#include "print/params/ComposerParams.h"

using namespace korva;

namespace {

// A record as it arrives from a host, patched at byte offsets.
std::string RecordBytes() { return ComposerParamsToBytes(ComposerParamsDefaults()); }

void Put(std::string& bytes, size_t off, std::string_view what) { bytes.replace(off, what.size(), what); }

} // namespace

TEST(ComposerParams, DefaultsOfTheLibrary) {
    const TComposerParams p = ComposerParamsDefaults();
    const std::string b = ComposerParamsToBytes(p);
    ASSERT_EQ(b.size(), 868u);
    // Integers little endian at their offsets: Width 400, ViewZoom 150, colorBorderBox $FFFF00.
    EXPECT_EQ(b.substr(8, 4), std::string("\x90\x01\x00\x00", 4));
    EXPECT_EQ(b.substr(236, 4), std::string("\x96\x00\x00\x00", 4));
    EXPECT_EQ(b.substr(864, 4), std::string("\x00\xFF\xFF\x00", 4));
    EXPECT_EQ(b.substr(704, 11), std::string("\x0AKORVAPRINT"));
    EXPECT_EQ(p.PathConfigOverlay.Get(), "");
    EXPECT_EQ(p.LabelDefault.Get(), "NEW LABEL");
    EXPECT_TRUE(p.IsVertical && p.OverlayVisible && p.trasparentLabel);
    EXPECT_FALSE(p.IsSaveToner || p.boldLabel || p.corsiveLabel);
    for (size_t off : {217u, 218u, 219u, 233u, 241u, 250u, 357u, 469u, 686u, 703u, 855u})
        EXPECT_EQ(b[off], 0) << off;
}

TEST(ComposerParams, ReadsFaultyLengthBytesWithinTheField) {
    std::string b = RecordBytes();
    Put(b, 704, std::string("\x14" "ABCDEFGHIJKLMNOPQRST", 21));  // length 20: all 20 characters
    Put(b, 725, "\xFF");                                          // beyond 64: clamped to 64
    Put(b, 16, "\xC9");                                           // 201 in a string[200]
    Put(b, 256, std::string("\x00", 1));                          // length 0: empty
    Put(b, 240, "\x7F");                                          // any non-zero byte is true
    Put(b, 249, "\x02");
    const TComposerParams p = ComposerParamsFromBytes(b);
    EXPECT_EQ(p.AETitle.Get(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(p.ImplementationClassUID.Length(), 64u);
    EXPECT_EQ(p.ImplementationClassUID.Get(), b.substr(726, 64));  // the field's bytes, not the next length byte
    EXPECT_EQ(p.PathConfigOverlay.Bytes().size(), 200u);
    EXPECT_EQ(p.fontOverlay.Get(), "");
    EXPECT_TRUE(p.IsVertical);
    EXPECT_TRUE(p.IsSaveToner);

    EXPECT_THROW(ComposerParamsFromBytes(b.substr(0, 867)), EKorva);
}

TEST(ComposerParams, StringsAreCutBetweenCharacters) {
    TComposerParams p{};
    // 19 ASCII bytes and a two-byte character: 21 bytes do not fit string[20].
    p.AETitle.Set(std::string(19, 'A') + "\xC3\xA8");
    EXPECT_EQ(p.AETitle.Get(), std::string(19, 'A'));
    EXPECT_EQ(p.AETitle.Chars[19], 0);
    // A three-byte character at the end that fits exactly stays.
    p.AETitle.Set(std::string(17, 'A') + "\xE2\x82\xAC");
    EXPECT_EQ(p.AETitle.Get(), std::string(17, 'A') + "\xE2\x82\xAC");
    // Shorter text clears what a longer one left behind.
    p.AETitle.Set("AB");
    EXPECT_EQ(p.AETitle.Len, 2);
    EXPECT_EQ(std::string(p.AETitle.Chars, 20), std::string("AB") + std::string(18, '\0'));
    // A faulty UTF-8 byte does not pass through as it is.
    p.fontLabel.Set("Ar\xFFial");
    EXPECT_EQ(p.fontLabel.Get(), "Ar\xEF\xBF\xBDial");
}

TEST(ComposerParams, PathsAreNeverCut) {
    TComposerParams p{};
    p.PathConfigOverlay.SetPath("/a/b.config", "PathConfigOverlay");
    const std::string fits = "/" + std::string(199, 'p');
    p.PathConfigOverlay.SetPath(fits, "PathConfigOverlay");
    EXPECT_EQ(p.PathConfigOverlay.Get(), fits);
    try {
        p.PathConfigOverlay.SetPath(fits + "x", "PathConfigOverlay");
        FAIL() << "201 bytes do not fit";
    } catch (const EKorva& e) {
        EXPECT_NE(std::string(e.what()).find("PathConfigOverlay"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("200"), std::string::npos);
    }
    EXPECT_EQ(p.PathConfigOverlay.Get(), fits);  // left as it was
}
