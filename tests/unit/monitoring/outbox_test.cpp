// Outbox texts: timestamps, installation ids, positional records.
#include <gtest/gtest.h>

#include "monitoring/outbox.hpp"

namespace quilmark::monitoring {
namespace {

using namespace std::chrono;

// The fraction is dropped when zero and otherwise written in 3, 6 or 9 digits, the fewest that
// keep it exact: 120 ms gives .120, 5 µs gives .000005, and 7 ns needs all nine.
TEST(Outbox, TimestampsUseTheShortestExactFraction) {
    const auto t = system_clock::time_point(seconds(1781000000));
    EXPECT_EQ(timestamp_text(t), "2026-06-09T10:13:20Z");
    EXPECT_EQ(timestamp_text(t + milliseconds(120)), "2026-06-09T10:13:20.120Z");
    EXPECT_EQ(timestamp_text(t + microseconds(5)), "2026-06-09T10:13:20.000005Z");
    EXPECT_EQ(timestamp_text(t + nanoseconds(7)), "2026-06-09T10:13:20.000000007Z");
    for (auto d : {nanoseconds(0), nanoseconds(120000000), nanoseconds(7)}) {
        EXPECT_EQ(parse_timestamp(timestamp_text(t + d)), t + d);
    }
    // A numeric offset is applied when parsing, so a local time eight hours ahead marked +08:00 is
    // the same instant as t.
    EXPECT_EQ(parse_timestamp("2026-06-09T18:13:20+08:00"), t);
    // A space in place of T with no seconds, a missing zone suffix and month 13 are all rejected.
    EXPECT_FALSE(parse_timestamp("2026-06-09 10:13"));
    EXPECT_FALSE(parse_timestamp("2026-06-09T10:13:20"));
    EXPECT_FALSE(parse_timestamp("2026-13-09T10:13:20Z"));
}

TEST(Outbox, InstallationIdsInEveryUuidForm) {
    const std::string canonical = "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d";
    // Lowercase hyphenated, uppercase unhyphenated, braced and urn-prefixed forms all normalize to
    // the same lowercase hyphenated text.
    for (const char* form : {"0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d", "0E5B1D8A4F3C4A8E9D7B2F6C1E0A9B3D",
                             "{0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d}", "urn:uuid:0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d"}) {
        EXPECT_EQ(normalize_uuid(form), canonical) << form;
    }
    // Rejected: empty, one digit short, hyphens in the wrong places with an extra digit, and a
    // non-hex first character.
    for (const char* bad : {"", "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3", "0e5b1d8a4f3c-4a8e-9d7b-2f6c1e0a9b3d0",
                            "ge5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d"}) {
        EXPECT_FALSE(normalize_uuid(bad)) << bad;
    }
}

TEST(Outbox, ArraysReadPositionallyAndTheWrittenFormReadsBack) {
    // This positional form stores the installation, then seen as [day, user] pairs, then pending
    // as [actor, event] pairs, with the event fields in the order id, installation, kind,
    // occurred_at, platform, version, job_id, attempt.
    const std::string text =
        R"(["0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d",[["2026-06-09",null]],)"
        R"([[null,["e1","0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d","result_saved","2026-06-09T10:13:20Z","linux","1","j",3]]]])";
    auto o = read_outbox(text);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->pending.size(), 1u);
    EXPECT_EQ(o->pending[0].event.attempt, 3u);
    EXPECT_FALSE(o->seen[0].user_id);
    // read_outbox also accepts the object form that outbox_json writes, and reading it back gives
    // an equal outbox.
    EXPECT_EQ(read_outbox(outbox_json(*o)), o);
    // The two finds match only if attempt directly follows job_id in the written event.
    EXPECT_EQ(outbox_json(*o).find("\"job_id\":\"j\",\"attempt\":3"), outbox_json(*o).find("\"job_id\""));
}

TEST(Outbox, UploadBodySortsMembersAndLeavesOutAbsentOnes) {
    Event e{"i", "n", "result_saved", "t", "linux", "v", "j", 2};
    EXPECT_EQ(upload_body({e}),
              R"({"environment":"production","events":[{"attempt":2,"id":"i","installation":"n","job_id":"j",)"
              R"("kind":"result_saved","occurred_at":"t","platform":"linux","version":"v"}]})");
    // With job_id and attempt reset, the attempt member is left out rather than written as null.
    e.job_id.reset();
    e.attempt.reset();
    EXPECT_EQ(events_json({e}).dump().find("attempt"), std::string::npos);
}

}  // namespace
}  // namespace quilmark::monitoring
