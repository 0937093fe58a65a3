/*
 * Pins the constants, then feeds addresses to fixSettings() and reads them back through BASE(),
 * which keeps the last accepted one between calls.
 */
#include "main/settings.h"

#include <gtest/gtest.h>

TEST(Settings, ConstantsHaveTheirValues) {
    EXPECT_EQ(DROP_PREFIX, "Vezo/");
    EXPECT_EQ(LINK_DAYS, 7);
    EXPECT_EQ(PARALLEL, 4);
    // 24 MiB is 25165824 bytes, three parts of the 8 MiB minimum below.
    EXPECT_EQ(MULTIPART_MIN, 24 * 1024 * 1024);
    EXPECT_EQ(PART_MIN, 8 * 1024 * 1024);
    EXPECT_EQ(PART_PARALLEL, 6);
    EXPECT_EQ(PART_RETRIES, 3);
}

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
    EXPECT_EQ(defaultBase().rfind("http://127.0.0.1:", 0), 0u);
}

TEST(Settings, UnusableDriveUrlIsRefused) {
    // A known good address is stored first, so the loop can show that each refused one leaves it
    // in place.
    fixSettings("http://kept.example/");
    for (const char* url : {"", "drive.example", "/api", "ftp://drive.example/", "http://",
                            "http:///path", "https://drive example/", "http://a\nb/"}) {
        EXPECT_THROW(fixSettings(url), SettingsError) << url;
        EXPECT_EQ(BASE(), "http://kept.example/") << url;
    }
}
