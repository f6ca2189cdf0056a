// The application's own files in the real application: after captures sent
// to the AI (one of them split into layers) and a collection started, every
// file it made in its data, configuration and working folders is the user's
// alone (0600, folders 0700), those of an earlier run too, and what a
// cut-short run left is gone, in the save folder only what is of its own
// form; a task list naming files elsewhere has them left alone; a task list
// lost, or a data folder renamed, between two starts costs no file; a result
// is served from the save folder it was saved in after the user picked
// another, and whoever that folder shows as the file's owner.
#include "ai_road.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace ai_e2e;

namespace {

const std::string kUuid = "7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10";
const std::string kDamaged = "任务记录已损坏，无法处理它的文件";

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

// Every entry of `root` (and `root`) that is not a folder of 0700 or a
// regular file of 0600, with its mode.
std::vector<std::string> not_private(const fs::path& root) {
    std::vector<std::string> out;
    auto check = [&](const fs::path& p) {
        const unsigned m = mode_of(p);
        const bool ok = (S_ISDIR(m) && (m & 07777) == 0700) || (S_ISREG(m) && (m & 07777) == 0600);
        if (!ok) {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%o", m);
            out.push_back(p.string() + " " + octal);
        }
    };
    check(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
    return out;
}

void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

class OwnData : public AiRoad {
protected:
    OwnData() : AiRoad("qm-own-data-") {}

    fs::path data_dir() const { return root_ / "data" / "com.halvo.dornavel"; }
    fs::path config_dir() const { return settings_file().parent_path(); }
    fs::path saved_dir() const { return root_ / "saved"; }
    fs::path work_dir() const { return root_ / "tmp" / "dornavel"; }

    // A new capture's region sent to the AI; the task's id.
    std::string submit_new(bool layers) {
        const json r = submit(capture(), layers);
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return r.contains("ok") ? r["ok"]["id"].get<std::string>() : "";
    }

    // A run that completes two tasks, the second split into layers, and
    // ends: their ids, and the files then in the ai folder.
    struct Finished {
        std::string single, layered;
        std::vector<std::string> files;
    };
    Finished run_two_tasks(const AiJobPlan& plan) {
        Finished out;
        start_driven();
        sign_in();
        ai_.set_plan(plan);
        out.single = submit_new(false);
        out.layered = submit_new(true);
        EXPECT_TRUE(reaches(out.single, "completed"));
        EXPECT_TRUE(reaches(out.layered, "completed"));
        out.files = files_below(ai_dir());
        end_driven();
        return out;
    }

    // A run in which one task completes by `plan` (one poll); its id.
    void complete_one(AiJobPlan& plan, std::string& id) {
        ASSERT_NO_FATAL_FAILURE(start_driven());
        ASSERT_NO_FATAL_FAILURE(sign_in());
        plan.polls = 1;
        ai_.set_plan(plan);
        id = submit_new(false);
        ASSERT_TRUE(reaches(id, "completed"));
    }

    // Every file below `folder`, by its path below it.
    static std::vector<std::string> files_below(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) out.push_back(e.path().lexically_relative(folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(OwnData, EveryFileTheApplicationMakesIsTheUsersAlone) {
    // An earlier run's files, made with looser modes, and what it left when
    // it was cut short: a staging copy, the folder of a task never saved,
    // half-written lists, settings and capture. The user keeps a "*.tmp" of
    // their own in the save folder.
    const fs::path staging = ai_dir() / "originals" / (kUuid + ".png");
    const fs::path unsaved = ai_dir() / "originals" / kUuid;
    const fs::path half_written = ai_dir() / ("tasks.json." + kUuid + ".tmp");
    const fs::path half_settings = config_dir() / ("settings.json." + kUuid + ".tmp");
    const fs::path half_capture = saved_dir() / ("captura.png." + kUuid + ".tmp");
    const fs::path users_own = saved_dir() / "notas.tmp";
    write(ai_dir() / "tasks.json", "[]");
    write(ai_dir() / "journal.json", json::array({"originals/" + kUuid + ".png", "originals/" + kUuid}).dump());
    write(staging, "png");
    write(unsaved / "1.png", "png");
    write(half_written, "[");
    write(half_settings, "{");
    write(half_capture, "png");
    write(users_own, "notas");
    write(work_dir() / "sessions" / "old" / "session.json", "{}");
    fs::permissions(settings_file(), fs::perms(0644));
    for (const fs::path& d :
         {data_dir(), ai_dir(), ai_dir() / "originals", unsaved, work_dir() / "sessions", config_dir(), saved_dir()})
        fs::permissions(d, fs::perms(0755));

    ASSERT_NO_FATAL_FAILURE(start_driven());
    for (const fs::path& gone : {staging, unsaved, half_written, half_settings, half_capture})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_EQ(read_file(users_own), "notas");
    EXPECT_EQ(not_private(config_dir()), std::vector<std::string>{});
    EXPECT_EQ(mode_of(saved_dir()) & 07777, 0755u) << "the save folder is the user's, with the user's modes";
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan plan;
    plan.polls = 2;
    ai_.set_plan(plan);
    const std::string single = submit_new(false), layered = submit_new(true);
    EXPECT_TRUE(reaches(single, "completed"));
    EXPECT_TRUE(reaches(layered, "completed"));
    ASSERT_TRUE(fs::is_directory(ai_dir() / "layers"));

    // A collection under way, between captures.
    capture();
    ASSERT_EQ(call("collection_begin"), json({{"ok", {{"active", true}, {"count", 0}}}}));
    ASSERT_EQ(call("collection_next", {{"region", kRegion}, {"annotations", json::array()}}),
              json({{"ok", {{"active", true}, {"count", 1}}}}));
    ASSERT_TRUE(fs::exists(work_dir() / "collection" / "collection.json"));

    EXPECT_EQ(not_private(data_dir()), std::vector<std::string>{});
    EXPECT_EQ(not_private(config_dir()), std::vector<std::string>{});
    EXPECT_EQ(not_private(work_dir()), std::vector<std::string>{});
}

TEST_F(OwnData, ATaskListNamingFilesElsewhereHasThemLeftAlone) {
    const fs::path home = root_ / "home";
    write(home / "photo.png", "photo");
    write(home / "secret.txt", "secret");
    write(data_dir() / "escape" / "1.png", "escape");
    const std::string own = "0b5c2a34-8d1e-4f6a-9c7b-2e3d4f5a6b7c";
    auto record = [&](const std::string& id, const std::string& original) {
        return json{{"id", id}, {"status", "completed"}, {"createdAt", "2026-01-02T03:04:05Z"},
                    {"updatedAt", "2026-01-02T03:04:05Z"}, {"originalPath", original},
                    {"originalPaths", json::array({original})}, {"attempt", 1}};
    };
    json climbing = record("../../escape", (ai_dir() / "originals" / "../../escape/1.png").string());
    json foreign = record(own, (home / "photo.png").string());
    foreign["resultPath"] = (home / "secret.txt").string();
    const json list = json::array({climbing, foreign});
    write(ai_dir() / "tasks.json", list.dump(2));

    ASSERT_NO_FATAL_FAILURE(start_driven());
    for (const std::string id : {"../../escape", own.c_str()}) {
        EXPECT_EQ(main_call("ai_result_bytes", {{"id", id}}), json({{"err", kDamaged}})) << id;
        EXPECT_EQ(main_call("copy_ai_result", {{"id", id}}), json({{"err", kDamaged}})) << id;
    }
    const json listed = main_call("list_ai_tasks");
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(listed["ok"].size(), 2u);
    // Delete takes them off the list, and none of the files they name.
    for (const std::string id : {"../../escape", own.c_str()})
        EXPECT_EQ(main_call("delete_ai_task", {{"id", id}}), json({{"ok", nullptr}})) << id;
    EXPECT_EQ(main_call("list_ai_tasks"), json({{"ok", json::array()}}));
    EXPECT_EQ(stored_tasks(), json::array());
    EXPECT_EQ(read_file(home / "photo.png"), "photo");
    EXPECT_EQ(read_file(home / "secret.txt"), "secret");
    EXPECT_EQ(read_file(data_dir() / "escape" / "1.png"), "escape");
}

// The task list goes missing (moved away, left out of a restore) while the
// application is closed: the next start removes none of the tasks' files,
// and with the list back every task is whole.
TEST_F(OwnData, ALostTaskListCostsNoFile) {
    AiJobPlan plan;
    plan.polls = 1;
    const auto [single, layered, files] = run_two_tasks(plan);
    ASSERT_FALSE(HasFailure());
    const fs::path aside = root_ / "tasks.json.aside";
    fs::rename(ai_dir() / "tasks.json", aside);

    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_EQ(main_call("list_ai_tasks"), json({{"ok", json::array()}}));
    std::vector<std::string> kept = files_below(ai_dir());
    kept.push_back("tasks.json");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, files) << "the start removed files of the tasks";

    ASSERT_NO_FATAL_FAILURE(end_driven());
    fs::rename(aside, ai_dir() / "tasks.json");
    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_TRUE(reaches(single, "completed", 10s));
    EXPECT_TRUE(reaches(layered, "completed", 10s));
    EXPECT_EQ(result_bytes(single), plan.result);
    EXPECT_EQ(files_below(ai_dir()), files);
}

// The data folder is renamed between two starts (a home moved or reached by
// another path): the list still names the old paths, and every task is
// listed, served and deleted at the new place.
TEST_F(OwnData, ARenamedDataFolderKeepsItsTasks) {
    AiJobPlan plan;
    plan.polls = 1;
    const auto [single, layered, files] = run_two_tasks(plan);
    ASSERT_FALSE(HasFailure());
    const fs::path moved = root_ / "moved";
    fs::rename(root_ / "data", moved);
    set_variable(env_, "XDG_DATA_HOME", moved.string());
    const fs::path ai = moved / "com.halvo.dornavel" / "ai";

    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_EQ(files_below(ai), files) << "the start removed files of the tasks";
    for (const std::string& id : {single, layered}) {
        auto t = task(id);
        ASSERT_TRUE(t) << id;
        EXPECT_EQ((*t)["status"], "completed");
    }
    EXPECT_EQ(result_bytes(single), plan.result);
    const json layer = main_call("copy_ai_result", {{"id", layered}, {"layer", 0}});
    EXPECT_TRUE(layer.contains("ok")) << layer.dump();
    const json original = main_call("copy_ai_result", {{"id", layered}, {"layer", -1}});
    EXPECT_TRUE(original.contains("ok")) << original.dump();

    for (const std::string& id : {single, layered})
        EXPECT_EQ(main_call("delete_ai_task", {{"id", id}}), json({{"ok", nullptr}})) << id;
    EXPECT_EQ(main_call("list_ai_tasks"), json({{"ok", json::array()}}));
    EXPECT_EQ(files_below(ai), std::vector<std::string>{"tasks.json"});
}

// The user picks another save folder once a task completed: its result is
// still answered, copied and saved from where it was saved, in the same run
// and after a restart. A result that became a link is refused.
TEST_F(OwnData, AResultOutlivesItsSaveFolder) {
    AiJobPlan plan;
    std::string id;
    ASSERT_NO_FATAL_FAILURE(complete_one(plan, id));
    const fs::path result = (*task(id))["resultPath"].get<std::string>();
    ASSERT_EQ(result.parent_path(), saved_dir());

    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    json settings = main_call("get_settings")["ok"];
    settings["saveDirectory"] = elsewhere.string();
    const json set = main_call("set_settings", {{"settings", settings}});
    ASSERT_TRUE(set.contains("ok")) << set.dump();
    auto served = [&](const char* when) {
        EXPECT_EQ(result_bytes(id), plan.result) << when;
        EXPECT_EQ(main_call("copy_ai_result", {{"id", id}}), json({{"ok", nullptr}})) << when;
    };
    served("in the same run");
    ASSERT_NO_FATAL_FAILURE(end_driven());
    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_EQ(main_call("get_settings")["ok"]["saveDirectory"], elsewhere.string());
    served("after a restart");

    const fs::path aside = elsewhere / "aside.png";
    fs::rename(result, aside);
    fs::create_symlink(aside, result);
    EXPECT_EQ(main_call("ai_result_bytes", {{"id", id}}), json({{"err", kDamaged}}));
    EXPECT_EQ(main_call("copy_ai_result", {{"id", id}}), json({{"err", kDamaged}}));
}

// A save folder on a share that shows every file with one owner (a NAS
// mapping all users to one, a FAT or NTFS drive): the completed task's result
// is served and copied whoever the file shows as its owner.
TEST_F(OwnData, AResultShownAsAnotherUsersIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    AiJobPlan plan;
    std::string id;
    ASSERT_NO_FATAL_FAILURE(complete_one(plan, id));
    const fs::path result = (*task(id))["resultPath"].get<std::string>();
    ASSERT_EQ(::chown(result.c_str(), 65534, 65534), 0);
    EXPECT_EQ(result_bytes(id), plan.result);
    EXPECT_EQ(main_call("copy_ai_result", {{"id", id}}), json({{"ok", nullptr}}));
}
