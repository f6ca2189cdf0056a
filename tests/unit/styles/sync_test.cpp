// Synchronising with a local fake of the content service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalog_fixture.hpp"
#include "fakes/fake_service.hpp"
#include "styles/catalog.hpp"

namespace quilmark::styles {
namespace {

using testing::catalog;
using testing::style;

// Each test gets its own fake service and data folder; the service URL variable points at the fake
// for the test's length, and every catalog passed to on_changed is recorded in announced.
class StyleSync : public ::testing::Test {
protected:
    // The overwrite flag replaces any value the variable already had.
    void SetUp() override { ::setenv("QUILMARK_AI_SERVICE_URL", fake.base_url().c_str(), 1); }
    void TearDown() override { ::unsetenv("QUILMARK_AI_SERVICE_URL"); }

    Result<Catalog> sync() {
        SyncContext c;
        c.data_dir = dir.path;
        c.app_version = "0.2.38";
        // Announcements are kept as serialised text so tests can compare them with catalog_json of
        // the result.
        c.on_changed = [this](const Catalog& cat) { announced.push_back(catalog_json(cat).dump()); };
        // The sync completes before returning, so stored() and announced can be checked right
        // after.
        return sync_blocking(c);
    }
    // The service answers `body`; returns the sync's result.
    Result<Catalog> answer(const std::string& body, int status = 200) {
        // Sets the fake's next answer on the styles path, then syncs against it.
        fake.answer_styles({status, body});
        return sync();
    }
    std::string stored() {
        // Reads the file as raw bytes so comparisons see white space and key order exactly as
        // written.
        std::ifstream in(dir.path / "style-catalog.json", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fakes::FakeService fake;
    testing::TempDir dir;
    std::vector<std::string> announced;
};

TEST_F(StyleSync, StoresExactlyTheBytesReceivedAndAnnouncesTheCatalog) {
    // Odd white space, keys out of the usual order and an unknown key mean that equality with
    // stored() proves the answer's bytes were written unchanged, not a re-serialised catalog.
    const std::string body = "{ \"client_version\": \"x\",\n  \"version\": 3, \"styles\": [" +
                             style("minimal", 2).dump() + "] , \"unknown\": 1}\n";
    auto r = answer(body);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->version, 3u);
    EXPECT_EQ(stored(), body);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], catalog_json(*r).dump());

    auto got = fake.received("/v1/content/styles");
    ASSERT_EQ(got.size(), 1u);
    // The request carries app_version as its only query parameter and neither an authorization nor
    // a client id header.
    EXPECT_EQ(got[0].params.size(), 1u);
    EXPECT_EQ(got[0].params.find("app_version")->second, "0.2.38");
    EXPECT_EQ(got[0].headers.count("authorization"), 0u);
    EXPECT_EQ(got[0].headers.count("x-client-id"), 0u);
}

TEST_F(StyleSync, VersionRules) {
    const auto v5 = catalog(5, {style("minimal", 2), style("warm", 3)}, "a");
    ASSERT_TRUE(answer(v5.dump()).ok());
    const std::string kept = stored();

    // A lower version: the stored catalog is answered, nothing is written or announced.
    announced.clear();
    // Version 4 is below the stored 5, so the result is the stored catalog at version 5, not the
    // answered one.
    auto lower = answer(catalog(4, {style("minimal", 9)}).dump());
    ASSERT_TRUE(lower.ok());
    EXPECT_EQ(lower->version, 5u);
    EXPECT_EQ(stored(), kept);
    EXPECT_TRUE(announced.empty());

    // The same catalog again is written again and announced.
    ASSERT_TRUE(answer(v5.dump()).ok());
    // announced was cleared above, so this counts only the repeated version 5.
    EXPECT_EQ(announced.size(), 1u);

    // Same version, a changed name, same client_version: refused.
    auto renamed = catalog(5, {style("minimal", 2), style("warm", 3, "Other")}, "a");
    // Same version and same client_version with different content is refused, and the stored bytes
    // stay as they were.
    EXPECT_EQ(answer(renamed.dump()).error().display(), "风格目录变更需要提升版本号");
    EXPECT_EQ(stored(), kept);
    // ... accepted with another client_version.
    renamed["client_version"] = "b";
    // A different client_version lets the same version number carry a changed catalog.
    EXPECT_TRUE(answer(renamed.dump()).ok());

    // A higher version lowering a revision: refused; dropping a style: accepted.
    EXPECT_EQ(answer(catalog(6, {style("minimal", 2), style("warm", 2)}).dump()).error().display(),
              "风格版本不可回退");
    EXPECT_TRUE(answer(catalog(6, {style("minimal", 2)}).dump()).ok());
    EXPECT_EQ(load_catalog(dir.path).styles.size(), 1u);
}

TEST_F(StyleSync, RefusedAnswersLeaveTheFileAlone) {
    ASSERT_TRUE(answer(catalog(2, {style("minimal", 1)}).dump()).ok());
    const std::string kept = stored();

    std::string big = catalog(3, {style("minimal", 1)}).dump();
    // One byte over kMaxCatalogBytes is refused; the first kMaxCatalogBytes bytes of the same text
    // are still valid JSON because only padding is cut.
    big.append(kMaxCatalogBytes + 1 - big.size(), ' ');
    EXPECT_EQ(answer(big).error().display(), "风格目录过大");
    std::string fits = big.substr(0, kMaxCatalogBytes);
    EXPECT_TRUE(answer(fits).ok());
    EXPECT_EQ(stored(), fits);
    const std::string now = stored();

    // A non-200 status, malformed JSON and a catalog without minimal each fail with their own
    // error, and none of them touches the stored file.
    EXPECT_EQ(answer("{}", 503).error().display(), "风格服务暂不可用");
    EXPECT_EQ(answer("{nope").error().kind(), AppError::Kind::Json);
    EXPECT_EQ(answer(catalog(9, {style("warm", 1)}).dump()).error().display(), "风格目录格式无效");
    EXPECT_EQ(stored(), now);
    (void)kept;
}

TEST_F(StyleSync, WithoutAStoredCatalogAnyValidOneIsTaken) {
    // With no stored file there is nothing to compare against, so version 1 with an empty
    // client_version is taken.
    EXPECT_TRUE(answer(catalog(1, {style("minimal", 1)}, "").dump()).ok());
}

TEST_F(StyleSync, UnreachableOrUnconfiguredService) {
    ::setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:1", 1);
    // Nothing answers on this address, so the connection fails and the existing styles are kept.
    EXPECT_EQ(sync().error().display(), "无法连接风格服务，已保留原有风格");
    ::setenv("QUILMARK_AI_SERVICE_URL", "http://localhost:1@other.host", 1);
    // A URL whose part before @ looks like a host but names another host is refused as a
    // configuration error before any request.
    EXPECT_EQ(sync().error().display(), "AI 服务配置无效");
    // Neither failure writes a catalog file.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "style-catalog.json"));
}

}  // namespace
}  // namespace quilmark::styles
