#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace shell {

// The freedesktop sound-theme event for a sound the controller names: "Glass" (success) is
// "complete", "Basso" (failure) is "dialog-error". Empty for a name we have no event for.
std::string soundEvent(std::string_view name);

// Plays sound-theme events through libcanberra. Opening the sound device can take its time or
// fail, so all of it happens on a thread of the player's own: play() only queues. A missing
// device, theme or sound plays nothing and reports nothing.
class SoundPlayer {
  public:
    SoundPlayer();
    // Waits for the sound thread, which drops what is still queued.
    ~SoundPlayer();

    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    void play(std::string_view name);

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace shell
