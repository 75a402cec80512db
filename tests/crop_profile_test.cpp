/*
 * Checks which strip height ChooseCropProfile gives for a clip address. When several site patterns
 * appear, a fixed precedence decides (brtn over v1, v1 over zol), whatever their order in the
 * address. Matching is case-sensitive, a pattern counts anywhere, even in the path or query, and
 * an empty or unknown address gets 50 rows.
 */
#include <gtest/gtest.h>

#include "postproc/crop_profile.h"

namespace quenda {
namespace {

struct ProfileCase {
    const char* name;
    const char* clipAddress;
    int stripHeight;
};

class ChooseCropProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ChooseCropProfileTest, stripHeightOfTheFirstMatchingSite)
{
    const ProfileCase& row = GetParam();
    // Only the strip height of the chosen profile is compared.
    EXPECT_EQ(ChooseCropProfile(QString::fromUtf8(row.clipAddress)).stripHeight, row.stripHeight);
}

// In otherCaseButZolAsWritten the uppercase V1.CN misses, yet the lowercase zol text in the query
// still matches, giving 80.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ChooseCropProfileTest,
    ::testing::Values(
        ProfileCase{"brtnAlone", "http://vod.brtn.cn/flv/2013/clip.flv", 80},
        ProfileCase{"brtnAndV1BrtnWins", "http://f.v1.cn/mirror/vod.brtn.cn/clip.flv", 80},
        ProfileCase{"v1AndBrtnInOtherOrderBrtnWins", "http://vod.brtn.cn/from/f.v1.cn/clip.flv", 80},
        ProfileCase{"v1Alone", "http://f.v1.cn/flv/clip.flv", 100},
        ProfileCase{"zolAlone", "http://v.zol.com.cn/down/clip.flv", 80},
        ProfileCase{"v1AndZolV1Wins", "http://v.zol.com.cn/f.v1.cn/clip.flv", 100},
        ProfileCase{"otherCaseBrtn", "http://VOD.BRTN.CN/clip.flv", 50},
        ProfileCase{"otherCaseV1", "http://F.V1.CN/clip.flv", 50},
        ProfileCase{"otherCaseZol", "http://v.Zol.com.cn/clip.flv", 50},
        ProfileCase{"otherCaseButZolAsWritten", "http://V1.CN/x?from=v.zol.com.cn", 80},
        ProfileCase{"emptyAddress", "", 50},
        ProfileCase{"unknownSite", "http://cdn.example.com/clip.flv", 50},
        ProfileCase{"patternOnlyInTheQuery", "http://cdn.example.com/get?src=f.v1.cn", 100},
        ProfileCase{"patternOnlyInThePath", "http://cdn.example.com/zol.com.cn/clip.flv", 80}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenda
