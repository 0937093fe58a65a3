/*
 * Checks how the drive's address is chosen, completed, refused and put in force, and pins the
 * upload constants. fixSettings() sets state shared by the whole process, which BASE() and
 * driveAddress() read back, so the tests that look at it set it themselves and do not depend on
 * their order. The choosing and typing functions are checked through their return values, mostly
 * with tables of cases.
 */
#include "main/settings.h"
#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(Settings, ConstantsHaveTheirValues) {
    EXPECT_EQ(DROP_PREFIX, "Vezo/");
    EXPECT_EQ(LINK_DAYS, 7);
    EXPECT_EQ(PARALLEL, 4);
    // 24 MiB, three times the smallest part size below.
    EXPECT_EQ(MULTIPART_MIN, 24 * 1024 * 1024);
    EXPECT_EQ(PART_MIN, 8 * 1024 * 1024);
    EXPECT_EQ(PART_PARALLEL, 6);
    EXPECT_EQ(PART_RETRIES, 3);
}

// No slash is added and no letter case changed, unlike typedAddress(), which completes what a user
// typed.
TEST(Settings, DriveUrlIsTakenUnchanged) {
    for (const char* url : {"http://127.0.0.1:9/", "https://drive.example/x", "https://d.example",
                            "HTTPS://user@host:8443/a/b?c=d"}) {
        fixSettings(url);
        EXPECT_EQ(BASE(), url);
    }
}

TEST(Settings, UnsetDriveUrlGivesTheDefault) {
    fixSettings(nullptr);
    EXPECT_EQ(BASE(), defaultBase());
    // rfind with position 0 matches only at the start, so this pins the host and leaves the port
    // open.
    EXPECT_EQ(defaultBase().rfind("http://127.0.0.1:", 0), 0u);
}

TEST(Settings, UnusableDriveUrlIsRefused) {
    // A known good address first: after each refusal BASE() must still give it, which shows that a
    // refused address changes nothing.
    fixSettings("http://kept.example/");
    // In turn: empty, no scheme, a bare path, a wrong scheme, no host, no host before a path, a
    // space and a line break in the host.
    for (const char* url : {"", "drive.example", "/api", "ftp://drive.example/", "http://",
                            "http:///path", "https://drive example/", "http://a\nb/"}) {
        EXPECT_THROW(fixSettings(url), SettingsError) << url;
        EXPECT_FALSE(isDriveAddress(url)) << url;
        EXPECT_EQ(BASE(), "http://kept.example/") << url;
    }
}

// The order is option, environment, setting, system file, built-in. Each row fills one more place
// from the weak end, and the source must be reported along with the address.
TEST(Settings, TheFirstPlaceHoldingAnAddressWins) {
    const std::string builtIn = "http://built.in/";
    const struct {
        AddressChoices choices;
        DriveAddress expected;
    } cases[] = {
        {{}, {builtIn, AddressSource::builtIn}},
        {{{}, {}, {}, "https://etc/"}, {"https://etc/", AddressSource::system}},
        {{{}, {}, "https://mine/", "https://etc/"}, {"https://mine/", AddressSource::setting}},
        {{{}, "https://env/", "https://mine/", "https://etc/"},
         {"https://env/", AddressSource::environment}},
        {{"https://opt/", "https://env/", "https://mine/", {}},
         {"https://opt/", AddressSource::option}},
        // DRIVE_URL set but empty still counts: it is refused, not passed over.
        {{{}, "", "https://mine/", {}}, {"", AddressSource::environment}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseAddress(c.choices, builtIn), c.expected) << c.expected.url;
    }
}

TEST(Settings, RefusalNamesWhereTheAddressCameFrom) {
    const struct {
        AddressSource source;
        std::string named;
    } cases[] = {
        {AddressSource::option, "--drive"},
        {AddressSource::environment, "DRIVE_URL"},
        {AddressSource::setting, "your setting"},
        {AddressSource::system, "the default in /etc/nubela-vezo/drive-url"},
        {AddressSource::builtIn, "the built-in default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourceText(c.source), c.named);
        try {
            // Lacks a scheme, so it is refused whatever its source; reaching the next line means
            // that no exception came.
            fixSettings(DriveAddress{"drive.example", c.source});
            ADD_FAILURE() << c.named;
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), "the drive's address from " + c.named +
                                                 " is not an absolute http(s) address: "
                                                 "\"drive.example\"");
        }
    }
    // An accepted address keeps its source too, not just its text.
    fixSettings(DriveAddress{"https://mine.example/", AddressSource::setting});
    EXPECT_EQ(BASE(), "https://mine.example/");
    EXPECT_EQ(driveAddress().source, AddressSource::setting);
}

TEST(Settings, TypedAddressGetsASchemeAndARoot) {
    const struct {
        std::string typed;
        std::optional<std::string> address;
    } cases[] = {
        {"drive.example.org", "https://drive.example.org/"},
        {"  https://drive.example.org/vezo/ \n", "https://drive.example.org/vezo/"},
        {"http://127.0.0.1:8423", "http://127.0.0.1:8423/"},
        // This machine is reached without TLS unless the scheme says otherwise.
        {"localhost:8423", "http://localhost:8423/"},
        {"LocalHost", "http://LocalHost/"},
        {"127.0.0.9:8423/vezo/", "http://127.0.0.9:8423/vezo/"},
        {"[::1]:8423", "http://[::1]:8423/"},
        {"https://localhost:8423", "https://localhost:8423/"},
        {"localhost.example.org", "https://localhost.example.org/"},
        {"127.0.0.1.example.org", "https://127.0.0.1.example.org/"},
        {"[::2]:8423", "https://[::2]:8423/"},
        {"HTTP://Host:1/x?y", "HTTP://Host:1/x?y"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"drive example.org", std::nullopt},
        {"ftp://drive.example.org/", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(typedAddress(c.typed), c.address) << c.typed;
}

TEST(Settings, ChoicesAreReadFromThePreferenceAndTheSystemFile) {
    TempDir temp;
    platform::PreferenceStore preferences(temp.path() / "preferences");
    const auto systemFile = temp.path() / "drive-url";

    // The system file does not exist yet and no preference is saved: both count as unset, not as
    // errors.
    AddressChoices none = addressChoices(nullptr, nullptr, preferences, systemFile);
    EXPECT_FALSE(none.option || none.environment || none.setting || none.system);

    saveAddress(preferences, "https://mine.example/");
    // The reader has to pass over the comment and the blank line and trim the address.
    std::ofstream(systemFile) << "# the drive of this office\n\n  https://office.example/  \n";
    // All four places are filled at once, and all four come back: picking the winner is left to
    // chooseAddress().
    const AddressChoices all =
        addressChoices("https://opt.example/", "https://env.example/", preferences, systemFile);
    EXPECT_EQ(all.option, "https://opt.example/");
    EXPECT_EQ(all.environment, "https://env.example/");
    EXPECT_EQ(all.setting, "https://mine.example/");
    EXPECT_EQ(all.system, "https://office.example/");
}
