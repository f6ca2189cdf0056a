// Which files a task record may name, and what becomes of a record naming
// others: it stays, its files are neither read nor deleted, and its page
// actions answer an error. Then the sweep of what a cut-short run left in the
// ai folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ai_tasks/journal.hpp"
#include "ai_tasks/leftovers.hpp"
#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/task_commands.hpp"
#include "ai_tasks/task_files.hpp"
#include "app_fixture.hpp"
#include "commands/registry.hpp"
#include "fake_job.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/polling.hpp"

namespace quilmark::ai_tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::own_task;
using testing::write_file;

const std::string kId = "0b5c2a34-8d1e-4f6a-9c7b-2e3d4f5a6b7c";
const std::string kOther = "9d2e1f00-1111-4222-8333-444455556666";
const std::string kUuid = "7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10";

// A completed task split into one layer, written as the application writes
// it into the ai folder `ai`, with `originals` originals.
AiTask own_layered_task(const fs::path& ai, size_t originals = 1) {
    AiTask t = own_task(ai, kCompleted, originals);
    t.layer_decomposition = true;
    const fs::path folder = ai / "layers" / (t.id + "-1-" + kUuid);
    t.layers.resize(1);
    t.layers[0].path = (folder / "0.png").string();
    t.result_path = t.layers[0].path;
    fs::create_directories(folder);
    write_file(folder / "0.png", "layer");
    return t;
}

TEST(TaskFiles, OnlyTheFilesTheApplicationMakesForTheTask) {
    const fs::path ai = "/data/ai";
    const std::string originals = "/data/ai/originals/" + kId + "/";
    const std::string layers = "/data/ai/layers/" + kId + "-2-" + kUuid + "/";
    const std::string result = "/home/u/Pictures/Quilmark-AI-20260102-030405-" + kUuid + ".png";

    AiTask single = testing::sample_task(kId, kCompleted);
    single.original_paths = {originals + "1.png"};
    single.original_path = single.original_paths[0];
    single.result_path = result;
    AiTask multi = single;
    for (int k = 2; k <= 10; ++k) multi.original_paths.push_back(originals + std::to_string(k) + ".png");
    multi.result_path = "/s/Quilmark-AI-20260102-030405-" + kUuid + ".jpg";
    AiTask layered = single;
    layered.layer_decomposition = true;
    layered.layers.resize(2);
    layered.layers[0].path = layers + "0.png";
    layered.layers[1].path = layers + "16.png";
    layered.result_path = layered.layers[0].path;
    AiTask unfinished = single;
    unfinished.result_path.reset();
    unfinished.original_paths.clear();  // an old record: originalPath alone

    for (const AiTask* ok : {&single, &multi, &layered, &unfinished}) {
        EXPECT_TRUE(check_task_files(ai, *ok)) << write_task_json(*ok);
    }

    using Change = std::function<void(AiTask&)>;
    const struct {
        const char* why;
        const AiTask& base;
        Change change;
    } damaged[] = {
        {"an id that climbs out", single, [](AiTask& t) { t.id = "../escape"; }},
        {"an id in capitals", single, [](AiTask& t) { t.id = "0B5C2A34-8D1E-4F6A-9C7B-2E3D4F5A6B7C"; }},
        {"an id cut short", single, [](AiTask& t) { t.id = kId.substr(1); }},
        {"an original anywhere", single, [](AiTask& t) { t.original_paths = {"/home/u/.ssh/id_rsa"}; }},
        {"the first original anywhere", unfinished, [](AiTask& t) { t.original_path = "/home/u/notes.txt"; }},
        {"an original through ..", single,
         [&](AiTask& t) { t.original_paths = {originals + "../../../../home/u/1.png"}; }},
        {"another task's original", single, [](AiTask& t) { t.original_paths = {"/data/ai/originals/" + kOther + "/1.png"}; }},
        {"an original beside the ai folder", single,
         [](AiTask& t) { t.original_paths = {"/data/ai-old/originals/" + kId + "/1.png"}; }},
        {"an original with a doubled slash", single, [&](AiTask& t) { t.original_paths = {originals + "/1.png"}; }},
        {"an eleventh original", single, [&](AiTask& t) { t.original_paths = {originals + "11.png"}; }},
        {"an original with a leading zero", single, [&](AiTask& t) { t.original_paths = {originals + "01.png"}; }},
        {"an original of another kind", single, [&](AiTask& t) { t.original_paths = {originals + "1.jpg"}; }},
        {"a layer anywhere", layered, [](AiTask& t) { t.layers[1].path = "/home/u/Pictures/a.png"; }},
        {"a layer in another task's folder", layered,
         [](AiTask& t) { t.layers[1].path = "/data/ai/layers/" + kOther + "-2-" + kUuid + "/1.png"; }},
        {"a layer folder without its uuid", layered, [](AiTask& t) { t.layers[1].path = "/data/ai/layers/" + kId + "-2-x/1.png"; }},
        {"a seventeenth layer", layered, [&](AiTask& t) { t.layers[1].path = layers + "17.png"; }},
        {"a layer task's result anywhere", layered, [](AiTask& t) { t.result_path = "/etc/passwd"; }},
        {"a result anywhere", single, [](AiTask& t) { t.result_path = "/home/u/.ssh/id_rsa"; }},
        {"a result not named as results are", single, [](AiTask& t) { t.result_path = "/home/u/Quilmark-AI-1.png"; }},
        {"a relative result", single,
         [](AiTask& t) { t.result_path = "Quilmark-AI-20260102-030405-" + kUuid + ".png"; }},
        {"a result through ..", single,
         [](AiTask& t) { t.result_path = "/s/../Quilmark-AI-20260102-030405-" + kUuid + ".png"; }},
    };
    for (const auto& c : damaged) {
        AiTask t = c.base;
        c.change(t);
        auto r = check_task_files(ai, t);
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error().display(), kDamagedTask) << c.why;
    }
}

// A tasks.json naming files outside its folders, as a damaged, hand-edited or
// older file may: every file outside stays, every action answers an error.
class DamagedRecords : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        set_job_runner(job.runner());
        ::setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:9", 1);
        register_ai_task_commands(registry);

        fs::create_directories(outside());
        for (const char* name : {"photo.png", "layer.png", "secret.txt", "capture.png"}) write_file(outside() / name, name);
        // An id that climbs out of originals/ into the data folder.
        fs::create_directories(ai() / "escape");
        write_file(ai() / "escape" / "1.png", "escape");

        AiTask climbing = testing::sample_task("../escape", kCompleted);
        climbing.original_path = (ai() / "originals" / "../escape/1.png").string();
        climbing.original_paths = {climbing.original_path};
        AiTask foreign = own_task(ai(), kFailed);
        foreign.original_paths = {foreign.original_path, (outside() / "photo.png").string()};
        AiTask layered = own_task(ai(), kCompleted);
        layered.layer_decomposition = true;
        layered.layers.resize(1);
        layered.layers[0].path = (outside() / "layer.png").string();
        layered.result_path = layered.layers[0].path;
        AiTask reader = own_task(ai(), kCompleted);
        reader.result_path = (outside() / "secret.txt").string();
        damaged = {climbing, foreign, layered, reader};
    }
    void TearDown() override {
        job.release();
        EXPECT_TRUE(test_support::wait_for([] { return busy_workers() == 0; }, 30s));
        set_job_runner(nullptr);
        ::unsetenv("QUILMARK_AI_SERVICE_URL");
    }
    fs::path outside() const { return dir.path / "home"; }

    // A command as the page calls it: "ok:<body>" or "err:<text>".
    std::string call(const char* name, nlohmann::json payload) {
        commands::Call c;
        c.name = name;
        c.payload = std::move(payload);
        c.app = app.get();
        c.state = &state();
        std::string out = "unanswered";
        auto inline_run = [](std::function<void()> task) { task(); };
        registry.dispatch(
            std::move(c), [&](Result<commands::Reply> r) { out = r ? "ok:" + r->body : "err:" + r.error().display(); },
            inline_run, inline_run);
        return out;
    }
    void expect_files_outside_untouched() {
        for (const char* name : {"photo.png", "layer.png", "secret.txt", "capture.png"})
            EXPECT_EQ(test_support::read_file(outside() / name), name) << name;
        EXPECT_EQ(test_support::read_file(ai() / "escape" / "1.png"), "escape");
    }

    testing::FakeJob job;
    commands::Registry registry;
    std::vector<AiTask> damaged;
};

TEST_F(DamagedRecords, EveryActionAnswersAnErrorAndTouchesNothing) {
    store(damaged);
    const std::string refused = std::string("err:") + kDamagedTask;
    for (const AiTask& t : damaged) {
        const nlohmann::json id = {{"id", t.id}};
        EXPECT_EQ(call("retry_ai_task", id), refused) << t.id;
        EXPECT_EQ(call("ai_result_bytes", id), refused) << t.id;
        EXPECT_EQ(call("copy_ai_result", id), refused) << t.id;
        EXPECT_EQ(call("open_ai_original", id), refused) << t.id;
        for (int layer : {-1, 0}) {
            EXPECT_EQ(call("ai_result_bytes", {{"id", t.id}, {"layer", layer}}), refused) << t.id;
            EXPECT_EQ(call("copy_ai_result", {{"id", t.id}, {"layer", layer}}), refused) << t.id;
        }
    }
    EXPECT_EQ(stored(), damaged);
    EXPECT_TRUE(job.seen().empty());
    expect_files_outside_untouched();
    EXPECT_TRUE(fs::exists(damaged[1].original_path)) << "not even its own files go";
}

TEST_F(DamagedRecords, DeleteTakesThemOffTheListAndTouchesNoFile) {
    store(damaged);
    for (const AiTask& t : damaged) EXPECT_EQ(call("delete_ai_task", {{"id", t.id}}), "ok:null") << t.id;
    EXPECT_TRUE(stored().empty());
    expect_files_outside_untouched();
    EXPECT_TRUE(fs::exists(damaged[1].original_path)) << "not even its own files go";
}

TEST_F(DamagedRecords, PruningKeepsThemAndTheirFiles) {
    std::vector<AiTask> tasks;
    for (int i = 0; i < 100; ++i) tasks.push_back(own_task(ai(), kCompleted));
    tasks.insert(tasks.end(), damaged.begin(), damaged.end());
    store(tasks);
    auto created = create_task(*app, {(outside() / "capture.png").string()}, false, false);
    ASSERT_TRUE(created) << created.error().display();
    const auto all = stored();
    ASSERT_EQ(all.size(), 105u);
    EXPECT_EQ(std::vector<AiTask>(all.end() - 4, all.end()), damaged);
    expect_files_outside_untouched();
}

// A result that became a link: not read.
TEST_F(DamagedRecords, AResultThatIsALinkIsNotRead) {
    AiTask t = own_task(ai(), kCompleted);
    const fs::path saved = dir.path / "saved";
    fs::create_directories(saved);
    state().settings.value.save_directory = saved.string();
    t.result_path = (saved / ("Quilmark-AI-20260102-030405-" + kUuid + ".png")).string();
    fs::create_symlink(outside() / "secret.txt", *t.result_path);
    store({t});
    EXPECT_EQ(call("ai_result_bytes", {{"id", t.id}}), std::string("err:") + kDamagedTask);
    fs::remove(*t.result_path);
    write_file(*t.result_path, "result");
    EXPECT_EQ(call("ai_result_bytes", {{"id", t.id}}), "ok:result");
}

// Files read through a link in between: not read. Each case is first read
// once as the application left it. A result saved in an earlier save folder
// is served where its record names it.
TEST_F(DamagedRecords, NoFileIsReadThroughALinkedFolderAndResultsOutliveTheirSaveFolder) {
    const fs::path saved = dir.path / "saved";
    fs::create_directories(saved);
    state().settings.value.save_directory = saved.string();
    const std::string name = "Quilmark-AI-20260102-030405-" + kUuid + ".png";
    AiTask plain = own_task(ai(), kCompleted);
    plain.result_path = (saved / name).string();
    write_file(*plain.result_path, "result");
    const AiTask layered = own_layered_task(ai());
    const fs::path layer_folder = fs::path(layered.layers[0].path).parent_path();
    store({plain, layered});
    ASSERT_EQ(call("ai_result_bytes", {{"id", plain.id}}), "ok:result");
    ASSERT_EQ(call("ai_result_bytes", {{"id", layered.id}, {"layer", 0}}), "ok:layer");
    ASSERT_EQ(call("ai_result_bytes", {{"id", layered.id}, {"layer", -1}}), "ok:png");

    const std::string refused = std::string("err:") + kDamagedTask;
    // A folder on the way becomes a link to where it went; the calls that
    // pass through it are refused.
    const nlohmann::json layer = {{"id", layered.id}, {"layer", 0}}, original = {{"id", layered.id}, {"layer", -1}};
    const struct {
        fs::path folder;
        std::vector<std::pair<const char*, nlohmann::json>> refused;
    } linked[] = {
        {layer_folder, {{"ai_result_bytes", layer}, {"copy_ai_result", layer}}},
        {ai() / "layers", {{"ai_result_bytes", layer}, {"copy_ai_result", layer}}},
        {ai() / "originals" / layered.id, {{"ai_result_bytes", original}, {"open_ai_original", {{"id", layered.id}}}}},
    };
    for (const auto& c : linked) {
        const fs::path elsewhere = outside() / c.folder.filename();
        fs::rename(c.folder, elsewhere);
        fs::create_symlink(elsewhere, c.folder);
        for (const auto& [command, args] : c.refused) EXPECT_EQ(call(command, args), refused) << c.folder << " " << command;
        fs::remove(c.folder);
        fs::rename(elsewhere, c.folder);
    }
    // Another save folder, or none: the result of the one before is still
    // served.
    for (const fs::path& folder : {outside(), fs::path()}) {
        state().settings.value.save_directory = folder.string();
        EXPECT_EQ(call("ai_result_bytes", {{"id", plain.id}}), "ok:result") << folder;
    }
}

// A save folder on a share that shows every file with one owner (uid 65534
// here): the result is served whoever owns it, as long as it is a regular
// file not reached through a link; the application's own files (a layer, an
// original) must still be the user's.
TEST_F(DamagedRecords, AResultIsServedWhoeverOwnsItButTheApplicationsFilesOnlyAsTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path saved = dir.path / "saved";
    fs::create_directories(saved);
    AiTask plain = own_task(ai(), kCompleted);
    plain.result_path = (saved / ("Quilmark-AI-20260102-030405-" + kUuid + ".png")).string();
    write_file(*plain.result_path, "result");
    const AiTask layered = own_layered_task(ai());
    store({plain, layered});
    for (const std::string& p : {*plain.result_path, layered.layers[0].path, layered.original_path})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;

    EXPECT_EQ(call("ai_result_bytes", {{"id", plain.id}}), "ok:result");
    const std::string refused = std::string("err:") + kDamagedTask;
    EXPECT_EQ(call("ai_result_bytes", {{"id", layered.id}, {"layer", 0}}), refused);
    EXPECT_EQ(call("ai_result_bytes", {{"id", layered.id}, {"layer", -1}}), refused);
    EXPECT_EQ(call("ai_result_bytes", {{"id", layered.id}}), refused);

    // A result that is a link (to another user's file too), a folder or a
    // pipe is still refused.
    const fs::path result = *plain.result_path, aside = outside() / "aside.png";
    fs::rename(result, aside);
    const struct {
        const char* what;
        std::function<void()> make;
    } replaced_by[] = {
        {"a link", [&] { fs::create_symlink(aside, result); }},
        {"a folder", [&] { fs::create_directories(result); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(result.c_str(), 0600), 0); }},
    };
    for (const auto& r : replaced_by) {
        r.make();
        EXPECT_EQ(call("ai_result_bytes", {{"id", plain.id}}), refused) << r.what;
        fs::remove(result);
    }
}

// A file below the folder is reached through no link and never climbs out
// with "..", wherever the ".." stands.
TEST(TaskFiles, CheckNoLinksBelowRefusesEveryClimb) {
    const fs::path ai = "/data/ai";
    const struct {
        std::string file;
        bool ok;
    } cases[] = {
        {"/data/ai/layers/x/0.png", true},
        {"/data/ai/originals/" + kId + "/1.png", true},
        {"/data/ai/../secret.txt", false},
        {"/data/ai/layers/x/../../../secret.txt", false},
        {"/data/ai/originals/" + kId + "/../../originals/" + kId + "/1.png", false},
        {"/data/ai/layers/..", false},
        {"/data/ai", false},
        {"/home/u/ai/layers/x/0.png", false},
    };
    for (const auto& c : cases) {
        auto r = check_no_links_below(ai, c.file);
        EXPECT_EQ(bool(r), c.ok) << c.file;
        if (!r) {
            EXPECT_EQ(r.error().display(), kDamagedTask) << c.file;
        }
    }
}

TEST(TaskFiles, PlacesBelowAnAiFolderAreReadFromThePathsEnd) {
    const struct {
        std::string path;
        std::optional<std::string> place;
    } cases[] = {
        {"/home/u/.local/share/x/ai/originals/" + kId + "/1.png", "originals/" + kId + "/1.png"},
        {"/var/home/u/d/ai/layers/" + kId + "-2-" + kUuid + "/0.png", "layers/" + kId + "-2-" + kUuid + "/0.png"},
        {"/ai/originals/" + kId + "/1.png", "originals/" + kId + "/1.png"},
        {"/home/u/Pictures/Quilmark-AI-20260102-030405-" + kUuid + ".png", std::nullopt},
        {"/home/u/ai-old/originals/" + kId + "/1.png", std::nullopt},
        {"/home/u/ai/results/" + kId + "/1.png", std::nullopt},
        {"relative/ai/originals/" + kId + "/1.png", std::nullopt},
        {"/home/u/ai/originals/../../etc/passwd", std::nullopt},
        {"/home/u/ai/originals/" + kId + "/../1.png", std::nullopt},
        {"/home/u//ai/originals/" + kId + "/1.png", std::nullopt},
        {"/home/u/ai/originals/" + kId + "/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(place_below_ai(c.path), c.place) << c.path;

    AiTask t = testing::sample_task(kId, kCompleted);
    t.original_path = "/old/home/ai/originals/" + kId + "/1.png";
    t.original_paths = {t.original_path, "/old/home/ai/originals/" + kId + "/2.png"};
    t.layer_decomposition = true;
    t.layers.resize(1);
    t.layers[0].path = "/old/home/ai/layers/" + kId + "-1-" + kUuid + "/0.png";
    t.result_path = t.layers[0].path;
    rebase_task_files("/new/ai", t);
    EXPECT_EQ(t.original_path, "/new/ai/originals/" + kId + "/1.png");
    EXPECT_EQ(t.original_paths[1], "/new/ai/originals/" + kId + "/2.png");
    EXPECT_EQ(t.layers[0].path, "/new/ai/layers/" + kId + "-1-" + kUuid + "/0.png");
    EXPECT_EQ(t.result_path, t.layers[0].path);
    EXPECT_TRUE(check_task_files("/new/ai", t));
    // A save folder's result stays where it is.
    t.layer_decomposition = false;
    t.result_path = "/old/home/ai/layers/" + kId + "-1-" + kUuid + "/0.png";
    rebase_task_files("/new/ai", t);
    EXPECT_EQ(t.result_path, "/old/home/ai/layers/" + kId + "-1-" + kUuid + "/0.png");
}

// The data folder moved between two starts: the list still names the old
// place, and its tasks are read, served and deleted at the new one.
TEST_F(DamagedRecords, ADataFolderReachedByAnotherPathKeepsItsRecords) {
    const AiTask layered = own_layered_task(ai(), 2);
    const fs::path layer_folder = fs::path(layered.layers[0].path).parent_path();
    const fs::path today = data();
    const fs::path before = dir.path / "before" / today.filename();
    auto moved = [&](std::string p) { return (before / fs::path(p).lexically_relative(today)).string(); };
    AiTask old = layered;
    old.original_path = moved(old.original_path);
    for (auto& p : old.original_paths) p = moved(p);
    old.layers[0].path = moved(old.layers[0].path);
    old.result_path = old.layers[0].path;
    store({old});
    ASSERT_EQ(stored(), std::vector<AiTask>{layered});

    sweep_leftovers(*app);
    EXPECT_EQ(call("ai_result_bytes", {{"id", layered.id}, {"layer", 0}}), "ok:layer");
    EXPECT_EQ(call("delete_ai_task", {{"id", layered.id}}), "ok:null");
    EXPECT_FALSE(fs::exists(ai() / "originals" / layered.id));
    EXPECT_FALSE(fs::exists(layer_folder));
}

void write_journal(const fs::path& ai, const std::vector<std::string>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& e : entries) list.push_back(e);
    write_file(ai / kJournalFile, list.dump());
}

// The list is lost between two starts, and the next start finds a
// submission cut short: it removes what the journal notes, and nothing of
// the tasks the list no longer names.
TEST_F(DamagedRecords, OnlyWhatTheJournalNotesIsSwept) {
    const AiTask before = own_layered_task(ai());
    const AiTask cut_short = own_task(ai(), kProcessing);
    const fs::path staging = ai() / "originals" / (kOther + ".png");
    write_file(staging, "png");
    write_journal(ai(), {"originals/" + cut_short.id, "originals/" + kOther + ".png"});
    sweep_leftovers(*app);
    EXPECT_FALSE(fs::exists(ai() / "originals" / cut_short.id));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(before.original_path));
    EXPECT_TRUE(fs::exists(before.layers[0].path));
    EXPECT_FALSE(fs::exists(ai() / kJournalFile));

    // A delete cut short before its save: the list still names the task.
    store({before});
    write_journal(ai(), task_entries(ai(), before));
    sweep_leftovers(*app);
    EXPECT_TRUE(fs::exists(before.original_path));
    EXPECT_TRUE(fs::exists(before.layers[0].path));

    // ... and after it: the list no longer names it.
    store({});
    write_journal(ai(), task_entries(ai(), before));
    sweep_leftovers(*app);
    EXPECT_FALSE(fs::exists(ai() / "originals" / before.id));
    EXPECT_FALSE(fs::exists(fs::path(before.layers[0].path).parent_path()));
}

// Sets or clears the immutable flag of `file`, which even root cannot remove;
// false where the file system has no such flag.
bool set_immutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// An entry is forgotten only once what it names is gone: a delete that could
// not remove all of a task's files, or a sweep that could not remove what
// was noted, leaves it noted for the next start to try again.
TEST_F(DamagedRecords, WhatCouldNotBeRemovedStaysNotedUntilItIsGone) {
    const AiTask kept = own_layered_task(ai()), whole = own_task(ai(), kCompleted);
    store({kept, whole});
    // A delete whose list cannot be saved removes nothing, and the list it
    // kept still names every file: nothing stays noted.
    {
        test_support::FileSizeLimit full(100);
        ASSERT_FALSE(delete_task(*app, whole.id));
    }
    EXPECT_TRUE(fs::exists(whole.original_path));
    EXPECT_EQ(read_journal(ai()), std::vector<std::string>{});

    // Something beside the originals keeps their folder from going.
    write_file(ai() / "originals" / kept.id / "notes.txt", "x");
    ASSERT_TRUE(delete_task(*app, kept.id));
    ASSERT_TRUE(delete_task(*app, whole.id));
    EXPECT_FALSE(fs::exists(ai() / "originals" / whole.id));
    EXPECT_FALSE(fs::exists(fs::path(kept.layers[0].path).parent_path()));
    EXPECT_EQ(read_journal(ai()), std::vector<std::string>{"originals/" + kept.id});
    sweep_leftovers(*app);
    EXPECT_FALSE(fs::exists(ai() / "originals" / kept.id));
    EXPECT_FALSE(fs::exists(ai() / kJournalFile));

    const AiTask stuck = own_task(ai(), kCompleted);
    if (!set_immutable(stuck.original_path, true)) GTEST_SKIP() << "no immutable files here";
    write_journal(ai(), {"originals/" + stuck.id, "originals/" + kOther + ".png"});
    sweep_leftovers(*app);
    const bool still_there = fs::exists(stuck.original_path);
    set_immutable(stuck.original_path, false);
    ASSERT_TRUE(still_there);
    EXPECT_EQ(read_journal(ai()), std::vector<std::string>{"originals/" + stuck.id});
    sweep_leftovers(*app);
    EXPECT_FALSE(fs::exists(ai() / "originals" / stuck.id));
    EXPECT_FALSE(fs::exists(ai() / kJournalFile));
}

TEST_F(DamagedRecords, AJournalOrListThatCannotBeReadSweepsNothing) {
    const AiTask t = own_task(ai(), kCompleted);
    store({});
    for (const std::string& journal : std::vector<std::string>{"[", "{\"a\": 1}", "[\"originals/" + t.id + "\", 1]", "[[]]"}) {
        write_file(ai() / kJournalFile, journal);
        sweep_leftovers(*app);
        EXPECT_TRUE(fs::exists(t.original_path)) << journal;
    }
    write_journal(ai(), {"originals/" + t.id});
    write_file(ai() / "tasks.json", "[");
    sweep_leftovers(*app);
    EXPECT_TRUE(fs::exists(t.original_path));
    EXPECT_TRUE(fs::exists(ai() / kJournalFile)) << "kept for a start with the list mended";
}

TEST(Leftovers, WhatTheJournalNotesAndNoTaskNamesGoesAndNothingOutsideTheFolder) {
    testing::TempDir d;
    const fs::path ai = d.path / "ai", outside = d.path / "home";
    fs::create_directories(outside / "album");
    write_file(outside / "album" / "1.png", "mine");
    write_file(outside / "keep.png", "mine");

    const AiTask kept = own_task(ai);
    AiTask layered = own_task(ai, kCompleted);
    layered.layer_decomposition = true;
    const fs::path layer_folder = ai / "layers" / (layered.id + "-1-" + kUuid);
    layered.layers.resize(1);
    layered.layers[0].path = (layer_folder / "0.png").string();
    layered.result_path = layered.layers[0].path;
    AiTask damaged = testing::sample_task("old-task", kFailed);
    damaged.original_path = (ai / "originals" / "legacy.png").string();
    damaged.original_paths.clear();
    // What a cut-short run leaves: a staging file, a task folder of a task
    // never saved, an earlier run's layers, a half-written list.
    const fs::path staging = ai / "originals" / (kUuid + ".png");
    const fs::path unsaved = ai / "originals" / kOther;
    const fs::path partial = ai / "layers" / (layered.id + "-2-" + kOther);
    // Unnamed, but not noted: an older version's files, or a lost list's.
    const fs::path unnoted = ai / "originals" / kId;
    const fs::path unnoted_layers = ai / "layers" / (kId + "-1-" + kUuid);
    for (const fs::path& f : {layer_folder / "0.png", partial / "0.png", unsaved / "1.png", staging, unnoted / "1.png",
                              unnoted_layers / "0.png", fs::path(damaged.original_path),
                              ai / "layers" / "old-task-1-x" / "0.png", ai / ("tasks.json." + kUuid + ".tmp"),
                              ai / "tasks.json"}) {
        fs::create_directories(f.parent_path());
        write_file(f, "x");
    }
    // Links are never followed, nor removed.
    const std::string linked_id = kOther.substr(0, 35) + "f";
    fs::create_symlink(outside, ai / "originals" / linked_id);
    fs::create_symlink(outside / "album", ai / "layers" / (kOther + "-1-" + kUuid));
    write_journal(ai, {"originals/" + kUuid + ".png", "originals/" + kOther, "layers/" + layered.id + "-2-" + kOther,
                       // named by the list
                       "originals/" + kept.id, "layers/" + layered.id + "-1-" + kUuid,
                       // links, and what no submission makes
                       "originals/" + linked_id, "layers/" + kOther + "-1-" + kUuid, "../home",
                       "originals/../../home", "originals/legacy.png", "layers/old-task-1-x", "tasks.json", "",
                       "originals", "layers/" + kId + "-x-" + kUuid});

    sweep_leftovers(ai, {kept, layered, damaged});
    for (const fs::path& gone : {staging, unsaved, partial, ai / ("tasks.json." + kUuid + ".tmp"), ai / kJournalFile})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    for (const fs::path& stays :
         {fs::path(kept.original_path), layer_folder / "0.png", fs::path(damaged.original_path), unnoted / "1.png",
          unnoted_layers / "0.png", ai / "layers" / "old-task-1-x" / "0.png", ai / "tasks.json",
          ai / "originals" / linked_id, ai / "layers" / (kOther + "-1-" + kUuid),
          outside / "album" / "1.png", outside / "keep.png"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(stays))) << stays;
}

}  // namespace
}  // namespace quilmark::ai_tasks
