/*
 * Seeds the preferences and launches the controller under test, writes files into the temp folder,
 * and makes numbered link records for tests to compare with.
 */
#include "controller_fixture.h"

#include "recents/recents_store.h"

void ControllerTest::launch(const std::vector<Recent>& stored) {
    // Must come before the launch, which is when the controller loads the stored list. An empty
    // list writes nothing.
    if (!stored.empty()) saveRecents(preferences, stored);
    app->applicationDidFinishLaunching();
    desktop.calls.clear();
}

std::filesystem::path ControllerTest::file(const std::string& name, const std::string& bytes) {
    const auto path = temp.path() / "files" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<Recent> records(int n, const std::string& stem) {
    std::vector<Recent> list;
    for (int i = 0; i < n; ++i) {
        const std::string name = stem + std::to_string(i);
        // Made long after any test runs: the links have not run out.
        list.push_back(Recent{name, "https://link/" + name, 2000000000.0 + i});
    }
    return list;
}
