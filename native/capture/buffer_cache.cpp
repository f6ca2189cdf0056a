// The process's one cache of returned buffers.
#include "buffer_cache.hpp"

namespace quilmark::capture_bridge {

BufferCache& buffers() {
    static BufferCache* cache = new BufferCache();  // never destroyed: buffers may come back at exit
    return *cache;
}

}  // namespace quilmark::capture_bridge
