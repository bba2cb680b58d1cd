// Buffer clean-up turns with an injected volume and birth times: which study
// folder goes, which never does.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>

#include "testsupport/korva_test.h"
#include "viewer/remote/AutoDelete.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class AutoDelete : public ::testing::Test {
protected:
    // Study folder "1.<age>" with one file of `bytes`, born `age` hours ago.
    void Study(int age, size_t bytes = 10) {
        const fs::path d = buffer / ("1." + std::to_string(age)) / "2.1";
        fs::create_directories(d);
        std::ofstream(d / "3.dcm", std::ios::binary) << std::string(bytes, 'x');
        birth["1." + std::to_string(age)] = static_cast<int64_t>(std::time(nullptr)) - age * 3600;
    }
    TAutoDelete::TEnv Env(int32_t maxStudi, int32_t maxPercent) {
        TAutoDelete::TEnv e;
        e.Buffer = buffer;
        e.MaxStudi = maxStudi;
        e.MaxSpazioVolume = maxPercent;
        e.Volume = [this](const fs::path&) { return volume; };
        e.BirthTime = [this](const fs::path& p) -> std::optional<int64_t> {
            auto it = birth.find(p.filename().string());
            if (it == birth.end()) return std::nullopt;
            return it->second;
        };
        e.Spared = [this] { return spared; };
        return e;
    }
    Names Left() const {
        Names out;
        for (auto& e : fs::directory_iterator(buffer)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::ScopedTempDir tmp{"korva_autodelete"};
    fs::path buffer = tmp.path() / "buffer";
    std::map<std::string, int64_t> birth;
    std::optional<TVolumeSpace> volume = TVolumeSpace{900, 1000};  // 10 % used
    Names spared;
};

TEST_F(AutoDelete, CountLimitDeletesOldestOnePerTurnSparingBusyStudies) {
    for (int age = 1; age <= 12; ++age) Study(age);
    spared = {"1.12"};  // the oldest is on display
    TAutoDelete del(Env(10, 90));
    EXPECT_EQ(del.Turn(), "1.11");
    EXPECT_EQ(del.Turn(), "1.10");
    EXPECT_EQ(del.Turn(), "");  // ten left
    EXPECT_EQ(Left().size(), 10u);
    EXPECT_TRUE(fs::exists(buffer / "1.12"));
}

// A folder made again after its deletion (a download that went on) is
// counted at the next turn: the buffer does not stay over its limit until the
// scan ten minutes on.
TEST_F(AutoDelete, ATurnCountsWhatItLeaves) {
    for (int age = 1; age <= 3; ++age) Study(age);
    TAutoDelete del(Env(1, 90));
    EXPECT_EQ(del.Turn(), "1.3");
    Study(3);  // made again, with its old birth time
    for (int turn = 0; turn < 4; ++turn) del.Turn();
    EXPECT_EQ(Left(), Names{"1.1"});
}

TEST_F(AutoDelete, OnlyUidFoldersAreOursAndLinksAreNotFollowed) {
    Study(1);
    Study(2);
    fs::create_directories(buffer / "photos");
    fs::create_directories(buffer / "1..2");
    std::ofstream(buffer / "3.3") << "a file";
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", buffer / "9.9");
    TAutoDelete del(Env(0, 90));
    EXPECT_EQ(del.Turn(), "1.2");
    EXPECT_EQ(del.Turn(), "1.1");
    EXPECT_EQ(del.Turn(), "");
    EXPECT_EQ(Left(), (Names{"1..2", "3.3", "9.9", "photos"}));
    EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere"));
}

TEST_F(AutoDelete, ModificationTimeStandsInForAMissingBirthTime) {
    Study(1);
    Study(5);
    Study(3);
    birth.erase("1.3");
    birth.erase("1.5");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(buffer / "1.3", now - std::chrono::hours(24 * 400));  // older than every birth time
    fs::last_write_time(buffer / "1.5", now + std::chrono::hours(24));
    TAutoDelete del(Env(1, 90));
    EXPECT_EQ(del.Turn(), "1.3");
    EXPECT_EQ(del.Turn(), "1.1");
    EXPECT_EQ(Left(), (Names{"1.5"}));
}

TEST_F(AutoDelete, SpaceLimitActsOnlyWhenOurFoldersCanCoverTheExcess) {
    Study(1, 100);
    Study(2, 100);
    // 95 % used of 1000 bytes, limit 90 %: 50 bytes over, ours hold 200.
    volume = TVolumeSpace{50, 1000};
    TAutoDelete del(Env(100, 90));
    EXPECT_EQ(del.Turn(), "1.2");
    // Now the disk is filled by others: 600 bytes over, ours hold 100.
    volume = TVolumeSpace{0, 1000};
    TAutoDelete other(Env(100, 40));
    EXPECT_EQ(other.Turn(), "");
    EXPECT_EQ(Left(), (Names{"1.1"}));
    // No volume answer or a total of zero: nothing to decide on.
    for (std::optional<TVolumeSpace> v : {std::optional<TVolumeSpace>{}, std::optional<TVolumeSpace>{TVolumeSpace{0, 0}}}) {
        volume = v;
        TAutoDelete d(Env(100, 0));
        EXPECT_EQ(d.Turn(), "");
    }
    // Only the displayed study left: nothing is deleted.
    volume = TVolumeSpace{50, 1000};
    spared = {"1.1"};
    TAutoDelete shown(Env(100, 90));
    EXPECT_EQ(shown.Turn(), "");
    EXPECT_EQ(Left(), (Names{"1.1"}));
}

TEST_F(AutoDelete, MissingBufferGivesNothingAndTheThreadStops) {
    buffer = tmp.path() / "none";
    TAutoDelete del(Env(0, 0));
    EXPECT_EQ(del.Turn(), "");
    del.Start();
    del.Stop();  // returns at once, not after the 10 s turn
}

} // namespace
} // namespace korva
