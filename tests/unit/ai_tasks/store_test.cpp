// The task list file: the record's JSON both ways, pruning, the purge of a
// task's files, and the locked updates.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/polling.hpp"
#include "ai_tasks/store.hpp"

namespace quilmark::ai_tasks {
namespace {

using testing::AppFixture;
using testing::own_task;
using testing::sample_task;
using testing::TempDir;
using testing::write_file;

// Fills every optional field a task can hold and gives it two layers, so the JSON tests below
// exercise each key. Clearing the owner and the original paths makes the expected text show
// "ownerId": null and "originalPaths": [].
AiTask layered_task() {
    AiTask t = sample_task("7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10", kCompleted);
    t.owner_id.reset();
    t.original_paths.clear();
    t.result_path = "/r/base.png";
    // A quote and a newline in the error show the writer's escaping in the expected text as
    // \"one\"\n.
    t.error = "line \"one\"\n";
    t.attempt = 2;
    t.remote_job_id = "job_9";
    t.layer_decomposition = true;
    AiLayer base;
    base.index = 0;
    base.z_index = 0;
    base.name = "背景";
    base.description = "d";
    base.width = 4;
    base.height = 3;
    // Each box carries two arrays of exactly four integers; the expected text prints them as
    // "absolute" and then "normalized".
    base.bounding_box = LayerBox{{0, 0, 4, 3}, {0, 0, 1000, 1000}};
    base.path = "/r/base.png";
    AiLayer top = base;
    top.index = 1;
    // The top layer takes the largest value a uint32 holds, so the round trip covers the top of
    // the unsigned range. Its box is cleared to cover a layer without one.
    top.z_index = 4294967295u;
    top.bounding_box.reset();
    top.path = "/r/top.png";
    t.layers = {base, top};
    return t;
}

// The file form is pretty-printed with two-space indents and keys in a fixed order. It has no
// newline after the closing bracket.
TEST(TaskJson, FileTextHasEveryKeyInOrderTwoSpacesAndNoTrailingNewline) {
    AiTask t = layered_task();
    // Only the base layer is kept so that the expected text stays short.
    t.layers.resize(1);
    const std::string expected = R"([
  {
    "id": "7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10",
    "ownerId": null,
    "status": "completed",
    "createdAt": "2026-01-02T03:04:05.678Z",
    "updatedAt": "2026-01-02T03:04:05.678Z",
    "originalPath": "/nowhere/7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10/1.png",
    "originalPaths": [],
    "multiImage": false,
    "outputRatio": "auto",
    "promptProfile": "single_minimal_v1",
    "outputLanguage": "es",
    "resultPath": "/r/base.png",
    "error": "line \"one\"\n",
    "attempt": 2,
    "remoteJobId": "job_9",
    "recoverable": false,
    "pendingRegeneration": false,
    "layerDecomposition": true,
    "layers": [
      {
        "index": 0,
        "zIndex": 0,
        "name": "背景",
        "description": "d",
        "width": 4,
        "height": 3,
        "boundingBox": {
          "absolute": [
            0,
            0,
            4,
            3
          ],
          "normalized": [
            0,
            0,
            1000,
            1000
          ]
        },
        "path": "/r/base.png"
      }
    ]
  }
])";
    // An empty list is written as "[]" on one line.
    EXPECT_EQ(write_tasks_file({t}), expected);
    EXPECT_EQ(write_tasks_file({}), "[]");
    // The compact form carries the same keys without any white space.
    EXPECT_EQ(write_task_json(t), nlohmann::ordered_json::parse(expected)[0].dump());
    EXPECT_EQ(write_tasks_json({t}), nlohmann::ordered_json::parse(expected).dump());
}

// Both the pretty file text and the compact text must parse back to tasks equal to the ones
// written.
TEST(TaskJson, RoundTripsEveryField) {
    const std::vector<AiTask> tasks = {layered_task(), sample_task("b", kProcessing)};
    for (const std::string& text : {write_tasks_file(tasks), write_tasks_json(tasks)}) {
        auto back = parse_tasks(text);
        ASSERT_TRUE(back.ok()) << back.error().display();
        EXPECT_EQ(*back, tasks);
    }
}

// Records from an older file take defaults for keys they lack, and explicit nulls leave optional
// fields empty. Unknown keys such as "future", or a layer's "extra", are read past without error.
TEST(TaskJson, OldTasksTakeDefaultsAndNullsAndUnknownKeysAreSkipped) {
    auto r = parse_tasks(R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o.png",
        "attempt":1,"ownerId":null,"resultPath":null,"error":null,"remoteJobId":null,"future":{"x":[1]}},
        {"id":"b","status":"completed","createdAt":"c","updatedAt":"u","originalPath":"/p.png","attempt":3,
         "layers":[{"index":0,"zIndex":0,"name":"n","description":"","width":1,"height":1,"boundingBox":null,
                    "path":"/l.png","extra":true}]}])");
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ(r->size(), 2u);
    const AiTask& a = (*r)[0];
    EXPECT_FALSE(a.owner_id || a.result_path || a.error || a.remote_job_id);
    EXPECT_TRUE(a.original_paths.empty());
    EXPECT_FALSE(a.multi_image || a.recoverable || a.pending_regeneration || a.layer_decomposition);
    // outputRatio defaults to "auto", while promptProfile and outputLanguage default to empty
    // text.
    EXPECT_EQ(a.output_ratio, "auto");
    EXPECT_EQ(a.prompt_profile, "");
    EXPECT_EQ(a.output_language, "");
    EXPECT_TRUE(a.layers.empty());
    ASSERT_EQ((*r)[1].layers.size(), 1u);
    // A null boundingBox is read as a layer with no box.
    EXPECT_FALSE((*r)[1].layers[0].bounding_box);
    // Written back, every one of the nineteen keys is there.
    auto written = nlohmann::ordered_json::parse(write_task_json(a));
    // The writer emits every key whatever the input held, so a sparse record grows back to the
    // full set.
    EXPECT_EQ(written.size(), 19u);
    EXPECT_TRUE(written["ownerId"].is_null());
}

// Any fault anywhere in the text refuses the whole list. Each case must give kind Json and exactly
// the expected payload text.
TEST(TaskJson, RefusesTheWholeFile) {
    // The object is left open so that each case can append keys before closing it.
    const std::string ok_task = R"({"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o","attempt":1)";
    const std::string layer = R"({"index":0,"zIndex":0,"name":"n","description":"","width":1,"height":1,"path":"/l")";
    // This leaves a layer object open inside "layers"; cases append layer keys and close with
    // "}]}]".
    const std::string in_layer = "[" + ok_task + R"(,"layers":[)" + layer;
    const std::string u32 = "`: expected an unsigned 32-bit integer";
    // Some cases fix the order of checks. A duplicate key anywhere, even after a task that already
    // failed its types, is reported first. Within a record, fields are checked in the record's own
    // order, so the bad id wins over the earlier bad attempt. A non-object task is reported before
    // a later task's bad value.
    const struct {
        const char* why;
        std::string text;
        std::string error;
    } cases[] = {
        {"not JSON", "[" + ok_task + "}", "the task list is not valid JSON"},
        {"not an array", ok_task + "}", "invalid type: expected a list of tasks"},
        {"text after the bracket", "[" + ok_task + "}] x", "the task list is not valid JSON"},
        {"attempt missing", R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o"}])",
         "missing field `attempt` in a task"},
        {"id missing", R"([{"status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o","attempt":1}])",
         "missing field `id` in a task"},
        {"originalPath missing", R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","attempt":1}])",
         "missing field `originalPath` in a task"},
        {"key twice", "[" + ok_task + R"(,"error":"x","error":null}])", "duplicate field `error`"},
        {"key twice in a layer", in_layer + R"(,"name":"m"}]}])", "duplicate field `name`"},
        {"key twice in a box", in_layer + R"(,"boundingBox":{"absolute":[1,2,3,4],"normalized":[1,2,3,4],"absolute":[]}}]}])",
         "duplicate field `absolute`"},
        {"key twice deep in an unknown value", "[" + ok_task + R"(,"future":[{"x":1,"y":{"z":[],"z":0}}]}])",
         "duplicate field `z`"},
        {"key twice after a task that does not fit", "[" + ok_task + R"(,"multiImage":"x"},)" + ok_task + R"(,"id":"b"}])",
         "duplicate field `id`"},
        {"attempt as text", R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o","attempt":"1"}])",
         "invalid value for `attempt" + u32},
        {"attempt with a fraction", R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o","attempt":1.0}])",
         "invalid value for `attempt" + u32},
        {"attempt negative", R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o","attempt":-1}])",
         "invalid value for `attempt" + u32},
        {"attempt past 32 bits",
         R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o","attempt":4294967296}])",
         "invalid value for `attempt" + u32},
        {"fields are checked in their order, not the text's",
         R"([{"attempt":"1","id":7,"status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/o"}])",
         "invalid type for `id`: expected a string"},
        {"boolean as text", "[" + ok_task + R"(,"multiImage":"false"}])", "invalid type for `multiImage`: expected a boolean"},
        {"null for a text with a default", "[" + ok_task + R"(,"outputRatio":null}])",
         "invalid type for `outputRatio`: expected a string"},
        {"owner as a boolean", "[" + ok_task + R"(,"ownerId":false}])", "invalid type for `ownerId`: expected a string"},
        {"null for a list", "[" + ok_task + R"(,"originalPaths":null}])", "invalid type for `originalPaths`: expected a list"},
        {"a number among the paths", "[" + ok_task + R"(,"originalPaths":["/a",2]}])",
         "invalid type for `originalPaths`: expected a string"},
        {"a task that is not an object", "[" + ok_task + R"(},3,{"attempt":"x"}])", "invalid type for a task: expected an object"},
        {"a layer that is not an object", in_layer + "},[]]}]", "invalid type for a layer: expected an object"},
        {"box of three", in_layer + R"(,"boundingBox":{"absolute":[1,2,3],"normalized":[1,2,3,4]}}]}])",
         "invalid value for `absolute`: expected 4 integers"},
        {"negative in a box", in_layer + R"(,"boundingBox":{"absolute":[1,2,3,-4],"normalized":[1,2,3,4]}}]}])",
         "invalid value for `absolute" + u32},
        {"box half given", in_layer + R"(,"boundingBox":{"absolute":[1,2,3,4]}}]}])", "missing field `normalized` in boundingBox"},
        {"box as a list", in_layer + R"(,"boundingBox":[]}]}])", "invalid type for `boundingBox`: expected an object"},
        {"layer path missing", "[" + ok_task + R"(,"layers":[{"index":0,"zIndex":0,"name":"n","description":"","width":1,"height":1}]}])",
         "missing field `path` in a layer"},
        {"layer width negative", "[" + ok_task + R"(,"layers":[{"index":0,"zIndex":0,"name":"n","description":"","width":-1,"height":1}]}])",
         "invalid value for `width" + u32},
    };
    // ASSERT_FALSE only leaves the loop's current test; the streamed reason names the failing
    // case.
    for (const auto& c : cases) {
        auto r = parse_tasks(c.text);
        ASSERT_FALSE(r.ok()) << c.why;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Json) << c.why;
        EXPECT_EQ(r.error().payload(), c.error) << c.why;
    }
    // Whitespace after the closing bracket is accepted, unlike the trailing "x" case above.
    EXPECT_TRUE(parse_tasks("[" + ok_task + "}]\n \t").ok());
}

// Each sample is placed both in a task's error and in a layer's name, so both the task writer and
// the layer writer are checked.
TEST(TaskJson, TextsAreEscapedAsNlohmannDumpsThem) {
    // Control characters, quotes, non-ASCII text, and bytes that are not
    // UTF-8 (replaced by U+FFFD), each alone and among plain text.
    const std::string samples[] = {"", "plain /path", "\"\\", std::string("\0\x01\x1f\x7f", 4), "\b\f\n\r\t",
                                   "背景 é 😀", "\xff", "a\xc0\x80z", "\xed\xa0\x80", "\xe2\x82", "ok\xf4\x90\x80\x80",
                                   "\xf0\x9f", "\x80tail", "mixed\t\xe2\x82\xac\xe2\x82"};
    for (const std::string& s : samples) {
        AiTask t = sample_task("a", kCompleted);
        t.error = s;
        t.layers.resize(1);
        t.layers[0].name = s;
        // dump(-1, ' ', false, replace) is compact output with no ASCII-only escaping, so
        // non-ASCII text stays raw. Invalid UTF-8 becomes U+FFFD instead of throwing.
        const auto expected = nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        const auto compact = write_task_json(t);
        // The compact form has no space after the colon and the value is followed by a comma. The
        // file form has one space after the colon and a comma and newline after the value.
        EXPECT_NE(compact.find("\"error\":" + expected + ","), std::string::npos) << compact;
        EXPECT_NE(write_tasks_file({t}).find("\"name\": " + expected + ",\n"), std::string::npos) << expected;
    }
}

// The fraction takes 3, 6 or 9 digits, whichever is the fewest that hold it exactly, and is
// dropped when zero. For example, 100 ms gives ".100" and 5 µs gives ".000005".
TEST(TaskJson, TimestampsUseAsFewFractionDigitsAsHoldTheTime) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 12 / 16} + hours{9} + minutes{1} + seconds{39};
    const struct {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2026-12-16T09:01:39Z"},
        {milliseconds{100}, "2026-12-16T09:01:39.100Z"},
        {microseconds{123456}, "2026-12-16T09:01:39.123456Z"},
        {microseconds{5}, "2026-12-16T09:01:39.000005Z"},
        {nanoseconds{1}, "2026-12-16T09:01:39.000000001Z"},
        {nanoseconds{999999999}, "2026-12-16T09:01:39.999999999Z"},
    };
    // The fraction is added to the whole seconds before conversion to the clock's duration.
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339(system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + c.fraction))),
                  c.text);
}

// The list runs newest first, and processing tasks sit at 0, 120 and 152. The first 102 entries
// hold one processing task (0), one damaged task (3) and exactly 100 finished tasks, so everything
// after 101 goes unless it is processing or damaged. That keeps 102 + 3 = 105 and removes the 50
// entries from 102 to 151, less 120 and 130, which is 48.
TEST(Prune, KeepsEveryProcessingTaskAndTheHundredNewestFinished) {
    TempDir ai;
    std::vector<AiTask> tasks;
    for (int i = 0; i < 153; ++i) {
        const bool processing = i == 0 || i == 120 || i == 152;
        // Odd indices are failed and even ones completed, so both finished statuses count toward
        // the hundred.
        tasks.push_back(own_task(ai.path, processing ? kProcessing : (i % 2 ? kFailed : kCompleted)));
    }
    tasks[5].status = "odd";  // not processing: counts as finished
    // Damaged records stay wherever they are, and are not counted.
    tasks[3].id = "../3";
    tasks[130].original_paths = {"/elsewhere/1.png"};
    std::vector<std::string> ids;
    for (const AiTask& t : tasks) ids.push_back(t.id);
    // The kept tasks stay in their list order, and the removed ones come back in list order as
    // well.
    auto removed = prune_tasks(tasks, ai.path);
    ASSERT_EQ(tasks.size(), 105u);
    ASSERT_EQ(removed.size(), 48u);
    // Kept: 0..101 (102 tasks, one processing and one damaged), then 120, 130 and 152.
    for (size_t i = 0; i <= 101; ++i) EXPECT_EQ(tasks[i].id, ids[i]);
    EXPECT_EQ(tasks[102].id, ids[120]);
    EXPECT_EQ(tasks[103].id, ids[130]);
    EXPECT_EQ(tasks[104].id, ids[152]);
    EXPECT_EQ(removed.front().id, ids[102]);
    EXPECT_EQ(removed.back().id, ids[151]);
}

// The task's originals folder goes, along with its layer files and the emptied layers folder. The
// result in the save folder stays.
TEST(RemoveFiles, DeletesOwnFilesAndEmptiedFoldersButNeverTheResult) {
    TempDir d;  // the ai folder
    namespace fs = std::filesystem;
    // A failed task with two originals.
    AiTask multi = own_task(d.path, kFailed, 2);
    const fs::path layers = d.path / "layers" / (multi.id + "-1-" + paths::new_uuid());
    fs::create_directories(layers);
    fs::create_directories(d.path / "saved");
    multi.result_path = (d.path / "saved" / ("Quilmark-AI-20260102-030405-" + paths::new_uuid() + ".png")).string();
    write_file(*multi.result_path, "x");
    write_file(layers / "0.png", "x");
    AiLayer l;
    l.path = (layers / "0.png").string();
    AiLayer gone;
    // A layer file that is already gone does not stop the rest from being removed.
    gone.path = (layers / "1.png").string();  // already missing: skipped
    multi.layers = {l, gone};
    remove_task_files(d.path, multi);
    EXPECT_FALSE(fs::exists(d.path / "originals" / multi.id));
    EXPECT_FALSE(fs::exists(layers));
    EXPECT_TRUE(fs::exists(*multi.result_path));

    // An old single task without originalPaths: its file goes, its folder stays.
    AiTask old = own_task(d.path);
    // With originalPaths empty, only the file named by originalPath is removed.
    old.original_paths.clear();
    remove_task_files(d.path, old);
    EXPECT_FALSE(fs::exists(old.original_path));
    EXPECT_TRUE(fs::exists(d.path / "originals" / old.id));
}

class TaskStore : public AppFixture {};

// Reading a list with no file gives no tasks but creates the originals folder. Storing an empty
// list then writes "[]".
TEST_F(TaskStore, MissingFileIsAnEmptyListAndTheFolderIsMade) {
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(std::filesystem::is_directory(ai() / "originals"));
    EXPECT_FALSE(std::filesystem::exists(ai() / "tasks.json"));
    store({});
    EXPECT_EQ(test_support::read_file(ai() / "tasks.json"), "[]");
}

// A record without its required fields makes reads fail with a Json error. Updates fail too, and
// the file keeps its exact bytes instead of being overwritten.
TEST_F(TaskStore, AnUnreadableFileFailsEveryOperationAndIsLeftAsItIs) {
    std::filesystem::create_directories(ai());
    const std::string broken = R"([{"id":"a"}])";
    write_file(ai() / "tasks.json", broken);
    auto found = find_task(*app, "a");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind(), AppError::Kind::Json);
    EXPECT_FALSE(mark_failed(*app, "a", "x").ok());
    EXPECT_EQ(test_support::read_file(ai() / "tasks.json"), broken);
}

// Each update changes its own fields and sets updated_at to a fresh timestamp ending in Z.
TEST_F(TaskStore, UpdatesChangeTheirFieldsAndStampTheTime) {
    AiTask t = sample_task("t", kProcessing);
    t.recoverable = true;
    t.pending_regeneration = true;
    t.error = "old";
    store({sample_task("other"), t});

    // Recording a remote job also clears pending_regeneration.
    auto r = record_remote_job(*app, "t", "job-1");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->remote_job_id, "job-1");
    EXPECT_FALSE(r->pending_regeneration);
    EXPECT_NE(r->updated_at, t.updated_at);
    EXPECT_TRUE(r->updated_at.ends_with("Z"));

    EXPECT_FALSE(clear_recoverable(*app, "t")->recoverable);

    AiLayer base;
    base.path = "/l/0.png";
    AiLayer top;
    top.index = 1;
    top.path = "/l/1.png";
    // A layered completion sets the status to completed, takes the first layer's path as the
    // result and clears the error.
    auto layered = complete_layer_task(*app, "t", {base, top});
    ASSERT_TRUE(layered.ok());
    EXPECT_EQ(layered->status, kCompleted);
    EXPECT_EQ(layered->result_path, "/l/0.png");
    EXPECT_FALSE(layered->error);
    EXPECT_EQ(layered->layers.size(), 2u);

    auto failed = mark_failed(*app, "t", "boom");
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->status, kFailed);
    EXPECT_EQ(failed->error, "boom");

    // A later completion clears the error that mark_failed set.
    auto done = complete_task(*app, "t", "/r.png");
    EXPECT_EQ(done->status, kCompleted);
    EXPECT_EQ(done->result_path, "/r.png");
    EXPECT_FALSE(done->error);

    // The other task is untouched, and the list keeps its order.
    const auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], sample_task("other"));
    EXPECT_EQ(all[1], *done);

    auto missing = complete_task(*app, "nope", "/r.png");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "任务不存在");
}

// The list is written before the purged task's files are deleted, so a failed write leaves both
// the files and the old list as they were.
TEST_F(TaskStore, AFailedSaveKeepsTheFileAndThePurgedTasksFiles) {
    namespace fs = std::filesystem;
    const AiTask removed = own_task(ai());
    {
        // The disk is full: writing fails.
        test_support::FileSizeLimit full(10);
        auto r = save_and_purge(*app, {sample_task("kept")}, {removed});
        EXPECT_FALSE(r.ok());
    }
    EXPECT_TRUE(fs::exists(removed.original_path));
    EXPECT_FALSE(fs::exists(ai() / "tasks.json"));

    // Once the limit is gone, the same call saves the list and removes the purged task's folder.
    ASSERT_TRUE(save_and_purge(*app, {sample_task("kept")}, {removed}).ok());
    EXPECT_FALSE(fs::exists(ai() / "originals" / removed.id));
    EXPECT_EQ(stored(), std::vector<AiTask>{sample_task("kept")});
}

// Each thread makes 40 updates to its own task. Only a locked read, change and save lets both
// final values, "a39" and "b39", survive; otherwise one thread's save could write back the other's
// older value.
TEST_F(TaskStore, TwoWorkersUpdatingAtOnceBothLand) {
    store({sample_task("a", kProcessing), sample_task("b", kProcessing)});
    auto hammer = [this](const std::string& id) {
        // A failing ASSERT here returns only from the lambda, not from the test.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(record_remote_job(*app, id, id + std::to_string(i)).ok());
    };
    std::thread one(hammer, "a"), two(hammer, "b");
    one.join();
    two.join();
    const auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].remote_job_id, "a39");
    EXPECT_EQ(all[1].remote_job_id, "b39");
}

}  // namespace
}  // namespace quilmark::ai_tasks
