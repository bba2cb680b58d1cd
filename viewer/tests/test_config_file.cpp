/*
 * Checks the viewer configuration reader from raw lines to finished values. LoadConfigLines sorts
 * the lines into MAIN, OVERLAY and PRESET_WL sections held in a TViewerConfigTables.
 * ReadMainConfig then turns the MAIN lines into a TMainConfig and a fixed-size TComposerParams
 * record, and FindOverlayModel and FindPresetWL choose corner texts and window presets per
 * modality from the tables. A getter map and a table of rows drive every MAIN key, and the map
 * requires each key to have at least one row. The fixture points XDG_CACHE_HOME at /cache for each
 * test and restores the caller's environment afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "dicom/Dataset.h"
#include "dicom/util/Utils.h"
#include "display/study/OverlayInfo.h"
#include "platform/error.h"
#include "platform/identity.h"
#include "platform/textfile.h"
#include "testsupport/korva_test.h"
#include "viewer/Config.h"

using namespace korva;

namespace {

// S and B turn values into the same text the expected column holds, so that one string comparison
// serves every key type; bools print as "true" or "false".
std::string S(int32_t v) { return std::to_string(v); }
std::string B(bool v) { return v ? "true" : "false"; }

using Getter = std::function<std::string(const TMainConfig&, const TComposerParams&)>;

// What each MAIN key sets, as text.
const std::map<std::string, Getter>& KeyTargets() {
    // A function-local static builds the map once, on first use. Each getter takes both output
    // records, because a MAIN key lands either in TMainConfig or in TComposerParams.
    static const std::map<std::string, Getter> m = {
        {"LANG", [](auto& c, auto&) { return c.Lang; }},
        {"HOST", [](auto& c, auto&) { return c.Host; }},
        {"PORT_HTTP", [](auto& c, auto&) { return S(c.PortHttp); }},
        {"DBNAME", [](auto& c, auto&) { return c.DbName; }},
        {"OBJ_COLOR", [](auto& c, auto&) { return S(c.ObjColor); }},
        {"OBJ_COLOR_SEL", [](auto& c, auto&) { return S(c.ObjColorSel); }},
        {"OVERLAY_COLOR", [](auto& c, auto&) { return S(c.OverlayColor); }},
        {"ORIENTATION_COLOR", [](auto& c, auto&) { return S(c.OrientationColor); }},
        {"COMPRESSION", [](auto& c, auto&) { return S(c.Compression); }},
        {"QUALITY", [](auto& c, auto&) { return S(c.Quality); }},
        {"LOAD_CD_WITH_THREAD", [](auto& c, auto&) { return S(c.LoadCDWithThread); }},
        {"REPORT_FONT_NAME", [](auto& c, auto&) { return c.ReportFontName; }},
        {"REPORT_FONT_SIZE", [](auto& c, auto&) { return S(c.ReportFontSize); }},
        {"MAXFILMS", [](auto&, auto& p) { return S(p.MaxFilms); }},
        {"SPACE_IMAGES_MM", [](auto&, auto& p) { return S(p.mmSpazioFraImages); }},
        {"SAVE_TONER", [](auto&, auto& p) { return B(p.IsSaveToner); }},
        {"PRINT_OVERLAY_FONT", [](auto&, auto& p) { return p.fontOverlay.Get(); }},
        {"PRINT_OVERLAY_SIZE_MM", [](auto&, auto& p) { return S(p.mmHeightOverlay); }},
        {"PRINT_OVERLAY_COLOR", [](auto&, auto& p) { return S(p.coloreOverlay); }},
        {"PRINT_MISURE_FONT", [](auto&, auto& p) { return p.fontMisure.Get(); }},
        {"PRINT_MISURE_SIZE_MM", [](auto&, auto& p) { return S(p.mmHeightMisure); }},
        {"PRINT_MISURE_COLOR", [](auto&, auto& p) { return S(p.coloreMisure); }},
        {"PRINT_MISURE_COLOR_SELECTED", [](auto&, auto& p) { return S(p.coloreMisureSel); }},
        {"PRINT_LABEL_FONT", [](auto&, auto& p) { return p.fontLabel.Get(); }},
        {"PRINT_LABEL_SIZE_MM", [](auto&, auto& p) { return S(p.mmHeightLabel); }},
        {"PRINT_LABEL_COLOR", [](auto&, auto& p) { return S(p.coloreLabel); }},
        {"PRINT_LABEL_COLOR_BKGRD", [](auto&, auto& p) { return S(p.bkColorLabel); }},
        {"PRINT_LABEL_DEF", [](auto&, auto& p) { return p.LabelDefault.Get(); }},
        {"PRINT_LABEL_BKGRD_TRASP", [](auto&, auto& p) { return B(p.trasparentLabel); }},
        {"PRINT_LABEL_BOLD", [](auto&, auto& p) { return B(p.boldLabel); }},
        {"PRINT_LABEL_CURSIVE", [](auto&, auto& p) { return B(p.corsiveLabel); }},
        {"PRINT_BORDER_BOX_DMM", [](auto&, auto& p) { return S(p.dmmBorderBox); }},
        {"PRINT_BORDER_BOX_COLOR", [](auto&, auto& p) { return S(p.colorBorderBox); }},
        {"FUNC_SX", [](auto& c, auto&) { return S(c.FuncSx); }},
        {"UNLINK", [](auto& c, auto&) { return B(c.Unlink); }},
        {"OVERLAY", [](auto& c, auto&) { return B(c.Overlay); }},
        {"AUTOCINE", [](auto& c, auto&) { return B(c.AutoCine); }},
        {"AUTOCINESPEED", [](auto& c, auto&) { return S(c.AutoCineSpeed); }},
        {"MONITOR", [](auto& c, auto&) { return S(c.Monitor); }},
        {"PATH_BUFFER", [](auto& c, auto&) { return c.PathBuffer.string(); }},
        {"MAX_STUDI", [](auto& c, auto&) { return S(c.MaxStudi); }},
        {"MAX_SPAZIO_VOLUME", [](auto& c, auto&) { return S(c.MaxSpazioVolume); }},
        {"HTTPS_CA_FILE", [](auto& c, auto&) { return c.HttpsCaFile; }},
        {"REQUEST_DEADLINE", [](auto& c, auto&) { return S(c.RequestDeadlineMs); }},
        {"CONVERTER_DEADLINE", [](auto& c, auto&) { return S(c.ConverterDeadlineMs); }},
        {"MAX_OBJECT_MB", [](auto& c, auto&) { return std::to_string(c.MaxObjectBytes); }},
    };
    return m;
}

// One case of the key table: the MAIN lines to load and the text the key's getter must then
// return.
struct MainRow {
    const char* key;
    const char* conf;  // the MAIN lines; nullptr: no file at all
    const char* expected;
};

// The default buffer folder under the fixture's cache folder.
constexpr const char* kBuffer = "/cache/KorvaBuffer";

// Each row is read on its own into fresh records, so a row whose conf is nullptr shows the key's
// default. The rows pin the parsing rules as they stand. "$1F90" is hexadecimal for 8080.
// 4294967376 is 2^32 + 80 and is rejected rather than wrapped. A colour must lie between 0 and
// $FFFFFF. Sizes, speeds and counts are clamped to their range. Deadlines are given in seconds and
// stored as milliseconds, so 120 becomes 120000. MAX_OBJECT_MB is multiplied by 2^20, so 64
// becomes 67108864.
const MainRow kMainRows[] = {
    // LANG: text as it stands after "=", always assigned.
    {"LANG", nullptr, ""},
    {"LANG", "LANG=Italiano", "Italiano"},
    {"LANG", "LANG= Deutsch ", " Deutsch "},
    {"LANG", "LANG =Italiano", ""},  // untrimmed name: no LANG line
    {"LANG", " LANG=Italiano", ""},
    {"LANG", "lang=English", "English"},  // names ignore case
    {"LANG", "LANG=first\nLANG=second", "first"},
    {"LANG", "LANG=a=b", "a=b"},
    {"LANG", "LANG", ""},
    // HOST, PORT_HTTP, DBNAME: looked at only when present.
    {"HOST", nullptr, "localhost"},
    {"HOST", "HOST=pacs.example", "pacs.example"},
    {"HOST", "HOST=", ""},
    {"HOST", "HOST= pacs.example ", "pacs.example"},
    {"PORT_HTTP", nullptr, "3080"},
    {"PORT_HTTP", "PORT_HTTP=8080", "8080"},
    {"PORT_HTTP", "PORT_HTTP= 8080", "8080"},   // leading blanks are read
    {"PORT_HTTP", "PORT_HTTP=8080 ", "3080"},   // trailing ones are not
    {"PORT_HTTP", "PORT_HTTP=$1F90", "8080"},
    {"PORT_HTTP", "PORT_HTTP=", "3080"},
    {"PORT_HTTP", "PORT_HTTP=-80", "3080"},  // no TCP port: the default
    {"PORT_HTTP", "PORT_HTTP=0", "3080"},
    {"PORT_HTTP", "PORT_HTTP=65535", "65535"},
    {"PORT_HTTP", "PORT_HTTP=65536", "3080"},
    {"DBNAME", nullptr, ""},
    {"DBNAME", "DBNAME=archive", "archive"},
    // Untrimmed colours.
    {"OBJ_COLOR", nullptr, "65535"},
    {"OBJ_COLOR", "OBJ_COLOR=$FF00FF", "16711935"},
    {"OBJ_COLOR", "OBJ_COLOR=255 ", "65535"},
    {"OBJ_COLOR", "OBJ_COLOR=-1", "65535"},  // no 0x00BBGGRR colour: the default
    {"OBJ_COLOR", "OBJ_COLOR=$1000000", "65535"},
    {"OBJ_COLOR", "OBJ_COLOR=$FFFFFF", "16777215"},
    {"OBJ_COLOR_SEL", nullptr, "255"},
    {"OBJ_COLOR_SEL", "OBJ_COLOR_SEL=0", "0"},
    {"OVERLAY_COLOR", nullptr, "16777215"},
    {"OVERLAY_COLOR", "OVERLAY_COLOR=red", "16777215"},
    {"ORIENTATION_COLOR", nullptr, "65535"},
    {"ORIENTATION_COLOR", "ORIENTATION_COLOR=+12", "12"},
    {"COMPRESSION", nullptr, "0"},
    {"COMPRESSION", "COMPRESSION= zip ", "1"},
    {"COMPRESSION", "COMPRESSION=Lossless", "2"},
    {"COMPRESSION", "COMPRESSION=SPECTRAL", "3"},
    {"COMPRESSION", "COMPRESSION=JPEG", "0"},
    {"QUALITY", nullptr, "95"},
    {"QUALITY", "QUALITY= 80 ", "80"},
    {"QUALITY", "QUALITY=10", "10"},
    {"QUALITY", "QUALITY=100", "100"},
    {"QUALITY", "QUALITY=5", "95"},
    {"QUALITY", "QUALITY=300", "95"},
    {"QUALITY", "QUALITY=abc", "95"},
    {"QUALITY", "QUALITY=4294967376", "95"},  // 80 above 2^32: no integer at all
    {"LOAD_CD_WITH_THREAD", nullptr, "0"},
    {"LOAD_CD_WITH_THREAD", "LOAD_CD_WITH_THREAD= 2", "2"},
    {"LOAD_CD_WITH_THREAD", "LOAD_CD_WITH_THREAD=3", "0"},
    {"LOAD_CD_WITH_THREAD", "LOAD_CD_WITH_THREAD=-1", "0"},
    {"LOAD_CD_WITH_THREAD", "LOAD_CD_WITH_THREAD=x", "0"},
    {"REPORT_FONT_NAME", nullptr, ""},  // always assigned: an absent key empties it
    {"REPORT_FONT_NAME", "REPORT_FONT_NAME= Courier New ", "Courier New"},
    {"REPORT_FONT_SIZE", nullptr, "12"},
    {"REPORT_FONT_SIZE", "REPORT_FONT_SIZE=10", "10"},
    {"REPORT_FONT_SIZE", "REPORT_FONT_SIZE=0", "12"},
    {"REPORT_FONT_SIZE", "REPORT_FONT_SIZE=-3", "12"},
    {"REPORT_FONT_SIZE", "REPORT_FONT_SIZE=2147483647", "12"},
    {"MAXFILMS", nullptr, "0"},
    {"MAXFILMS", "MAXFILMS=3", "3"},
    {"MAXFILMS", "MAXFILMS=-2", "0"},
    {"SPACE_IMAGES_MM", nullptr, "0"},
    {"SPACE_IMAGES_MM", "SPACE_IMAGES_MM=2", "2"},
    {"SPACE_IMAGES_MM", "SPACE_IMAGES_MM=-1", "0"},
    {"SPACE_IMAGES_MM", "SPACE_IMAGES_MM=2147483647", "1000"},
    {"SAVE_TONER", nullptr, "false"},
    {"SAVE_TONER", "SAVE_TONER=7", "true"},
    {"SAVE_TONER", "SAVE_TONER=yes", "false"},
    {"PRINT_OVERLAY_FONT", nullptr, "Arial"},
    {"PRINT_OVERLAY_FONT", "PRINT_OVERLAY_FONT=", "Arial"},
    {"PRINT_OVERLAY_FONT", "PRINT_OVERLAY_FONT= Liberation Sans ", "Liberation Sans"},
    {"PRINT_OVERLAY_SIZE_MM", nullptr, "7"},
    {"PRINT_OVERLAY_SIZE_MM", "PRINT_OVERLAY_SIZE_MM=0", "1"},
    {"PRINT_OVERLAY_SIZE_MM", "PRINT_OVERLAY_SIZE_MM=-5", "1"},
    {"PRINT_OVERLAY_SIZE_MM", "PRINT_OVERLAY_SIZE_MM=9", "9"},
    {"PRINT_OVERLAY_SIZE_MM", "PRINT_OVERLAY_SIZE_MM=1000", "1000"},
    {"PRINT_OVERLAY_SIZE_MM", "PRINT_OVERLAY_SIZE_MM=2000000000", "1000"},
    {"PRINT_OVERLAY_COLOR", nullptr, "255"},
    {"PRINT_OVERLAY_COLOR", "PRINT_OVERLAY_COLOR=65280", "65280"},
    {"PRINT_MISURE_FONT", nullptr, "Arial"},
    {"PRINT_MISURE_FONT", "PRINT_MISURE_FONT=Tahoma", "Tahoma"},
    {"PRINT_MISURE_SIZE_MM", nullptr, "5"},
    {"PRINT_MISURE_SIZE_MM", "PRINT_MISURE_SIZE_MM=0", "1"},
    {"PRINT_MISURE_SIZE_MM", "PRINT_MISURE_SIZE_MM=1001", "1000"},
    {"PRINT_MISURE_COLOR", nullptr, "65535"},
    {"PRINT_MISURE_COLOR", "PRINT_MISURE_COLOR= 1", "1"},
    {"PRINT_MISURE_COLOR_SELECTED", nullptr, "255"},
    {"PRINT_MISURE_COLOR_SELECTED", "PRINT_MISURE_COLOR_SELECTED=abc", "255"},
    {"PRINT_MISURE_COLOR_SELECTED", "PRINT_MISURE_COLOR_SELECTED=-2147483648", "255"},
    {"PRINT_LABEL_FONT", nullptr, "Arial"},
    {"PRINT_LABEL_FONT", "PRINT_LABEL_FONT=Courier", "Courier"},
    {"PRINT_LABEL_SIZE_MM", nullptr, "6"},
    {"PRINT_LABEL_SIZE_MM", "PRINT_LABEL_SIZE_MM=-1", "1"},
    {"PRINT_LABEL_SIZE_MM", "PRINT_LABEL_SIZE_MM=99999", "1000"},
    {"PRINT_LABEL_COLOR", nullptr, "16777215"},
    {"PRINT_LABEL_COLOR", "PRINT_LABEL_COLOR=0", "0"},
    {"PRINT_LABEL_COLOR_BKGRD", nullptr, "0"},
    {"PRINT_LABEL_COLOR_BKGRD", "PRINT_LABEL_COLOR_BKGRD=255", "255"},
    {"PRINT_LABEL_COLOR_BKGRD", "PRINT_LABEL_COLOR_BKGRD=-1", "0"},
    {"PRINT_LABEL_DEF", nullptr, "NEW LABEL"},
    {"PRINT_LABEL_DEF", "PRINT_LABEL_DEF=  ", "NEW LABEL"},
    {"PRINT_LABEL_DEF", "PRINT_LABEL_DEF= Sinistra ", "Sinistra"},
    {"PRINT_LABEL_BKGRD_TRASP", nullptr, "true"},
    {"PRINT_LABEL_BKGRD_TRASP", "PRINT_LABEL_BKGRD_TRASP=0", "false"},
    {"PRINT_LABEL_BKGRD_TRASP", "PRINT_LABEL_BKGRD_TRASP=no", "true"},
    {"PRINT_LABEL_BOLD", nullptr, "false"},
    {"PRINT_LABEL_BOLD", "PRINT_LABEL_BOLD=-1", "true"},
    {"PRINT_LABEL_CURSIVE", nullptr, "false"},
    {"PRINT_LABEL_CURSIVE", "PRINT_LABEL_CURSIVE=1", "true"},
    {"PRINT_BORDER_BOX_DMM", nullptr, "0"},
    {"PRINT_BORDER_BOX_DMM", "PRINT_BORDER_BOX_DMM=-4", "0"},
    {"PRINT_BORDER_BOX_DMM", "PRINT_BORDER_BOX_DMM=15", "15"},
    {"PRINT_BORDER_BOX_DMM", "PRINT_BORDER_BOX_DMM=2147483647", "10000"},
    {"PRINT_BORDER_BOX_COLOR", nullptr, "16777215"},
    {"PRINT_BORDER_BOX_COLOR", "PRINT_BORDER_BOX_COLOR= $FF ", "255"},
    {"PRINT_BORDER_BOX_COLOR", "PRINT_BORDER_BOX_COLOR=-16", "16777215"},
    {"FUNC_SX", nullptr, "0"},
    {"FUNC_SX", "FUNC_SX=4", "4"},
    {"FUNC_SX", "FUNC_SX=9", "9"},  // kept; no tool matches it
    {"UNLINK", nullptr, "false"},
    {"UNLINK", "UNLINK= yes ", "true"},
    {"UNLINK", "UNLINK=Y", "false"},
    {"OVERLAY", nullptr, "true"},
    {"OVERLAY", "OVERLAY= no", "false"},
    {"OVERLAY", "OVERLAY=off", "true"},
    {"AUTOCINE", nullptr, "false"},
    {"AUTOCINE", "AUTOCINE=YES", "true"},
    {"AUTOCINESPEED", nullptr, "12"},
    {"AUTOCINESPEED", "AUTOCINESPEED=25", "20"},
    {"AUTOCINESPEED", "AUTOCINESPEED=20", "20"},
    {"AUTOCINESPEED", "AUTOCINESPEED=1", "1"},
    {"AUTOCINESPEED", "AUTOCINESPEED=0", "1"},
    {"AUTOCINESPEED", "AUTOCINESPEED=-7", "1"},
    {"AUTOCINESPEED", "AUTOCINESPEED=fast", "12"},
    {"MONITOR", nullptr, "-1"},
    {"MONITOR", "MONITOR= 2 ", "2"},
    {"PATH_BUFFER", nullptr, kBuffer},
    {"PATH_BUFFER", "PATH_BUFFER=   ", kBuffer},
    {"PATH_BUFFER", "PATH_BUFFER= /srv/korva buffer ", "/srv/korva buffer"},
    {"MAX_STUDI", nullptr, "100"},
    {"MAX_STUDI", "MAX_STUDI=5", "10"},
    {"MAX_STUDI", "MAX_STUDI=501", "500"},
    {"MAX_STUDI", "MAX_STUDI=250", "250"},
    {"MAX_STUDI", "MAX_STUDI=many", "100"},
    {"HTTPS_CA_FILE", nullptr, ""},
    {"HTTPS_CA_FILE", "HTTPS_CA_FILE= /etc/korva/archive-ca.pem ", "/etc/korva/archive-ca.pem"},
    {"REQUEST_DEADLINE", nullptr, "30000"},
    {"REQUEST_DEADLINE", "REQUEST_DEADLINE=120", "120000"},
    {"REQUEST_DEADLINE", "REQUEST_DEADLINE=0", "30000"},  // no deadline is no choice
    {"REQUEST_DEADLINE", "REQUEST_DEADLINE=soon", "30000"},
    {"CONVERTER_DEADLINE", nullptr, "60000"},
    {"CONVERTER_DEADLINE", "CONVERTER_DEADLINE= 5 ", "5000"},
    {"CONVERTER_DEADLINE", "CONVERTER_DEADLINE=0", "60000"},  // no deadline is no choice
    {"CONVERTER_DEADLINE", "CONVERTER_DEADLINE=86401", "60000"},
    {"MAX_OBJECT_MB", nullptr, "536870912"},
    {"MAX_OBJECT_MB", "MAX_OBJECT_MB=64", "67108864"},
    {"MAX_OBJECT_MB", "MAX_OBJECT_MB=4096", "2147483648"},  // the most there is
    {"MAX_OBJECT_MB", "MAX_OBJECT_MB=0", "536870912"},
    {"MAX_OBJECT_MB", "MAX_OBJECT_MB=-1", "536870912"},
    {"MAX_SPAZIO_VOLUME", nullptr, "90"},
    {"MAX_SPAZIO_VOLUME", "MAX_SPAZIO_VOLUME=85%", "85"},
    {"MAX_SPAZIO_VOLUME", "MAX_SPAZIO_VOLUME= %7%5 ", "75"},
    {"MAX_SPAZIO_VOLUME", "MAX_SPAZIO_VOLUME=5", "10"},
    {"MAX_SPAZIO_VOLUME", "MAX_SPAZIO_VOLUME=150%", "100"},
};

// The fixture fixes the buffer folder's base and provides a shared tables object. Tests reload the
// tables before reading them.
class ConfigTest : public ::testing::Test {
protected:
    // The variables the buffer folder is named from, as the test found them.
    static constexpr const char* kFolderVariables[] = {"XDG_CACHE_HOME", "HOME"};
    // The current values are saved before any are changed, so TearDown can put back exactly what
    // it found.
    void SetUp() override {
        for (const char* name : kFolderVariables)
            if (const char* v = std::getenv(name)) saved_[name] = v;
        // Pinning the cache folder makes kBuffer hold on any machine, whatever that machine's own
        // cache setting is.
        setenv("XDG_CACHE_HOME", "/cache", 1);
    }
    // A variable that was set before the test gets its old value back; one that was unset is
    // removed again rather than kept at a value a test gave it.
    void TearDown() override {
        for (const char* name : kFolderVariables) {
            const auto it = saved_.find(name);
            if (it != saved_.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Holds only the variables that were set when SetUp ran; a missing entry means "unset".
    std::map<std::string, std::string> saved_;
    TViewerConfigTables tables;
};

} // namespace

// Two passes are made. The first proves every key in the getter map has at least one row, and the
// second runs the rows.
TEST_F(ConfigTest, MainKeyTable) {
    for (const auto& [key, getter] : KeyTargets()) {
        bool covered = false;
        // The flag is ORed across all rows, so one matching row anywhere in the table is enough.
        for (const MainRow& r : kMainRows) covered = covered || key == r.key;
        EXPECT_TRUE(covered) << key << " has no row";
    }
    for (const MainRow& r : kMainRows) {
        SCOPED_TRACE(std::string(r.key) + " <- " + (r.conf ? r.conf : "(no file)"));
        // This stops the row at once on a key the map lacks; otherwise at() below would throw out
        // of the test.
        ASSERT_TRUE(KeyTargets().count(r.key));
        // The lines go through the whole file path, under the MAIN header.
        LoadConfigLines(r.conf ? SplitTextLines(std::string("{MAIN}\n") + r.conf) : TStringList{}, tables);
        // The records are made afresh for each row, so a value set by one row cannot pass for the
        // default in the next; `params{}` zero-initialises the record.
        TMainConfig cfg;
        TComposerParams params{};
        // The folder passed here becomes the base of PathConfigOverlay, which
        // FixedRecordFieldsAndIdentity checks.
        ReadMainConfig(tables.ConfigMain, cfg, params, "/opt/korva");
        EXPECT_EQ(KeyTargets().at(r.key)(cfg, params), r.expected);
    }
}

// With no MAIN lines at all, these fields still get fixed values, so they do not depend on the
// file.
TEST_F(ConfigTest, FixedRecordFieldsAndIdentity) {
    TMainConfig cfg;
    TComposerParams p{};
    ReadMainConfig({}, cfg, p, "/opt/korva");
    // The path is the folder given to ReadMainConfig joined with "/OverlayComposer.config".
    EXPECT_EQ(p.PathConfigOverlay.Get(), "/opt/korva/OverlayComposer.config");
    EXPECT_EQ(p.Width, 400);
    EXPECT_EQ(p.Height, 800);
    EXPECT_EQ(p.CountX, 4);
    EXPECT_EQ(p.CountY, 4);
    EXPECT_EQ(p.ViewZoom, 100);
    EXPECT_TRUE(p.IsVertical);
    EXPECT_EQ(p.IdFilmSize, 12);
    EXPECT_TRUE(p.OverlayVisible);
    EXPECT_EQ(p.AETitle.Get(), "KORVIEWER");
    EXPECT_EQ(p.Timeout, 5000);
    EXPECT_EQ(p.ImplementationClassUID.Get(), kImplementationClassUid);
    EXPECT_EQ(p.ImplementationVersionName.Get(), "KORVASTORE 2.0");
}

TEST_F(ConfigTest, TooLongOverlayModelPathIsRefused) {
    TMainConfig cfg;
    TComposerParams p{};
    // 178 + "/" + 22 bytes = 201 bytes: one more than the field holds.
    const std::string dir = "/" + std::string(177, 'd');
    // The read must throw rather than store a cut path. Reaching FAIL means it returned normally.
    try {
        ReadMainConfig({}, cfg, p, dir);
        FAIL() << "a path that does not fit must not be cut";
    } catch (const EKorva& e) {
        // The message has to name the field that failed to fit.
        EXPECT_NE(std::string(e.what()).find("PathConfigOverlay"), std::string::npos) << e.what();
    }
    // 200 bytes fit exactly.
    ReadMainConfig({}, cfg, p, "/" + std::string(176, 'd'));
    EXPECT_EQ(p.PathConfigOverlay.Length(), 200u);
}

TEST_F(ConfigTest, LongFontNamesKeepWholeCharacters) {
    const std::string e2 = "\xC3\xA8";  // two bytes
    std::string wide;
    for (int i = 0; i < 120; ++i) wide += e2;
    std::string ascii(130, 'x');
    // These lines carry no section header, and lines before any header are read as MAIN, as
    // HeaderAndCommentRules also shows.
    LoadConfigLines({"PRINT_OVERLAY_FONT=" + ascii, "PRINT_MISURE_FONT=a" + wide, "PRINT_LABEL_DEF=" + wide}, tables);
    TMainConfig cfg;
    TComposerParams p{};
    ReadMainConfig(tables.ConfigMain, cfg, p, "/opt");
    // The 130 single-byte characters are cut to the 100 bytes the font field keeps.
    EXPECT_EQ(p.fontOverlay.Get(), std::string(100, 'x'));
    EXPECT_EQ(p.fontMisure.Get(), "a" + TruncateStr(wide, 49));  // 99 bytes: the 50th would split
    // Fifty two-byte characters are exactly 100 bytes, so no character is split.
    EXPECT_EQ(p.LabelDefault.Get(), TruncateStr(wide, 50));
}

// Traced: a line before any header is MAIN, and so is " ;not a comment", whose semicolon is not in
// the first column. Blank lines and "; comment" are dropped. Headers match with blanks inside the
// braces, in any case, and with text after the closing brace. Lines under {UNKNOWN}, and the line
// after the unclosed {MAIN, are dropped.
TEST_F(ConfigTest, HeaderAndCommentRules) {
    LoadConfigLines(SplitTextLines("LANG=before\n"
                                   "; comment\n"
                                   " ;not a comment=1\n"
                                   "   \n"
                                   "\n"
                                   "{ overlay }\n"
                                   "[CT]\n"
                                   "model line\n"
                                   "{ main }\n"
                                   "QUALITY=80\n"
                                   "{UNKNOWN}\n"
                                   "DROPPED=1\n"
                                   "{MAIN\n"
                                   "ALSO_DROPPED=1\n"
                                   "{PRESET_WL} trailing text\n"
                                   "Lung,1500,-600\n"
                                   "{Main}\n"
                                   "LANG=after\n"
                                   "\tTAB=1"), tables);
    // The leading tab of the last line is kept, so MAIN lines are stored untrimmed.
    EXPECT_EQ(tables.ConfigMain, (TStringList{"LANG=before", " ;not a comment=1", "QUALITY=80", "LANG=after", "\tTAB=1"}));
    // The model line lies under [CT] in the OVERLAY section opened by "{ overlay }".
    EXPECT_EQ(FindOverlayModel(tables, "CT", ""), TStringList{"model line"});
    ASSERT_EQ(tables.PresetGroups.size(), 1u);
    ASSERT_EQ(tables.PresetGroups[0].Presets.size(), 1u);
    EXPECT_EQ(tables.PresetGroups[0].Presets[0].Nome, "Lung");
    // Of two lines with the same name, ConfigValue returns the first, which matches the LANG row
    // "first".
    EXPECT_EQ(ConfigValue(tables.ConfigMain, "LANG"), "before");
}

TEST_F(ConfigTest, OverlayGroups) {
    LoadConfigLines(SplitTextLines("{OVERLAY}\n"
                                   "default 1   \n"
                                   "  default 2\n"
                                   "[CT, MR]\n"
                                   "ct 1\n"
                                   "ct 2\t \n"
                                   "ct 3\n"
                                   "[ , US ,, ]\n"
                                   "us\n"
                                   "[1.2.840.10008.5.1.4.1.1.7, MR\n"
                                   "sc\n"
                                   "[A/B]\n"
                                   "slash\n"
                                   "[]\n"
                                   "no keys\n"), tables);
    // Trailing blanks are cut from model lines and leading ones are kept: "default 1   " becomes
    // "default 1" and "  default 2" stays as it is.
    EXPECT_EQ(tables.DefaultOverlayModel, (TStringList{"default 1", "  default 2"}));
    // Five groups are counted: [CT, MR], the US header with empty items, the unclosed header with
    // the UID, [A/B] and [].
    ASSERT_EQ(tables.OverlayGroups.size(), 5u);
    // The trailing tab and blank after "ct 2" are cut, as in the default model.
    const TStringList ct{"ct 1", "ct 2", "ct 3"};
    EXPECT_EQ(FindOverlayModel(tables, "CT", "1.2.3"), ct);
    // MR was named again by a later header: the last one wins.
    EXPECT_EQ(FindOverlayModel(tables, "MR", ""), TStringList{"sc"});
    // Blanks around items are trimmed and empty items between commas are skipped, so " US "
    // becomes the key US.
    EXPECT_EQ(FindOverlayModel(tables, "US", ""), TStringList{"us"});
    EXPECT_EQ(tables.OverlayKeyTable.Count(), 5);  // CT, MR, US, the SOP class UID, "A/B": no empty keys
    // The SOP class is looked at before the modality.
    EXPECT_EQ(FindOverlayModel(tables, "CT", "1.2.840.10008.5.1.4.1.1.7"), TStringList{"sc"});
    // Lookup is case-sensitive, so "ct" misses CT and gets the default model.
    EXPECT_EQ(FindOverlayModel(tables, "ct", ""), tables.DefaultOverlayModel);  // keys match exactly
    // "A/B" is counted in the key table, yet looking it up returns the default model, as does
    // "CT/" below.
    EXPECT_EQ(FindOverlayModel(tables, "A/B", ""), tables.DefaultOverlayModel);
    EXPECT_EQ(FindOverlayModel(tables, "CT/", ""), tables.DefaultOverlayModel);
    // With neither a modality nor a SOP class given, the default model is returned.
    EXPECT_EQ(FindOverlayModel(tables, "", ""), tables.DefaultOverlayModel);
    EXPECT_EQ(FindOverlayModel(tables, "PT", "9.9"), tables.DefaultOverlayModel);

    // Every group here has lines, so no notices are logged.
    EXPECT_TRUE(tables.Notices.empty());

    // Rebuilt from scratch on every load; without a model of the file's, the built-in one.
    LoadConfigLines({}, tables);
    // The groups, the key table and the default model are all cleared before the new lines are
    // read.
    EXPECT_TRUE(tables.OverlayGroups.empty());
    EXPECT_EQ(tables.DefaultOverlayModel, BuiltInOverlayModel());
    EXPECT_EQ(tables.OverlayKeyTable.Count(), 0);
    EXPECT_EQ(FindOverlayModel(tables, "CT", ""), BuiltInOverlayModel());
}

// Whatever the file leaves without corner texts shows the built-in ones: no
// file or no OVERLAY section at all, a section whose lines all stand in
// groups, a group left without lines (its header noted for the log). What the
// file gives stays the file's.
TEST_F(ConfigTest, CornerTextsTheFileDoesNotGiveAreTheBuiltInOnes) {
    // The built-in model has to carry each tag a study display relies on, as listed below.
    const TStringList& builtIn = BuiltInOverlayModel();
    // Patient, ID, birth date, study, series and image number, window/level and frame.
    for (const char* tag : {"$(0010,0010)", "$(0010,0020)", "$(0010,0030)", "$(0008,1030)", "$(0020,0011)",
                            "$(0020,0013)", "#(0)", "#(1)", "#(2)"})
        EXPECT_TRUE(std::any_of(builtIn.begin(), builtIn.end(),
                                [&](const std::string& l) { return l.find(tag) != std::string::npos; }))
            << tag;
    struct Case {
        const char* file;
        TStringList defaultModel, ct, mr;
        // Each entry is the group header exactly as written, since the notice quotes it.
        std::vector<std::string> noticed;  // the headers the notices name
    };
    // "1:" and "0:" prefix the lines given to FitOverlayModel's corner texts in these cases; mine
    // fills the default model and ct fills one group.
    const TStringList mine{"1:mine"}, ct{"0:ct"};
    // Traced case: in "1:mine", "[CT", "[MR]", "0:ct", the header [CT is followed straight by
    // [MR], so it gets no lines. CT falls back to the default "mine", MR gets "0:ct", and a single
    // notice quotes "[CT".
    for (const Case& c : std::vector<Case>{
             {"", builtIn, builtIn, builtIn, {}},
             {"{MAIN}\nQUALITY=80\n", builtIn, builtIn, builtIn, {}},
             {"{PRESET_WL}\nBrain,80,40\n", builtIn, builtIn, builtIn, {}},
             {"{OVERLAY}\n1:mine\n", mine, mine, mine, {}},
             {"{OVERLAY}\n[CT]\n0:ct\n", builtIn, ct, builtIn, {}},
             {"{OVERLAY}\n1:mine\n[CT]\n0:ct\n", mine, ct, mine, {}},
             // An unclosed header, then another group: the first has no lines.
             {"{OVERLAY}\n1:mine\n[CT\n[MR]\n0:ct\n", mine, mine, ct, {"[CT"}},
             {"{OVERLAY}\n[CT, MR\n{MAIN}\nQUALITY=80\n", builtIn, builtIn, builtIn, {"[CT, MR"}},
         }) {
        SCOPED_TRACE(c.file);
        LoadConfigLines(SplitTextLines(c.file), tables);
        EXPECT_EQ(tables.DefaultOverlayModel, c.defaultModel);
        EXPECT_EQ(FindOverlayModel(tables, "CT", ""), c.ct);
        EXPECT_EQ(FindOverlayModel(tables, "MR", ""), c.mr);
        // There is one notice for each group header left without lines, in file order, and none
        // otherwise.
        ASSERT_EQ(tables.Notices.size(), c.noticed.size());
        for (size_t i = 0; i < c.noticed.size(); ++i)
            EXPECT_EQ(tables.Notices[i], "korvaViewer.conf, {OVERLAY}: the group \"" + c.noticed[i] +
                                             "\" has no lines: its images show the default corner texts");
    }
}

// Group order: the unnamed group first, then CT, MR, CT again, PT, and the unclosed "[Empty" read
// as the group Empty.
TEST_F(ConfigTest, PresetGroups) {
    LoadConfigLines(SplitTextLines("{PRESET_WL}\n"
                                   "Default, 400, 40\n"
                                   "[CT]\n"
                                   " Bone , 2000 , 500 \n"
                                   "OnlyName\n"
                                   "Bad, wide, -\n"
                                   "Partial,350\n"
                                   "[ MR ]\n"
                                   "T1,600,300,extra\n"
                                   "[CT]\n"
                                   "Shadowed,1,1\n"
                                   "[PT]\n"
                                   "Zero,0,10\n"
                                   "Negative,-400,10\n"
                                   "[Empty"), tables);
    // Six groups result: the unnamed one before the first header counts, and the second [CT] is
    // kept as a group of its own.
    ASSERT_EQ(tables.PresetGroups.size(), 6u);
    // Group names are trimmed, which this test shows with " MR " below.
    EXPECT_EQ(tables.PresetGroups[0].Name, "");
    EXPECT_EQ(tables.PresetGroups[5].Name, "Empty");

    struct Expected {
        std::string nome;
        float ww, wl;
    };
    // Compares name, width and level one by one, so a failure names the preset concerned.
    auto check = [](const TWLPreset& got, const std::vector<Expected>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Nome, want[i].nome);
            EXPECT_EQ(got[i].WW, want[i].ww) << want[i].nome;
            EXPECT_EQ(got[i].WL, want[i].wl) << want[i].nome;
        }
    };
    // The first group of the name wins.
    check(FindPresetWL(tables, "CT"), {{"Bone", 2000, 500}, {"OnlyName", 2, 0}, {"Bad", 2, 0}, {"Partial", 350, 0}});
    // Fields after the level, such as "extra", are ignored.
    check(FindPresetWL(tables, "MR"), {{"T1", 600, 300}});
    // The named group is found, empty as it is, and the unnamed group is not used for it.
    check(FindPresetWL(tables, "Empty"), {});
    // A width of 0 or less (a divisor of every consumer) takes the default width.
    check(FindPresetWL(tables, "PT"), {{"Zero", 2, 10}, {"Negative", 2, 10}});
    // No group of that name: the presets before the first header.
    check(FindPresetWL(tables, "US"), {{"Default", 400, 40}});
    // Group names are case-sensitive, so "ct" falls back to the unnamed group.
    check(FindPresetWL(tables, "ct"), {{"Default", 400, 40}});

    // Reloading nothing leaves a single unnamed group with no presets.
    LoadConfigLines({}, tables);
    ASSERT_EQ(tables.PresetGroups.size(), 1u);
    EXPECT_TRUE(FindPresetWL(tables, "MR").empty());
}

// A medium without a configuration of its own still offers CT's windows; a
// group of the file replaces the built-in group of its name, and the file's
// unnamed group serves only modalities that no group names.
TEST_F(ConfigTest, BuiltInPresetsStandWhereTheFileNamesNoGroup) {
    using P = std::vector<std::tuple<std::string, float, float>>;
    // Turns the presets found for a key into (name, width, level) tuples, so a whole list compares
    // in one EXPECT_EQ.
    auto presets = [this](std::string_view key) {
        P r;
        for (const TWL& w : FindPresetWL(tables, key)) r.emplace_back(w.Nome, w.WW, w.WL);
        return r;
    };
    const P ct{{"Brain", 80, 40},  {"Soft tissue", 400, 40}, {"Mediastinum", 350, 50},
               {"Lung", 1500, -600}, {"Liver", 150, 30},      {"Bone", 1800, 400}};
    struct Case {
        const char* file;
        P ct, mr;
    };
    // Traced: an unnamed group alone serves MR, while CT keeps its built-in windows. A file [CT]
    // group replaces the built-in one, even when it is empty.
    for (const Case& c : std::vector<Case>{
             {"", ct, {}},
             {"{MAIN}\nQUALITY=80\n", ct, {}},
             {"{PRESET_WL}\n[CT]\nMine,100,50\n", {{"Mine", 100, 50}}, {}},
             {"{PRESET_WL}\nAny,300,30\n", ct, {{"Any", 300, 30}}},
             {"{PRESET_WL}\nAny,300,30\n[MR]\nT2,900,450\n", ct, {{"T2", 900, 450}}},
             // A CT group that the file leaves empty is the file's choice too.
             {"{PRESET_WL}\nAny,300,30\n[CT]\n", {}, {{"Any", 300, 30}}},
         }) {
        SCOPED_TRACE(c.file);
        LoadConfigLines(SplitTextLines(c.file), tables);
        EXPECT_EQ(presets("CT"), c.ct);
        EXPECT_EQ(presets("MR"), c.mr);
        // No case here asks for clamping or leaves an OVERLAY group empty, so none is noted.
        EXPECT_TRUE(tables.Notices.empty());
    }
}

// A preset window outside what the viewer uses takes the nearest value it
// uses (a width of at least 2, widths and levels within 2^24, which a 32-bit
// float holds exactly), and the log names the line.
TEST_F(ConfigTest, PresetWindowsOutsideWhatTheViewerUsesAreClampedAndNoted) {
    struct Case {
        const char* line;
        float ww, wl;
        bool noted;
    };
    // Traced: a width of 2147483647 or 3000000000 becomes 2^24 = 16777216, and a level of 16777217
    // becomes 16777216. Widths of 0, 1 and -400 become 2. Values exactly at ±2^24 and 2 are kept
    // without a notice, and so are missing fields.
    for (const Case& c : {Case{"Wide,2147483647,40", 16777216, 40, true}, Case{"Low,400,-2147483648", 400, -16777216, true},
                          Case{"High,400,16777217", 400, 16777216, true}, Case{"Zero,0,10", 2, 10, true},
                          // Beyond the 32-bit range, even beyond 64 bits, a number still lies on its side.
                          Case{"Beyond,3000000000,40", 16777216, 40, true},
                          Case{"Deep,400,-99999999999999999999999", 400, -16777216, true},
                          Case{"Negative,-400,10", 2, 10, true}, Case{"One,1,10", 2, 10, true},
                          Case{"Edges,16777216,-16777216", 16777216, -16777216, false},
                          Case{"Narrowest,2,0", 2, 0, false}, Case{"OnlyName", 2, 0, false}}) {
        SCOPED_TRACE(c.line);
        // Each line is loaded alone under [CT], so the single notice belongs to that line.
        LoadConfigLines(SplitTextLines(std::string("{PRESET_WL}\n[CT]\n") + c.line + "\n"), tables);
        const TWLPreset got = FindPresetWL(tables, "CT");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].WW, c.ww);
        EXPECT_EQ(got[0].WL, c.wl);
        if (!c.noted) {
            EXPECT_TRUE(tables.Notices.empty());
            continue;
        }
        ASSERT_EQ(tables.Notices.size(), 1u);
        // The notice gives the values used after clamping, printed as whole numbers.
        EXPECT_EQ(tables.Notices[0], "korvaViewer.conf, {PRESET_WL}: the preset \"" + std::string(c.line) +
                                         "\" has a window outside what the viewer uses: width " +
                                         std::to_string(static_cast<int32_t>(c.ww)) + " and level " +
                                         std::to_string(static_cast<int32_t>(c.wl)) + " are used");
    }
}

namespace {

// The lines of each corner that model compiles to on ds.
std::array<TStringList, 4> Compiled(const TStringList& model, const TDataset& ds) {
    // The corners are indexed 0 to 3; the test reads index 1 as top-left, 2 as bottom-left and 3
    // as the window corner.
    TOverlayLabel ov;
    ov.SetModelLines(model);
    ov.Compile(ds);
    return {ov.Lines(0), ov.Lines(1), ov.Lines(2), ov.Lines(3)};
}

} // namespace

// The built-in corner texts fitted to an image: a label whose attribute the
// image lacks is left out with it, the other lines close up; the patient's
// name reads as the study list reads it, also when it holds what would be a
// placeholder. A model of the file's own compiles as written.
TEST_F(ConfigTest, BuiltInCornerTextsLeaveOutWhatTheImageLacks) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> values;
        TStringList topLeft, bottomLeft;
    };
    // Traced: the spacing "1.5" prints as "1,5 mm" and the empty birth date drops its line. With
    // no series number the bottom-left reads "CR  Im: 1". Blank names give no top-left line. A
    // name that looks like a placeholder prints literally, and a name whose first group is empty
    // shows the next group.
    for (const Case& c : std::vector<Case>{
             {"a CT with all", {{0x00100010, "Doe^Archibald^^Dr"}, {0x00100020, "P1"}, {0x00100030, ""}, {0x00080060, "CT"},
               {0x00200011, "3"}, {0x00200013, "12"}, {0x00180050, "1.5"}},
              {"Doe Archibald", "ID: P1"}, {"CT Se: 3  Im: 12", "Sp: 1,5 mm"}},
             {"a radiograph without ID and thickness", {{0x00100010, "Doe^Archibald"}, {0x00080060, "CR"}, {0x00200013, "1"}},
              {"Doe Archibald"}, {"CR  Im: 1"}},
             {"blank values", {{0x00100010, "  "}, {0x00100020, " "}, {0x00080060, "US"}, {0x00200011, ""}, {0x00180050, ""}},
              {}, {"US"}},
             {"a family name only, and one that looks like a placeholder",
              {{0x00100010, "$(0010,0020)^#x"}, {0x00100020, "P2"}}, {"$(0010,0020) #x", "ID: P2"}, {}},
             {"only an ideographic group", {{0x00100010, "=Yamada^Tarou"}}, {"Yamada Tarou"}, {}},
         }) {
        SCOPED_TRACE(c.name);
        TDataset ds;
        // As the reader holds them: a name's groups are its values.
        for (const auto& [tag, value] : c.values) ds.UpdateValueAsMultipleString(tag, value, VR_UNDEF);
        // FitOverlayModel trims the built-in model to what ds holds before it is compiled.
        const auto lines = Compiled(FitOverlayModel(BuiltInOverlayModel(), ds), ds);
        EXPECT_EQ(lines[1], c.topLeft);
        EXPECT_EQ(lines[2], c.bottomLeft);
        // Window, level and frame show on every image.
        EXPECT_EQ(lines[3], (TStringList{"W: #(0)  L: #(1)", "Fr: #(2) / #(3)"}));
        // Every label must be followed directly by a non-blank. A label at the end of a line fails
        // too, because find_first_not_of then returns npos.
        for (const auto& corner : lines)
            for (const std::string& l : corner)
                for (std::string_view label : {"ID: ", "Sp: ", "Se: ", "Im: "})
                    if (const size_t at = l.find(label); at != std::string::npos) {
                        EXPECT_EQ(l.find_first_not_of(' ', at + label.size()), at + label.size())
                            << "a label without its value: " << l;
                    }
    }
    // Not the built-in model: as it stands.
    const TStringList mine{"1:ID: $(0010,0020)", "2:Sp: $(0018,0050).1 mm"};
    // A model other than the built-in one comes back unchanged, even when fitted to an empty
    // dataset.
    EXPECT_EQ(FitOverlayModel(mine, TDataset{}), mine);
}

TEST_F(ConfigTest, LoadConfigReadsTheCurrentFolder) {
    const test::ScopedTempDir dir("korva_config");
    // Back to the old folder before the temporary one goes.
    struct Back {
        std::filesystem::path old;
        ~Back() { std::filesystem::current_path(old); }
    } back{std::filesystem::current_path()};
    std::filesystem::current_path(dir.path());

    // No file: defaults and empty tables.
    tables.ConfigMain = {"LANG=stale"};
    LoadConfig(tables);
    EXPECT_TRUE(tables.ConfigMain.empty());
    // Even without a file there is one, unnamed, preset group.
    EXPECT_EQ(tables.PresetGroups.size(), 1u);

    // A UTF-16 file with a byte-order mark and CR LF line ends.
    {
        const std::u16string text = u"LANG=Fran\u00E7ais\r\n{PRESET_WL}\r\nCerv\u00E8llo,80,40\r\n";
        std::ofstream f(std::string(kConfigFileName), std::ios::binary);
        // The bytes FF FE mark UTF-16 little-endian, and each unit below is then written low byte
        // first.
        f.write("\xFF\xFE", 2);
        for (char16_t c : text) {
            const char b[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
            f.write(b, 2);
        }
    }
    LoadConfig(tables);
    // The text arrives as UTF-8 with CR removed. The literal is split after \xA7 so that the hex
    // escape does not also take the "a" that follows.
    EXPECT_EQ(tables.ConfigMain, TStringList{"LANG=Fran\xC3\xA7" "ais"});
    ASSERT_EQ(FindPresetWL(tables, "").size(), 1u);
    EXPECT_EQ(FindPresetWL(tables, "")[0].Nome, "Cerv\xC3\xA8llo");

    // A folder of that name is no configuration file; a pipe is refused, never waited on.
    std::filesystem::remove(kConfigFileName);
    // A directory under the file's name is read as no file: defaults and empty tables.
    std::filesystem::create_directory(kConfigFileName);
    LoadConfig(tables);
    EXPECT_TRUE(tables.ConfigMain.empty());
    std::filesystem::remove(kConfigFileName);
    // On a FIFO, LoadConfig throws EFOpenError, and the test would hang if it blocked on the open.
    ASSERT_EQ(mkfifo(kConfigFileName, 0600), 0);
    EXPECT_THROW(LoadConfig(tables), EFOpenError);
}

TEST_F(ConfigTest, DefaultBufferFolder) {
    // The fixture's absolute XDG_CACHE_HOME of /cache is used as it stands.
    EXPECT_EQ(TMainConfig::DefaultBufferFolder(), "/cache/KorvaBuffer");
    setenv("XDG_CACHE_HOME", "relative", 1);
    // The folder is only named, never made: a home of the test's own choosing,
    // then none, whatever the environment that runs the test holds.
    setenv("HOME", "/home/someone", 1);
    // A relative XDG_CACHE_HOME is ignored, so HOME/.cache is used instead.
    EXPECT_EQ(TMainConfig::DefaultBufferFolder(), std::filesystem::path("/home/someone") / ".cache" / "KorvaBuffer");
    unsetenv("HOME");
    // With no HOME either, the result is an absolute path or the bare folder name, whichever the
    // environment then allows.
    EXPECT_TRUE(TMainConfig::DefaultBufferFolder().is_absolute() ||
                TMainConfig::DefaultBufferFolder() == "KorvaBuffer");
}

// The record a known configuration gives, byte for byte (written out from the
// field table by a separate packer, not by this code).
TEST_F(ConfigTest, GoldenRecord) {
    // The values include edge cases from the key table. A size of 0 becomes 1, MAXFILMS -3 becomes
    // 0, "abc" keeps its default, and an empty label font falls back to Arial. Each of these is
    // then packed into the record.
    LoadConfigLines(SplitTextLines("{MAIN}\n"
                                   "LANG=Italiano\n"
                                   "PRINT_OVERLAY_FONT=Liberation Sans\n"
                                   "PRINT_OVERLAY_SIZE_MM=0\n"
                                   "PRINT_OVERLAY_COLOR=$00FF00\n"
                                   "MAXFILMS=-3\n"
                                   "SPACE_IMAGES_MM=2\n"
                                   "SAVE_TONER=1\n"
                                   "PRINT_MISURE_FONT= Tahoma \n"
                                   "PRINT_MISURE_SIZE_MM=4\n"
                                   "PRINT_MISURE_COLOR=16711680\n"
                                   "PRINT_MISURE_COLOR_SELECTED=abc\n"
                                   "PRINT_LABEL_FONT=\n"
                                   "PRINT_LABEL_SIZE_MM=9\n"
                                   "PRINT_LABEL_COLOR=0\n"
                                   "PRINT_LABEL_COLOR_BKGRD=16777215\n"
                                   "PRINT_LABEL_DEF=Citt\xC3\xA0\n"
                                   "PRINT_LABEL_BKGRD_TRASP=0\n"
                                   "PRINT_LABEL_BOLD=2\n"
                                   "PRINT_LABEL_CURSIVE=0\n"
                                   "PRINT_BORDER_BOX_DMM=15\n"
                                   "PRINT_BORDER_BOX_COLOR=-1\n"), tables);
    TMainConfig cfg;
    TComposerParams p{};
    ReadMainConfig(tables.ConfigMain, cfg, p, "/opt/korva");
    const std::string hex =
    "00000000000000009001000020030000212f6f70742f6b6f7276612f4f766572"
    "6c6179436f6d706f7365722e636f6e6669670000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "04000000040000000000000064000000010000000c0000000101000002000000"
    "0f4c696265726174696f6e2053616e7300000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000100000000ff0000065461686f6d61000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000040000000000ff00"
    "ff0000000643697474c3a0000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000005417269616c0000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000900000000000000ffffff0000000100"
    "094b4f5256494557455200000000000000000000002c322e32352e3237393539"
    "3136313937353833353836353739333730373831313439343037393336333336"
    "343600000000000000000000000000000000000000000e4b4f52564153544f52"
    "4520322e30000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000881300000f000000"
    "ffffff00";  // the border colour -1 is no colour: the default white
    // The expected bytes are built from the hex text, two digits per byte.
    const std::string expected = HexToBytes(hex);
    const std::string bytes = ComposerParamsToBytes(p);
    // The record is 868 bytes. Checking both sizes first lets mismatch walk the two buffers in
    // step to the end.
    ASSERT_EQ(expected.size(), 868u);
    ASSERT_EQ(bytes.size(), 868u);
    const auto diff = std::mismatch(bytes.begin(), bytes.end(), expected.begin());
    // The first differing offset points to the field that changed.
    EXPECT_TRUE(diff.first == bytes.end()) << "first difference at offset " << (diff.first - bytes.begin());
}
