// Text recognition around the tools program: reading its rows, reading order,
// the temporary PNG, and which error wins. The tools program is a fake script
// whose behaviour a file in the test folder selects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/json_reader.hpp"
#include "encode/png.hpp"
#include "owned_process/owned_process.hpp"
#include "platform/ocr.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

namespace {

// Encodes a blank w by h RgbaImage and unwraps the result, so each test gets real PNG bytes of a
// chosen size without writing image data.
std::vector<uint8_t> png_of(uint32_t w, uint32_t h) {
    RgbaImage image(w, h);
    return *encode::png::encode_png(image, true);
}

// Every test in this suite shares one temporary root: TMPDIR points into it, so ocr_image's
// temporary PNGs land where the assertions can look. The native tool path points at a shell script
// that the mode and answer files steer.
class OcrImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/ocr-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // The tmp folder must exist before TMPDIR names it; the 1 lets setenv replace any TMPDIR
        // inherited from the environment.
        fs::create_directories(root_ / "tmp");
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        // The script logs "$2 present" only when its second argument is an existing file, which
        // shows that the PNG was still on disk while the tool ran. The mode file then picks one of
        // three outcomes: a stderr message with exit status 1, a non-JSON line, or the answer
        // file's contents.
        const fs::path tool = root_ / "tool";
        // Logs the image path and whether it exists, then answers as `mode` says.
        std::ofstream(tool) << "#!/bin/sh\n"
                            << "R='" << root_.string() << "'\n"
                            << "if [ -f \"$2\" ]; then echo \"$2 present\" >> \"$R/log\"; fi\n"
                            << "case \"$(cat \"$R/mode\")\" in\n"
                            << "  fail) echo 'recognition failed' >&2; exit 1;;\n"
                            << "  garbage) echo 'not json';;\n"
                            << "  *) cat \"$R/answer\";;\n"
                            << "esac\n";
        // owner_all gives the owner read, write and execute; without the execute bit the script
        // could not be run as a program.
        fs::permissions(tool, fs::perms::owner_all);
        owned_process::set_native_tool_path(tool);
    }
    // Removes the whole root, including the script, the log and the OCR folder under tmp.
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // Clearing the log before each test means log_lines counts only the tool runs made in the
    // current test.
    void SetUp() override { fs::remove(root_ / "log"); }

    // The script reads both files on every run, so a test can switch behaviour between calls; json
    // defaults to an empty row list.
    void answer(const std::string& mode, const std::string& json = "[]") {
        std::ofstream(root_ / "mode") << mode;
        std::ofstream(root_ / "answer") << json;
    }
    // If the log was never written, the stream fails to open, getline fails at once, and the
    // result is empty.
    std::vector<std::string> log_lines() const {
        std::ifstream in(root_ / "log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The folder under TMPDIR where ocr_image writes its PNG, as the tool's log lines show.
    static fs::path ocr_folder() { return root_ / "tmp" / "dornavel" / "Quilmark-ocr"; }

    static fs::path root_;
};
fs::path OcrImage::root_;

// The rows arrive out of order. "left" (x 0.1) and "right" (x 0.6) share y 0.1, so they come
// first, joined by one newline. "second line" (y 0.5) follows after a blank line.
TEST_F(OcrImage, RowsComeOutInReadingOrderAndTheTemporaryPngIsGone) {
    answer("ok",
           R"([{"text":"second line","x":0.1,"y":0.5,"width":0.6,"height":0.1},
               {"text":"right","x":0.6,"y":0.1,"width":0.3,"height":0.1},
               {"text":"left","x":0.1,"y":0.1,"width":0.3,"height":0.1}])");
    auto text = platform::ocr_image(png_of(200, 100));
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "left\nright\n\nsecond line");
    // A second run with the same input gives the log a second entry whose file name must differ
    // from the first.
    auto again = platform::ocr_image(png_of(200, 100));
    ASSERT_TRUE(again);

    auto lines = log_lines();
    // Exactly one log line per run, and each line exists only because the PNG was present while
    // the tool read it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], lines[1]);  // two runs, two file names
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with(ocr_folder().string() + "/")) << l;
    // The folder is empty after both runs, so each PNG was removed once the tool had finished.
    EXPECT_TRUE(fs::is_empty(ocr_folder()));
    // Masking with perms::all keeps only the permission bits; the folder must be rwx for its owner
    // and closed to everyone else.
    EXPECT_EQ(fs::status(ocr_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// An empty array, an empty array padded with whitespace, and a row whose text is only spaces all
// give "" rather than an error.
TEST_F(OcrImage, NoRowsOrOnlyBlankRowsGiveTheEmptyText) {
    for (const char* json : {"[]", " [ ] \n", R"([{"text":"  ","x":0,"y":0,"width":0.5,"height":0.1}])"}) {
        answer("ok", json);
        auto text = platform::ocr_image(png_of(10, 10));
        ASSERT_TRUE(text) << json;
        EXPECT_EQ(*text, "") << json;
    }
}

// When the tool fails, its stderr text becomes the error's display string.
TEST_F(OcrImage, WhichErrorWins) {
    answer("fail");
    auto failed = platform::ocr_image(png_of(10, 10));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "recognition failed");

    // Bytes that are no PNG: the image error, whatever the tool answered.
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    // Under both the fail mode and the ok mode, the Image error comes back, so the PNG check takes
    // precedence over anything the tool does.
    for (const char* mode : {"fail", "ok"}) {
        answer(mode);
        auto r = platform::ocr_image(junk);
        ASSERT_FALSE(r) << mode;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Image) << mode;
    }

    // Output that is not JSON gives a Json error, and the temporary PNG is still removed on this
    // failure path.
    answer("garbage");
    auto garbage = platform::ocr_image(png_of(10, 10));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind(), AppError::Kind::Json);
    EXPECT_TRUE(fs::is_empty(ocr_folder()));
}

TEST(ReadOcrRows, AcceptsRowsWithKeysInAnyOrderAndExtraKeys) {
    auto rows = platform::read_ocr_rows(
        R"(  [{"height":0.25,"y":0.5,"extra":true,"width":0.5,"x":0.125,"text":"a"}]  )");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // Row's fields are text, x, y, width, height in that order, so this checks each value lands in
    // its own field whatever the key order in the JSON.
    EXPECT_EQ((*rows)[0], (Row{"a", 0.125, 0.5, 0.5, 0.25}));
}

// Each malformed shape, including the empty string, must give an error of kind Json and never a
// partial row list.
TEST(ReadOcrRows, MalformedAnswersAreJsonErrors) {
    const char* cases[] = {
        R"([{"text":"a","x":0,"y":0,"width":1}])",                       // height missing
        R"([{"text":"a","x":"0","y":0,"width":1,"height":1}])",          // x as a string
        R"([{"text":"a","x":0,"x":0,"y":0,"width":1,"height":1}])",      // x twice
        R"([{"text":1,"x":0,"y":0,"width":1,"height":1}])",              // text not a string
        R"([] [])",                                                      // something after the array
        R"({"text":"a"})",                                               // not an array
        R"([1])",                                                        // not an object
        "",
    };
    for (const char* c : cases) {
        auto rows = platform::read_ocr_rows(c);
        ASSERT_FALSE(rows) << c;
        EXPECT_EQ(rows.error().kind(), AppError::Kind::Json) << c;
    }
}

// Wide, deep and repeated answers, each read once through the shared JSON
// reader (the one that stays linear however an answer is shaped).
TEST(ReadOcrRows, WideDeepAndRepeatedAnswersThroughTheSharedReader) {
    // The closing brace is left off so that extra keys can be appended before the row is closed.
    const std::string row = R"({"text":"a","x":0,"y":0,"width":1,"height":1)";
    // list_of("{}", 3) gives "[{},{},{}]"; the comma goes before every item except the first.
    auto list_of = [](const std::string& item, size_t n) {
        std::string out = "[";
        for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
        return out + "]";
    };
    std::string extras;
    // Twenty thousand extra keys, k0 to k19999, each with the value 0.
    for (int i = 0; i < 20000; ++i) extras += ",\"k" + std::to_string(i) + "\":0";
    // A value nested 50000 arrays deep, to go inside a row under an unknown key.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    // The cases show several rules. Among 250000 empty objects, the error names `text` in row 0.
    // Duplicates are caught even after 20000 other keys. Values nested inside a row may repeat
    // keys, and so may a root object, which fails only on its type. An object one level under a
    // root object still reports a duplicate, and a syntax error is reported ahead of any
    // duplicate.
    const struct {
        std::string answer;
        std::string outcome;  // the error's payload, or the number of rows
    } cases[] = {
        {list_of("{}", 250000), "missing field `text` in row 0"},
        {list_of(row + "}", 20000), "20000 rows"},
        {"[" + row + extras + "}]", "1 rows"},
        {"[" + row + extras + R"(,"text":"b"}])", "duplicate field `text`"},
        {"[" + row + extras + R"(,"k19999":1}])", "duplicate field `k19999`"},
        {"[" + row + R"(,"more":)" + deep + "}]", "1 rows"},
        {"[" + row + R"(,"more":{"m":1,"m":2}}])", "1 rows"},        // deeper objects may repeat keys
        {R"({"text":"a","text":"b"})", "invalid type: expected a sequence of rows"},  // so may the root
        {R"({"rows":{"x":1,"x":2}})", "duplicate field `x`"},
        {"[" + row + R"(,"x":1}] [)", "the tools program's answer is not JSON"},  // a syntax error wins
    };
    for (const auto& c : cases) {
        // The per-thread counter before and after each call proves read_ocr_rows hands each answer
        // to the shared reader exactly once, whatever the outcome.
        const size_t before = json_reader::texts_read_on_this_thread();
        auto rows = platform::read_ocr_rows(c.answer);
        // Success and failure are compared as one string, "N rows" or the error's payload, so a
        // single expectation covers both.
        EXPECT_EQ(rows ? std::to_string(rows->size()) + " rows" : rows.error().payload(), c.outcome)
            << c.answer.substr(0, 60);
        EXPECT_EQ(json_reader::texts_read_on_this_thread(), before + 1);
    }
}

// Two rows tie on x 0.2, y 0.1 ("a" and "a2"), and they must keep their input order. The negative
// zero y of "neg" must sort after "neg0" at -0.1 and before the rows at 0.1.
TEST(OrderRows, SortsByYThenXAndKeepsTiesStable) {
    std::vector<Row> rows = {{"c", 0.5, 0.5, 1, 1}, {"b", 0.7, 0.1, 1, 1}, {"a", 0.2, 0.1, 1, 1},
                             {"a2", 0.2, 0.1, 1, 1}, {"neg", 0.0, -0.0, 1, 1}, {"neg0", 0.0, -0.1, 1, 1}};
    platform::order_rows(rows);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.text);
    // Total order: -0.1 < -0.0 < 0.1.
    EXPECT_EQ(order, (std::vector<std::string>{"neg0", "neg", "a", "a2", "b", "c"}));
}

}  // namespace
