/*
 * Pins the event name that soundEvent() returns for each of three sound names.
 */
#include "shell/sounds.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(SoundsTest, NamesMapToSoundThemeEvents) {
    EXPECT_EQ(soundEvent("Glass"), "complete");
    EXPECT_EQ(soundEvent("Basso"), "dialog-error");
    EXPECT_EQ(soundEvent("Ping"), "");
}

}  // namespace
}  // namespace shell
