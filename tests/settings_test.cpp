/*
 * Checks Settings::FromEnvironment, where each of three environment variables overrides one
 * setting. A variable that is unset, or set to an empty value, leaves the built-in default in
 * place. The fixture clears all three before each test and restores whatever the process had
 * afterwards, so no test sees or leaks a value.
 */
#include "platform/settings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <vector>

namespace quenda {
namespace {

// SetUp and TearDown pair saved values with these names by index, so the order matters.
constexpr const char* kVariables[] = {"QUENDA_SERVER_HOST", "QUENDA_PARSE_HOST", "QUENDA_SITE_KEY"};

// Each test starts with the variables unset and leaves them as it found them.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kVariables) {
            // nullopt marks a variable that was not set at all, so TearDown unsets it rather than
            // setting it empty.
            saved_.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                             : std::nullopt);
            qunsetenv(name);
        }
    }

    void TearDown() override
    {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i])
                qputenv(kVariables[i], *saved_[i]);
            else
                qunsetenv(kVariables[i]);
        }
    }

private:
    std::vector<std::optional<QByteArray>> saved_;
};

TEST_F(SettingsTest, BuildDefaultsWhenUnset)
{
    const Settings settings = Settings::FromEnvironment();
    EXPECT_EQ(settings.serverHost, QStringLiteral("vendor.quenda.invalid"));
    EXPECT_EQ(settings.parseHost, QStringLiteral("www.flvcd.com"));
    // Installed site.ini files were sealed with this key: it must not drift.
    EXPECT_EQ(settings.siteKey, QByteArray("Qk7Rn2Vx9L"));
    const QRegularExpression tenLettersOrDigits(QStringLiteral("^[A-Za-z0-9]{10}$"));
    // Besides the exact value, the key must be ten ASCII letters or digits.
    EXPECT_TRUE(tenLettersOrDigits.match(QString::fromLatin1(settings.siteKey)).hasMatch());
}

TEST_F(SettingsTest, EmptyVariablesKeepTheDefaults)
{
    // A variable set to an empty value counts the same as an unset one.
    for (const char* name : kVariables)
        qputenv(name, QByteArray());
    const Settings settings = Settings::FromEnvironment();
    EXPECT_EQ(settings.serverHost, QStringLiteral("vendor.quenda.invalid"));
    EXPECT_EQ(settings.parseHost, QStringLiteral("www.flvcd.com"));
    EXPECT_EQ(settings.siteKey, QByteArray("Qk7Rn2Vx9L"));
}

TEST_F(SettingsTest, EachVariableOverridesItsValueOnly)
{
    qputenv("QUENDA_SERVER_HOST", "127.0.0.1:8080");
    Settings settings = Settings::FromEnvironment();
    EXPECT_EQ(settings.serverHost, QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(settings.parseHost, QStringLiteral("www.flvcd.com"));

    // The server host set above stays set, so this call checks that the other two change only
    // their own values. Hosts with a port, or a bracketed IPv6 literal with a port, are taken as
    // they are.
    qputenv("QUENDA_PARSE_HOST", "[::1]:9000");
    qputenv("QUENDA_SITE_KEY", "Other12345");
    settings = Settings::FromEnvironment();
    EXPECT_EQ(settings.serverHost, QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(settings.parseHost, QStringLiteral("[::1]:9000"));
    EXPECT_EQ(settings.siteKey, QByteArray("Other12345"));
}

}  // namespace
}  // namespace quenda
