/*
 * Tests pick_save_path with a fake dialog that records what it was offered and returns a fixed
 * answer. The missing folder must be created, and a free name proposed without the file being
 * created. Cancellation, an empty answer, a folder that cannot be made, a null dialog or an
 * over-long extension must all yield nothing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "export/save_path.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;
using quilmark::exporter::pick_save_path;

namespace {
// Holds the last arguments the fake dialog received and how many times it ran.
struct Seen {
    fs::path folder;
    std::string name, filter, ext;
    int calls = 0;
};
quilmark::exporter::SaveDialog fake(Seen& seen, std::optional<fs::path> answer) {
    // seen is captured by reference, so it must outlive the returned dialog; answer is copied in.
    return [&seen, answer](const fs::path& folder, const std::string& name, const std::string& filter,
                           const std::string& ext) {
        // calls is read before the assignment overwrites the whole struct, so the count keeps
        // growing across calls.
        seen = {folder, name, filter, ext, seen.calls + 1};
        return answer;
    };
}
}  // namespace

TEST(PickSavePath, ProposesAUniqueNameWithoutReservingIt) {
    auto tmp = quilmark::paths::make_unique_temp_dir("qm-save-test-");
    ASSERT_TRUE(tmp);
    const fs::path folder = *tmp / "new" / "folder";
    Seen seen;
    auto chosen = pick_save_path(folder, "png", fake(seen, folder / "mine.png"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder / "mine.png");
    EXPECT_EQ(seen.folder, folder);
    EXPECT_EQ(seen.filter, "PNG");
    EXPECT_EQ(seen.ext, "png");
    // The proposed name starts with a fixed prefix and ends in the extension.
    EXPECT_EQ(seen.name.rfind("dornavel-", 0), 0u);
    EXPECT_EQ(seen.name.substr(seen.name.size() - 4), ".png");
    EXPECT_TRUE(fs::is_directory(folder));          // created on the way
    EXPECT_FALSE(fs::exists(folder / seen.name));   // proposed, not created

    // A taken name is not proposed again.
    std::ofstream(folder / seen.name) << "x";
    Seen again;
    ASSERT_TRUE(pick_save_path(folder, "mp4", fake(again, folder / "v.mp4")));
    // The filter label is the extension upper-cased.
    EXPECT_EQ(again.filter, "MP4");
    std::ofstream(folder / ("x" + again.name)) << "";
    Seen third;
    (void)pick_save_path(folder, "png", fake(third, std::nullopt));
    // The first proposal now exists on disk, so a fresh proposal must differ from it.
    EXPECT_NE(third.name, seen.name);
    fs::remove_all(*tmp);
}

TEST(PickSavePath, NothingOnCancelOrUnusableFolder) {
    auto tmp = quilmark::paths::make_unique_temp_dir("qm-save-test-");
    ASSERT_TRUE(tmp);
    Seen seen;
    EXPECT_FALSE(pick_save_path(*tmp, "jpg", fake(seen, std::nullopt)));
    EXPECT_EQ(seen.calls, 1);
    // An empty path from the dialog counts as no choice.
    EXPECT_FALSE(pick_save_path(*tmp, "jpg", fake(seen, fs::path())));
    std::ofstream(*tmp / "file") << "x";
    Seen never;
    // A folder below a regular file cannot be created, so the dialog is never opened.
    EXPECT_FALSE(pick_save_path(*tmp / "file" / "sub", "png", fake(never, *tmp / "a.png")));
    EXPECT_EQ(never.calls, 0);
    EXPECT_FALSE(pick_save_path(*tmp, "png", nullptr));
    fs::remove_all(*tmp);
}

TEST(PickSavePath, NoDialogForANameTooLongToBeAFile) {
    auto tmp = quilmark::paths::make_unique_temp_dir("qm-save-test-");
    ASSERT_TRUE(tmp);
    Seen seen;
    // "dornavel-<timestamp>." leaves room for an extension of some 200 bytes, not 255.
    EXPECT_FALSE(pick_save_path(*tmp, std::string(255, 'a'), fake(seen, *tmp / "a.png")));
    EXPECT_FALSE(pick_save_path(*tmp, std::string(4 << 20, 'a'), fake(seen, *tmp / "a.png")));
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(pick_save_path(*tmp, std::string(200, 'a'), fake(seen, *tmp / "a.png")));
    EXPECT_EQ(seen.calls, 1);
    fs::remove_all(*tmp);
}
