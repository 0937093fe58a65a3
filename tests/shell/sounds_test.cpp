#include "shell/sounds.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(SoundsTest, NamesMapToSoundThemeEvents) {
    EXPECT_EQ(soundEvent("Glass"), "complete");
    EXPECT_EQ(soundEvent("Basso"), "dialog-error");
    EXPECT_EQ(soundEvent("Ping"), "");
}

// There is no sound device where the tests run: playing must neither fail nor hang, and the
// player must wind down with sounds still queued.
TEST(SoundsTest, PlayingWithoutADeviceIsSilent) {
    SoundPlayer player;
    player.play("Glass");
    player.play("Basso");
    player.play("Ping");
}

}  // namespace
}  // namespace shell
