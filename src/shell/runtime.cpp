#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "shell/shell.hpp"

namespace quilmark::shell {

struct Runtime::Pools {
    Pools(unsigned w, unsigned b) : workers(w), blocking(b) {}
    asio::thread_pool workers;
    asio::thread_pool blocking;
};

Runtime::Runtime(unsigned workers, unsigned blocking) : pools_(std::make_unique<Pools>(workers, blocking)) {}

Runtime::~Runtime() {
    pools_->workers.join();
    pools_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }

}  // namespace quilmark::shell
