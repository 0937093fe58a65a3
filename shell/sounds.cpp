/*
 * Maps sound names to theme events and plays them on one worker thread. play() queues an event
 * under mutex_ and wakes loop(), which takes events out in order. The destructor sets stopping_
 * under the same mutex, wakes the thread and joins it.
 */
#include "shell/sounds.h"

#include <canberra.h>

namespace shell {

std::string soundEvent(std::string_view name) {
    if (name == "Glass") return "complete";
    if (name == "Basso") return "dialog-error";
    return {};
}

SoundPlayer::SoundPlayer() : thread_([this] { loop(); }) {}

SoundPlayer::~SoundPlayer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void SoundPlayer::play(std::string_view name) {
    std::string event = soundEvent(name);
    if (event.empty()) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    wake_.notify_one();
}

void SoundPlayer::loop() {
    // Made on first use and kept: connecting to the sound server is the slow part.
    ca_context* context = nullptr;
    for (;;) {
        std::string event;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue is read, since on stopping the queue may be empty.
            if (stopping_) break;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        // A failed attempt drops this event only; the next one tries again to make the context.
        if (!context && ca_context_create(&context) != CA_SUCCESS) {
            context = nullptr;
            continue;
        }
        ca_context_play(context, 0, CA_PROP_EVENT_ID, event.c_str(), CA_PROP_APPLICATION_NAME,
                        "Nubela Vezo", nullptr);
    }
    if (context) ca_context_destroy(context);
}

}  // namespace shell
