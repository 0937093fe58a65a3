// The upload's progress and outcome crossing from worker threads to the main thread.
#include "drive_fixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

// The run reports from several worker threads at once, as the engine does; the last progress
// title must still come before the final one.
TEST_F(UploadFlowTest, LastProgressTitleNeverFollowsTheFinalTitle) {
    signIn();
    launch();
    constexpr int FILES = 12;
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < FILES; ++i) paths.push_back(file("f" + std::to_string(i)));
    run.behaviour = [](const std::vector<Item>& items, const ScriptedRun::Progress& progress) {
        std::latch start(FILES);
        std::vector<std::thread> workers;
        for (int i = 1; i <= FILES; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                progress(i, static_cast<std::int64_t>(items.size()));
            });
        }
        for (auto& worker : workers) worker.join();
        return records(FILES, "f");
    };
    app->upload(paths);
    std::thread background([&] { desktop.runBackground(); });
    desktop.runMainUntil([&] { return !app->busy(); });
    background.join();
    // Only the clipboard's answer is left: no progress report came after the outcome.
    EXPECT_EQ(desktop.drainMain(), 1u);

    std::vector<std::string> titles;
    for (const auto& call : desktop.calls) {
        if (call.starts_with("title ")) titles.push_back(call.substr(6));
    }
    ASSERT_EQ(titles.size(), FILES + 3u);  // " 0/12", twelve reports, "", final
    EXPECT_EQ(titles.front(), " 0/12");
    EXPECT_EQ(titles[titles.size() - 2], "");
    EXPECT_EQ(titles.back(), " ✓ 12 links copied");
}
