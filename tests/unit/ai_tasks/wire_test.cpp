// The service's records as the application reads them: strict where it
// relies on a value, lenient elsewhere.
#include <gtest/gtest.h>

#include "ai_tasks/wire.hpp"
#include "core/json_reader.hpp"

namespace quilmark::ai_tasks {
namespace {

// A layer carrying every member the reader requires; later tests splice it, and kLayer.substr(0,
// kLayer.size() - 1) drops the closing brace so more members can be appended inside the same
// layer.
const std::string kLayer =
    R"({"z_index":0,"name":"bg","description":"d","width":4,"height":3,"result_url":"/v1/jobs/j1/layers/0"})";

// Each members string must begin with a comma; job_with(R"(,"attempt":2)") yields
// {"job_id":"j1","status":"running","attempt":2}.
std::string job_with(const std::string& members) { return R"({"job_id":"j1","status":"running")" + members + "}"; }

// Only job_id and status are required, and status may be any text; optional members accept null.
// attempt must be a plain non-negative integer that fits in 32 bits: 4294967295 passes and
// 4294967296 fails, while 2.0, 1e0 and "1" are refused. A bounding box needs both absolute and
// normalized, each four integers.
TEST(Wire, JobReplies) {
    const struct {
        std::string body;
        bool valid;
    } cases[] = {
        {R"({"job_id":"j1","status":"anything"})", true},
        {job_with(R"(,"attempt":null,"result_url":null,"error":null,"layers":null)"), true},
        {job_with(R"(,"attempt":4294967295)"), true},
        {job_with(R"(,"extra":{"job_id":1,"job_id":2},"more":[1,"x",null])"), true},  // skipped, even repeated inside
        {job_with(R"(,"layers":[)" + kLayer + "]"), true},
        {job_with(R"(,"layers":[{"z_index":0,"name":"bg","description":"d","width":4,"height":3,"result_url":"/x","bounding_box":null}])"), true},
        {R"({"job_id":"j1"})", false},                      // no status
        {R"({"job_id":7,"status":"running"})", false},      // id not text
        {R"({"job_id":null,"status":"running"})", false},   // required null
        {R"({"job_id":"j1","status":"running","status":"completed"})", false},  // given twice
        {job_with(R"(,"attempt":2.0)"), false},
        {job_with(R"(,"attempt":1e0)"), false},
        {job_with(R"(,"attempt":-1)"), false},
        {job_with(R"(,"attempt":4294967296)"), false},
        {job_with(R"(,"attempt":"1")"), false},
        {job_with(R"(,"result_url":5)"), false},
        {job_with(R"(,"error":{})"), false},                 // error without message
        {job_with(R"(,"error":{"message":"a","message":"b"})"), false},
        {job_with(R"(,"layers":{})"), false},
        {job_with(R"(,"layers":[{"z_index":0}])"), false},
        {job_with(R"(,"layers":[{"z_index":0,"name":"bg","description":"d","width":4,"height":3,"result_url":"/x","width":5}])"), false},
        {job_with(R"(,"layers":[{"z_index":0,"name":"bg","description":"d","width":4,"height":3,"result_url":"/x","bounding_box":{"absolute":[1,2,3,4]}}])"), false},
        {job_with(R"(,"layers":[{"z_index":0,"name":"bg","description":"d","width":4,"height":3,"result_url":"/x","bounding_box":{"absolute":[1,2,3],"normalized":[1,2,3,4]}}])"), false},
        {job_with(R"(,"layers":[{"z_index":0,"name":"bg","description":"d","width":4,"height":3,"result_url":"/x","bounding_box":{"absolute":[1,2,3,4.5],"normalized":[1,2,3,4]}}])"), false},
        {"[]", false},
        {"", false},
        {R"({"job_id":"j1","status":"running"} x)", false},
        {"{\"job_id\":\"j1\",\"status\":\"\xff\"}", false},  // not UTF-8
    };
    // The error is inspected only when the reply was both expected and found invalid, so a wrongly
    // accepted reply is reported by the ok() check alone and error() is never called on a success.
    for (const auto& c : cases) {
        auto job = read_api_job(c.body);
        EXPECT_EQ(job.ok(), c.valid) << c.body;
        if (!c.valid && !job.ok()) {
            EXPECT_EQ(job.error().display(), kUnreadableReply) << c.body;
        }
    }
}

TEST(Wire, JobFieldsAreRead) {
    // Adjacent raw literals concatenate, so the trailing comma after the error object continues
    // into the layers member on the next line.
    auto job = read_api_job(job_with(R"(,"attempt":2,"result_url":"/r","error":{"message":"bad","code":1},)"
                                     R"("layers":[{"z_index":3,"name":"n","description":"d","width":4,"height":3,)"
                                     R"("result_url":"/u","bounding_box":{"absolute":[1,2,3,4],"normalized":[0,0,9,9]}}])"));
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->job_id, "j1");
    EXPECT_EQ(job->attempt, 2u);
    EXPECT_EQ(job->result_url, "/r");
    // Comparing against ApiErrorBody{"bad"} shows the error's code member is not kept.
    EXPECT_EQ(job->error, (ApiErrorBody{"bad"}));
    ASSERT_TRUE(job->layers && job->layers->size() == 1);
    const ApiLayer& l = job->layers->front();
    EXPECT_EQ(l.z_index, 3u);
    EXPECT_EQ(l.result_url, "/u");
    EXPECT_EQ(l.bounding_box, (LayerBox{{1, 2, 3, 4}, {0, 0, 9, 9}}));

    // Member order does not matter, and absent optional members leave every optional field unset.
    auto bare = read_api_job(R"({"status":"failed","job_id":"x"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->error || bare->result_url || bare->attempt || bare->layers);
}

// Members "k0" .. "k<n-1>", each led by a comma.
std::string members(int n) {
    std::string out;
    // For n = 2 this produces ,"k0":0,"k1":1, so every key is distinct until a case appends a
    // repeat.
    for (int i = 0; i < n; ++i) out += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return out;
}

// Repeated members are refused even when the repeat comes after 40000 distinct keys, at the job,
// error and layer levels alike. Repeats inside a skipped member such as extra pass.
TEST(Wire, AMemberGivenTwiceIsFoundAmongTensOfThousands) {
    const std::string many = members(40000);
    const std::string error_with = R"({"job_id":"j1","status":"failed","error":{"message":"a")";
    const struct {
        std::string body;
        bool valid;
    } cases[] = {
        {job_with(many), true},
        {job_with(many + R"(,"status":"completed")"), false},
        {job_with(many + R"(,"k0":1)"), false},  // a member the reader skips counts too
        {job_with(R"(,"extra":{"k0":0)" + many + "}"), true},  // inside a skipped member repeats pass
        {error_with + many + "}}", true},
        {error_with + many + R"(,"message":"b"}})", false},
        {job_with(R"(,"layers":[)" + kLayer.substr(0, kLayer.size() - 1) + many + R"(,"name":"x"}])"), false},
    };
    // Bodies run to hundreds of kilobytes, so a failure prints only their last 40 characters.
    for (const auto& c : cases) EXPECT_EQ(read_api_job(c.body).ok(), c.valid) << c.body.substr(c.body.size() - 40);
}

// Deeply nested arrays inside a skipped member are refused with kUnreadableReply. A reply that is
// only nesting, with no job object, is refused as well.
TEST(Wire, RepliesNestedFarDeeperThanARecordAreRefused) {
    auto nested = [](int depth) { return job_with(R"(,"extra":)" + std::string(depth, '[') + std::string(depth, ']')); };
    EXPECT_TRUE(read_api_job(nested(10)).ok());
    EXPECT_EQ(read_api_job(nested(100000)).error().display(), kUnreadableReply);
    EXPECT_FALSE(read_api_job(std::string(100000, '[') + std::string(100000, ']')).ok());
}

// `head`, then `item` n times joined by commas, then `tail`.
std::string repeated(const std::string& head, const std::string& item, size_t n, const std::string& tail) {
    std::string out = head;
    // repeated("[", "{}", 3, "]") gives "[{},{},{}]"; the first item gets no leading comma.
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + tail;
}

// Wide, deep and repeated replies, each read once through the shared JSON
// reader (the one that stays linear however a reply is shaped).
TEST(Wire, WideDeepAndRepeatedRepliesThroughTheSharedReader) {
    // The accepted depth ends between 31 and 32 arrays below the job object. The object case
    // checks that 32 levels of objects inside a skipped member are also refused, so skipped
    // members count toward depth.
    auto nested = [](int depth) { return job_with(R"(,"extra":)" + std::string(depth, '[') + std::string(depth, ']')); };
    const size_t wide = 250000;  // about 1 MiB of "{}"
    const struct {
        std::string what;
        std::string body;
        bool valid;
    } cases[] = {
        {"bare list of empty objects", repeated("[", "{}", wide, "]"), false},
        {"layers of empty objects", repeated(R"({"status":"running","layers":[)", "{}", wide, "]}"), false},
        {"many whole layers", repeated(R"({"job_id":"j1","status":"running","layers":[)", kLayer, 5000, "]}"), true},
        {"many skipped members", repeated(R"({"job_id":"j1","status":"running","extra":[)", "{}", wide, "]}"), true},
        {"arrays 31 deep under the job", nested(31), true},
        {"arrays 32 deep under the job", nested(32), false},
        {"32 deep in a skipped member's objects", job_with(R"(,"x":)" + repeated("", R"({"a":)", 32, "1") + std::string(32, '}')), false},
        {"a layer member twice", job_with(R"(,"layers":[{},)" + kLayer.substr(0, kLayer.size() - 1) + R"(,"z_index":1}])"), false},
        {"a box member twice", job_with(R"(,"layers":[{"bounding_box":{"absolute":[],"absolute":[]}}])"), false},
        {"an error member twice after a syntax error", job_with(R"(,"error":{"message":"a","message":"b"})") + ",", false},
    };
    for (const auto& c : cases) {
        // The per-thread counter must rise by exactly one for each reply. That means duplicate
        // checks, skipped members and failure paths never trigger a second parse, even after a
        // syntax error.
        const size_t before = json_reader::texts_read_on_this_thread();
        auto job = read_api_job(c.body);
        EXPECT_EQ(job.ok(), c.valid) << c.what;
        if (!job.ok()) {
            EXPECT_EQ(job.error().display(), kUnreadableReply) << c.what;
        }
        EXPECT_EQ(json_reader::texts_read_on_this_thread(), before + 1) << c.what;
    }
}

// Over-long texts are cut to exactly the character limit. Each "字" is three UTF-8 bytes, so a
// byte-count cut at any length other than a multiple of three would split a character.
TEST(Wire, TheServicesTextsAreCutBetweenCharacters) {
    // Three bytes a character: a cut inside one would leave invalid UTF-8.
    auto text = [](size_t chars) {
        std::string s;
        for (size_t i = 0; i < chars; ++i) s += "字";
        return s;
    };
    const std::string layer = R"({"z_index":0,"name":")" + text(kMaxLayerNameChars + 7) + R"(","description":")" +
                              text(kMaxLayerDescriptionChars + 1) + R"(","width":4,"height":3,"result_url":"/u"})";
    // A message of three times kMaxMessageChars characters comes back with kMaxMessageChars
    // characters. A name kMaxLayerNameChars + 7 long comes back with kMaxLayerNameChars.
    auto job = read_api_job(R"({"job_id":"j1","status":"failed","error":{"message":")" + text(kMaxMessageChars * 3) +
                            R"("},"layers":[)" + layer + "]}");
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->error->message, text(kMaxMessageChars));
    EXPECT_EQ(job->layers->front().name, text(kMaxLayerNameChars));
    EXPECT_EQ(job->layers->front().description, text(kMaxLayerDescriptionChars));
    // Texts within the limits stay whole.
    EXPECT_EQ(read_api_job(job_with(R"(,"error":{"message":")" + text(kMaxMessageChars) + R"("})"))->error->message,
              text(kMaxMessageChars));
}

TEST(Wire, JobIdsThatCouldLeaveTheirPathAreRefused) {
    const std::string max(128, 'a');
    for (const std::string& id : {std::string("aZ09_-"), max}) {
        EXPECT_TRUE(is_safe_job_id(id)) << id;
        EXPECT_TRUE(read_api_job(R"({"job_id":")" + id + R"(","status":"running"})").ok()) << id;
    }
    for (const std::string& id : {std::string(""), max + "a", std::string("../x"), std::string("a/b"), std::string("a.b"),
                                 std::string("a b"), std::string("a%2F"), std::string("\\u00e9")}) {
        auto job = read_api_job(R"({"job_id":")" + id + R"(","status":"running"})");
        ASSERT_FALSE(job.ok()) << id;
        EXPECT_EQ(job.error().display(), kUnsafeJobId) << id;
    }
}

// The result is true only when task_kinds is an array containing the exact string; non-string
// entries are ignored. Other well-formed shapes give a successful false. Only text that does not
// parse yields an error, which carries its own message.
TEST(Wire, Capabilities) {
    EXPECT_TRUE(*announces_layer_decomposition(R"({"task_kinds":[1,"layer_decomposition"]})"));
    for (const char* body : {R"({"task_kinds":["layers"]})", R"({"task_kinds":"layer_decomposition"})", "{}",
                             R"(["layer_decomposition"])", "7"}) {
        auto r = announces_layer_decomposition(body);
        ASSERT_TRUE(r.ok()) << body;
        EXPECT_FALSE(*r) << body;
    }
    EXPECT_EQ(announces_layer_decomposition("{").error().display(), "服务端能力响应无效");
}

}  // namespace
}  // namespace quilmark::ai_tasks
