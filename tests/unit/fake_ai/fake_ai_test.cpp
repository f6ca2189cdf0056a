// The fake AI service's own logic: the identity check on the headers as
// sent, the job's passage through its states, retries, layers, the knobs
// read from JSON, and stopping while an answer is held.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_ai.hpp"

namespace {

using quilmark::fakes::AiJobPlan;
using quilmark::fakes::AiReply;
using quilmark::fakes::AiRoute;
using quilmark::fakes::FakeAi;
using json = nlohmann::json;

struct Reply {
    long status = 0;  // 0: not sent
    std::string body;
    // Parsing with exceptions off turns a non-JSON body into a discarded value rather than
    // throwing.
    json doc() const { return json::parse(body, nullptr, false); }
};

// One multipart field; a non-empty filename makes it a file part typed image/png.
struct Part {
    Part(std::string n, std::string d, std::string f = {})
        : name(std::move(n)), data(std::move(d)), filename(std::move(f)) {}
    std::string name;
    std::string data;
    std::string filename;
};

// libcurl write callback that appends each chunk to the string given as WRITEDATA. Returning the
// full size*n tells libcurl every byte was taken; anything less would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One request through libcurl, with the header lines in the given order.
Reply send(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
           const std::vector<Part>& parts = {}, const std::string& body = {}, long timeout_s = 30) {
    CURL* curl = curl_easy_init();
    Reply r;
    curl_slist* list = nullptr;
    // Headers go out in the list's order, which the identity check depends on.
    for (auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_mime* mime = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    // Multipart parts take precedence. A plain POST body is sent only when there are no parts, and
    // otherwise libcurl's default GET is used.
    if (!parts.empty()) {
        mime = curl_mime_init(curl);
        for (auto& p : parts) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) {
                curl_mime_filename(part, p.filename.c_str());
                curl_mime_type(part, "image/png");
            }
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    // The status is read only after a completed transfer, so a timeout or a refused connection
    // leaves it at 0.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_mime_free(mime);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return r;
}

// Authorization comes before X-Client-Id, the order the fake accepts.
const std::vector<std::string> kIdentity = {"Authorization: Bearer tok-1", "X-Client-Id: user-1"};

std::vector<Part> single_form(bool layers = false) {
    // Field order is part of what the tests compare; task_kind goes before the file when layers
    // are asked for.
    std::vector<Part> parts = {{"output_ratio", "16:9"}, {"output_language", "zh-CN"}, {"request_id", "t1-1"}};
    if (layers) parts.push_back({"task_kind", "layer_decomposition"});
    parts.push_back({"file", quilmark::fakes::png(4, 3), "ai-input.png"});
    parts.push_back({"prompt_profile", "single_minimal_v1"});
    return parts;
}

TEST(FakeAi, IdentityHeadersAreCheckedAsSent) {
    FakeAi fake;
    // From here on, credits requires exactly this token and client id.
    fake.expect_identity("tok-1", "user-1");
    const std::string url = fake.base_url() + "/v1/account/credits";
    struct Case {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {kIdentity, 200},
        {{"X-Client-Id: user-1", "Authorization: Bearer tok-1"}, 401},  // wrong order
        {{"Authorization: Bearer tok-2", "X-Client-Id: user-1"}, 401},
        {{"Authorization: tok-1", "X-Client-Id: user-1"}, 401},
        {{"Authorization: Bearer tok-1"}, 401},
        {{"Authorization: Bearer tok-1", "X-Client-Id: user-2"}, 401},
    };
    // Cases after the first: swapped order, another token, no Bearer scheme, no client id and
    // another client id all get 401.
    for (auto& c : cases) EXPECT_EQ(send("GET", url, c.headers).status, c.status) << c.headers[0];
    // The capabilities query needs no identity.
    Reply caps = send("GET", fake.base_url() + "/v1/capabilities", {});
    EXPECT_EQ(caps.status, 200);
    EXPECT_TRUE(caps.doc()["task_kinds"].is_array());

    // Rejected requests are recorded too, so all six credits calls appear; the capabilities call
    // goes to its own route.
    auto seen = fake.requests(AiRoute::credits);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_LT(seen[0].header_index("Authorization"), seen[0].header_index("X-Client-Id"));
    EXPECT_GT(seen[1].header_index("Authorization"), seen[1].header_index("X-Client-Id"));
    // Header lookup by name ignores letter case and returns the value as sent.
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
}

TEST(FakeAi, JobPassesThroughItsStatesToItsResult) {
    FakeAi fake;
    AiJobPlan plan;
    // With polls = 3 the job reports processing until the third status query, which completes it.
    plan.polls = 3;
    plan.result = quilmark::fakes::jpeg(8, 6);
    plan.result_type = "image/jpeg";
    fake.set_plan(plan);

    Reply created = send("POST", fake.base_url() + "/v1/jobs", kIdentity, single_form());
    ASSERT_EQ(created.status, 200) << created.body;
    std::string id = created.doc()["job_id"];
    EXPECT_EQ(created.doc()["status"], "queued");
    EXPECT_EQ(created.doc()["attempt"], 1);

    std::vector<std::string> states;
    json last;
    for (int i = 0; i < 3; ++i) {
        last = send("GET", fake.base_url() + "/v1/jobs/" + id, kIdentity).doc();
        states.push_back(last["status"]);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"processing", "processing", "completed"}));
    ASSERT_TRUE(last["result_url"].is_string());
    Reply result = send("GET", fake.base_url() + last["result_url"].get<std::string>(), kIdentity);
    EXPECT_EQ(result.status, 200);
    // The result route serves the plan's bytes unchanged.
    EXPECT_EQ(result.body, plan.result);

    auto posts = fake.requests(AiRoute::jobs);
    ASSERT_EQ(posts.size(), 1u);
    // Parts are recorded in the order they were sent.
    EXPECT_EQ(posts[0].part_names(),
              (std::vector<std::string>{"output_ratio", "output_language", "request_id", "file", "prompt_profile"}));
    EXPECT_EQ(posts[0].part("file")->filename, "ai-input.png");
    EXPECT_EQ(posts[0].part("file")->content, quilmark::fakes::png(4, 3));
    EXPECT_EQ(posts[0].part("request_id")->content, "t1-1");
    EXPECT_EQ(fake.count(AiRoute::job_status), 3u);
    EXPECT_EQ(fake.count(AiRoute::result), 1u);
}

TEST(FakeAi, FailedJobRetriesWithTheNextAttempt) {
    FakeAi fake;
    AiJobPlan failing;
    // polls = 0 together with fails makes the job fail at creation, without any status query.
    failing.polls = 0;
    failing.fails = true;
    failing.error_message = "内容不合规";
    fake.set_plan(failing);
    json job = send("POST", fake.base_url() + "/v1/multi-jobs", kIdentity,
                    {{"output_ratio", "1:1"}, {"request_id", "t2-1"}, {"files", "a", "ai-input.png"},
                     {"files", "b", "ai-input.png"}})
                   .doc();
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["error"]["message"], "内容不合规");
    std::string id = job["job_id"];
    // A multi-image job is retried under its own path only.
    EXPECT_EQ(send("POST", fake.base_url() + "/v1/jobs/" + id + "/retry", kIdentity, single_form()).status, 404);

    // The plan in force at retry time applies to the new attempt; never_ends keeps that attempt
    // processing.
    AiJobPlan never;
    never.never_ends = true;
    fake.set_plan(never);
    json retried = send("POST", fake.base_url() + "/v1/multi-jobs/" + id + "/retry", kIdentity,
                        {{"output_ratio", "1:1"}, {"request_id", "t2-2"}, {"files", "a", "ai-input.png"}})
                       .doc();
    // A retry keeps the job id and raises the attempt to 2.
    EXPECT_EQ(retried["job_id"], id);
    EXPECT_EQ(retried["attempt"], 2);
    EXPECT_EQ(retried["status"], "queued");
    Reply again = send("POST", fake.base_url() + "/v1/multi-jobs/" + id + "/retry", kIdentity,
                       {{"output_ratio", "1:1"}, {"request_id", "t2-2"}, {"files", "a", "ai-input.png"}});
    // Retrying a job that is still processing is refused with 409 and a code in the error body.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.doc()["error"]["code"], "job_already_processing");
    // The repeated files field is recorded twice, in order.
    EXPECT_EQ(fake.requests(AiRoute::multi_jobs)[0].part_names(),
              (std::vector<std::string>{"output_ratio", "request_id", "files", "files"}));
}

TEST(FakeAi, LayerJobListsDownloadableLayers) {
    FakeAi fake;
    // Without set_plan the job completes on its first status query. A layer task then lists layers
    // instead of one top-level result_url.
    json job = send("POST", fake.base_url() + "/v1/jobs", kIdentity, single_form(true)).doc();
    job = send("GET", fake.base_url() + "/v1/jobs/" + job["job_id"].get<std::string>(), kIdentity).doc();
    ASSERT_EQ(job["status"], "completed");
    EXPECT_FALSE(job.contains("result_url"));
    ASSERT_EQ(job["layers"].size(), 3u);
    for (auto& layer : job["layers"]) {
        std::string url = layer["result_url"];
        EXPECT_EQ(url.rfind("/v1/jobs/" + job["job_id"].get<std::string>() + "/layers/", 0), 0u) << url;
        Reply image = send("GET", fake.base_url() + url, kIdentity);
        EXPECT_EQ(image.status, 200);
        // Each layer serves a PNG of the width and height it lists.
        EXPECT_EQ(image.body, quilmark::fakes::png(layer["width"], layer["height"]));
    }
    EXPECT_EQ(fake.count(AiRoute::layer), 3u);
}

TEST(FakeAi, KnobsFromJson) {
    FakeAi fake;
    // The knobs replace the task kinds, give the next job an id and result_url taken verbatim, and
    // drop its attempt field. They also force one 402 reply on credits and set the checkout link.
    fake.apply(json::parse(R"({
        "task_kinds": ["image_cleanup"],
        "plan": {"polls": 0, "job_id": "../x", "result_url": "//evil.example/r.png", "send_attempt": false},
        "force": [{"route": "credits", "status": 402, "body": "{\"error\":{\"code\":\"credits_exhausted\"}}",
                   "times": 1}],
        "checkout_url": "https://pay.example/checkout/1"
    })"));
    EXPECT_EQ(send("GET", fake.base_url() + "/v1/capabilities", {}).doc()["task_kinds"],
              json::parse(R"(["image_cleanup"])"));
    json job = send("POST", fake.base_url() + "/v1/jobs", kIdentity, single_form()).doc();
    // The id and URL come back exactly as given.
    EXPECT_EQ(job["job_id"], "../x");
    EXPECT_EQ(job["result_url"], "//evil.example/r.png");
    EXPECT_FALSE(job.contains("attempt"));
    // Only the next job takes the given id.
    EXPECT_NE(send("POST", fake.base_url() + "/v1/jobs", kIdentity, single_form()).doc()["job_id"], "../x");

    Reply forced = send("GET", fake.base_url() + "/v1/account/credits", kIdentity);
    EXPECT_EQ(forced.status, 402);
    EXPECT_EQ(forced.doc()["error"]["code"], "credits_exhausted");
    // The forced reply had times = 1, so the next credits call is answered normally.
    EXPECT_EQ(send("GET", fake.base_url() + "/v1/account/credits", kIdentity).status, 200);

    // Checkout reads a JSON body, so send takes its plain POST path with a JSON content type.
    Reply checkout = send("POST", fake.base_url() + "/v1/billing/checkout",
                          {"Authorization: Bearer t", "X-Client-Id: u", "Content-Type: application/json"}, {},
                          R"({"quantity": 100})");
    EXPECT_EQ(checkout.doc()["checkout_url"], "https://pay.example/checkout/1");

    // An unknown route name in hold makes apply throw.
    EXPECT_THROW(fake.apply(json::parse(R"({"hold": ["nowhere"]})")), std::exception);
}

TEST(FakeAi, ClaimingPngHeaderSaysTheGivenSize) {
    std::string p = quilmark::fakes::png_claiming(50000, 50000);
    // The claimed size lives only in IHDR: bytes 12–15 hold its type, 16–19 the width and 20–23
    // the height, big-endian, while the whole file stays under 200 bytes.
    ASSERT_GT(p.size(), 24u);
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(p[at])) << 24) | (uint32_t(uint8_t(p[at + 1])) << 16) |
               (uint32_t(uint8_t(p[at + 2])) << 8) | uint32_t(uint8_t(p[at + 3]));
    };
    EXPECT_EQ(p.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 50000u);
    EXPECT_EQ(be32(20), 50000u);
    EXPECT_LT(p.size(), 200u);
}

TEST(FakeAi, StopDoesNotWaitForAHeldAnswer) {
    auto fake = std::make_unique<FakeAi>();
    // Requests to credits are held without an answer.
    fake->hold(AiRoute::credits);
    std::string url = fake->base_url() + "/v1/account/credits";
    // A 120 s client timeout keeps the request open well past the stop check below.
    auto pending = std::async(std::launch::async, [url] { return send("GET", url, kIdentity, {}, {}, 120); });
    // Waits until the held request has reached the fake before stopping it.
    ASSERT_TRUE(fake->wait_for(AiRoute::credits, 1));
    // stop runs on its own thread, so a hang fails the bounded wait below instead of blocking the
    // test.
    auto stopped = std::async(std::launch::async, [&] { fake->stop(); });
    // A hang shows as a timeout here, far above any real stop.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The held request ends without a 200: either another status or a failed transfer, which
    // leaves status at 0.
    EXPECT_NE(pending.get().status, 200);
}

}  // namespace
