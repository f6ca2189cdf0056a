/*
 * Filesystem helpers for the image code. Parent folders are created, whole files are written
 * through storage::replace_file and read back with POSIX calls, and write_image_file chains folder
 * creation, an optional resize::lanczos3 resize, the caller's encoder and the replacing write.
 */
#include "file_io.hpp"

#include "encode/resize.hpp"
#include "storage/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quilmark::encode::detail {

Status create_parent_dirs(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // mode 0777 less the umask
    if (ec) return AppError::io(ec);
    return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    return storage::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status write_image_file(const std::filesystem::path& path, const RgbaImage& image, uint32_t width, uint32_t height,
                        const std::function<Result<std::vector<uint8_t>>(const RgbaImage&)>& encode) {
    QM_TRY(create_parent_dirs(path));
    // A zero width or height becomes 1.
    const uint32_t tw = std::max<uint32_t>(width, 1), th = std::max<uint32_t>(height, 1);
    Result<std::vector<uint8_t>> bytes = AppError::image("unset");
    // Resizing happens only when the adjusted size differs from the image's, so an image already
    // at that size is encoded as given.
    if (tw != image.width || th != image.height) {
        auto resized = resize::lanczos3(image, tw, th);
        if (!resized) return resized.take_error();
        bytes = encode(*resized);
    } else {
        bytes = encode(image);
    }
    if (!bytes) return bytes.take_error();
    return write_whole_file(path, *bytes);
}

Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AppError::io_errno(errno);
    std::vector<uint8_t> out;
    struct stat st {};
    // The size only sets the reservation; the loop below reads to end of file regardless.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            // errno is saved because close may overwrite it.
            int err = errno;
            ::close(fd);
            return AppError::io_errno(err);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

}  // namespace quilmark::encode::detail
