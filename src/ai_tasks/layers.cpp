/*
 * Downloads the layers of a completed decomposition job into one folder and checks each record and
 * image before writing it. download_layers walks the service's records in order. It refuses
 * duplicate or out-of-range z indices and URLs outside the job's layer path, caps each download
 * and the running total, and keeps only PNG files whose pixel size matches the record. The AiLayer
 * list it returns names the saved files.
 */
#include "ai_tasks/layers.hpp"

#include <cstring>
#include <span>
#include <unordered_set>

#include "api/ai_errors.hpp"
#include "core/text.hpp"
#include "encode/decode.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace {

AppError fail(const char* text) { return AppError::msg(text); }

bool has_white_space(const std::string& s) {
    // next_code_point advances i, so the loop walks the text one code point at a time, Unicode
    // white space included.
    for (size_t i = 0; i < s.size();) {
        if (text::is_white_space(text::next_code_point(s, i))) return true;
    }
    return false;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool acceptable_layer_url(const std::string& url, const std::string& job_id) {
    const std::string prefix = "/v1/jobs/" + job_id + "/layers/";
    // Example: for job "abc", "/v1/jobs/abc/layers/0" passes, while "/v1/jobs/abcd/layers/0"
    // misses the prefix and "/v1/jobs/abc/layers/../x" holds "..".
    if (url.compare(0, prefix.size(), prefix) != 0) return false;
    return url.find("..") == std::string::npos && url.find('\\') == std::string::npos && !has_white_space(url);
}

Result<std::vector<AiLayer>> download_layers(const std::vector<ApiLayer>& layers, const std::string& job_id,
                                             const std::string& base_url, const JobClient& client,
                                             const auth::Authorization& who, const std::filesystem::path& folder) {
    std::vector<AiLayer> out;
    std::unordered_set<uint32_t> seen;
    uint64_t total = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const ApiLayer& record = layers[i];
        if (!seen.insert(record.z_index).second || record.z_index > kMaxLayerZIndex ||
            !acceptable_layer_url(record.result_url, job_id)) {
            return fail("图层结果信息无效");
        }
        auto response = api::send(with_identity(job_request(client, "GET", base_url + record.result_url, kImageBodyCap), who));
        if (!response || (response->status >= 400 && response->status <= 599)) return fail("无法下载图层");
        auto body = read_body_capped(std::move(response));
        if (!body) return body.take_error();
        // The total is checked before any decoding and counts only the layers already accepted.
        if (total + body->size() > kLayersTotalCap) return fail("图层总大小过大");
        // The header's size first: a picture too large to hold is refused
        // before any pixel memory is taken.
        auto size = encode::read_image_size(bytes_of(*body));
        if (!size) return fail("图层图片无效");
        if (!encode::fits_decoded_cap(*size)) return fail("图层图片尺寸过大");
        auto image = encode::decode_image(bytes_of(*body));
        if (!image) return fail("图层图片无效");
        total += body->size();
        const bool png = encode::sniff_format(bytes_of(*body)) == encode::ImageFormat::Png;
        // Any format the decoder reads is refused unless it is PNG, and the decoded size must
        // equal the record's width and height.
        if (!png || image->width != record.width || image->height != record.height) {
            return fail("图层格式或尺寸不匹配");
        }
        // Files are named by their position in the reply, 0.png up to 16.png, while z_index keeps
        // the service's stacking order.
        const std::filesystem::path file = folder / (std::to_string(i) + ".png");
        if (!storage::write_atomic(file, *body)) return fail("图层保存失败");
        AiLayer layer;
        layer.index = uint32_t(i);
        layer.z_index = record.z_index;
        layer.name = record.name;
        layer.description = record.description;
        layer.width = record.width;
        layer.height = record.height;
        layer.bounding_box = record.bounding_box;
        layer.path = file.string();
        out.push_back(std::move(layer));
    }
    // The first record must have z_index 0: [0,2,1] passes, but [1,0] fails even though 0 is
    // present.
    if (out.empty() || out.front().z_index != 0) return fail("拆分结果缺少底图");
    return out;
}

}  // namespace quilmark::ai_tasks
