// Text recognition through the tools program's `ocr` command.
#include "platform/ocr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "encode/png.hpp"
#include "owned_process/owned_process.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"
#include "platform/ocr_layout.hpp"

namespace quilmark::platform {

namespace fs = std::filesystem;

namespace {

// Key of the IEEE total order for a float: negative values have their
// magnitude bits flipped so that the integer order matches.
int32_t total_order_key(float v) {
    // std::bit_cast reinterprets the float's bits as a signed integer without changing them, so a
    // negative float gives a negative key.
    auto bits = std::bit_cast<int32_t>(v);
    // For a negative value, bits >> 31 is -1, which becomes 0x7FFFFFFF after the unsigned shift,
    // so every bit except the sign is flipped. For a non-negative value, the mask is 0 and the key
    // stays unchanged. For example, -1.0f (0xBF800000) becomes 0xC07FFFFF and -2.0f becomes
    // 0xBFFFFFFF, so -2 sorts first. -0.0 becomes -1 and sorts before +0.
    return bits ^ int32_t(uint32_t(bits >> 31) >> 1);
}

Result<float> read_number(const nlohmann::json& v, const char* key) {
    if (!v.is_number()) return AppError::json(std::string("invalid type for `") + key + "`: expected f32");
    // Any JSON number is accepted, read as a double and then narrowed to a 32-bit float.
    return float(v.get<double>());
}

Result<Row> read_row(const nlohmann::json& item, size_t index) {
    if (!item.is_object()) return AppError::json("row " + std::to_string(index) + " is not an object");
    static constexpr const char* kKeys[] = {"text", "x", "y", "width", "height"};
    for (const char* key : kKeys)
        if (!item.contains(key))
            return AppError::json("missing field `" + std::string(key) + "` in row " + std::to_string(index));
    // The text's type is checked before any number, so a row with a bad text and a bad x reports
    // the text.
    if (!item["text"].is_string()) return AppError::json("invalid type for `text`: expected a string");
    Row row;
    row.text = item["text"].get<std::string>();
    float values[4] = {};
    for (int i = 0; i < 4; ++i) {
        auto n = read_number(item[kKeys[i + 1]], kKeys[i + 1]);
        if (!n) return n.take_error();
        values[i] = *n;
    }
    row.x = values[0], row.y = values[1], row.width = values[2], row.height = values[3];
    return row;
}

// The folder is created, with private permissions, on each call.
Result<fs::path> ocr_folder() {
    auto work = paths::work_dir();
    if (!work) return work.take_error();
    fs::path folder = *work / "Quilmark-ocr";
    if (auto made = paths::ensure_private_dir(folder); !made) return made.take_error();
    return folder;
}

Status write_file(const fs::path& path, std::span<const uint8_t> bytes) {
    // The bytes are viewed as chars in place and handed to storage unchanged.
    return storage::write_new_private_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

Result<std::vector<Row>> read_ocr_rows(std::string_view json_text) {
    // A key given twice in an object directly inside the root is an error,
    // so those objects are checked while parsing.
    constexpr json_reader::Class kRow = 1;
    json_reader::Rules rules;
    // Only objects directly inside the root are marked as rows; deeper objects and the root itself
    // stay plain.
    rules.classify = [](const json_reader::Opening& at) {
        return at.depth == 1 && at.object ? kRow : json_reader::kPlain;
    };
    // Duplicate keys are refused only in row objects, so a repeated key nested deeper in a row is
    // still allowed.
    rules.repeats = [](json_reader::Class object, std::string_view) {
        return object == kRow ? json_reader::Repeats::Refused : json_reader::Repeats::Allowed;
    };
    auto read = json_reader::read(json_text, rules);
    // A syntax refusal is reported as non-JSON, and any other refusal is reported as a duplicate
    // field named by the refusal's text.
    if (!read && read.refusal->why == json_reader::Refusal::Why::Syntax)
        return AppError::json("the tools program's answer is not JSON");
    if (!read) return AppError::json("duplicate field `" + read.refusal->text + "`");
    const nlohmann::json& doc = read.value;
    if (!doc.is_array()) return AppError::json("invalid type: expected a sequence of rows");
    std::vector<Row> rows;
    rows.reserve(doc.size());
    for (size_t i = 0; i < doc.size(); ++i) {
        // The index only labels error messages. The first bad row ends the read and discards the
        // rows already read.
        auto row = read_row(doc[i], i);
        if (!row) return row.take_error();
        rows.push_back(std::move(*row));
    }
    return rows;
}

void order_rows(std::vector<Row>& rows) {
    // Being stable, the sort keeps the tool's own order for rows whose y and x keys are equal.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int32_t ay = total_order_key(float(a.y)), by = total_order_key(float(b.y));
        if (ay != by) return ay < by;
        // x only breaks ties between rows whose y keys are exactly equal.
        return total_order_key(float(a.x)) < total_order_key(float(b.x));
    });
}

Result<std::string> ocr_image(std::span<const uint8_t> png) {
    auto folder = ocr_folder();
    if (!folder) return folder.take_error();
    // A fresh UUID name keeps calls that run at the same time from overwriting each other's
    // picture.
    const fs::path file = *folder / (paths::new_uuid() + ".png");
    if (auto written = write_file(file, png); !written) {
        // A partly written file is removed. The error from the removal is dropped, so the write
        // error is what is reported.
        std::error_code ec;
        fs::remove(file, ec);
        return written.take_error();
    }
    auto answer = owned_process::run_native_tool({"ocr", file.string()});
    std::error_code ec;
    // The file is removed before any result is checked, so every path after the tool run leaves no
    // picture behind.
    fs::remove(file, ec);

    // The decode comes before the runner's result is checked, so undecodable bytes report Image
    // even when the tool also failed.
    auto decoded = encode::png::decode_png(png);
    if (!decoded) return decoded.take_error();
    if (!answer) return answer.take_error();

    auto rows = read_ocr_rows(*answer);
    if (!rows) return rows.take_error();
    // Rows are ordered in the tool's own coordinates, before scaling to pixels.
    order_rows(*rows);
    return ocr_layout::layout_text(ocr_layout::scale_rows(*rows, decoded->width, decoded->height));
}

}  // namespace quilmark::platform
