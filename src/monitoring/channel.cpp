/*
 * Implements the bounded queue over a shared ChannelState: each live Sender adds one to `senders`,
 * and the Receiver's destructor marks the state dead and empties it. Messages go from try_send
 * into the deque under `lock`, and recv waits on `ready` until a message arrives or the last
 * sender leaves.
 */
#include "monitoring/channel.hpp"

namespace quilmark::monitoring {

Sender::Sender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
    // A default-constructed or moved-from Sender has no state, so it has no count to add or undo.
    if (state_) {
        std::lock_guard l(state_->lock);
        ++state_->senders;
    }
}

Sender::Sender(const Sender& other) : Sender(other.state_) {}

Sender& Sender::operator=(const Sender& other) {
    if (this != &other) {
        // The old state is released first; the temporary then moves in, bringing the count it
        // added.
        reset();
        *this = Sender(other.state_);
    }
    return *this;
}

// Moving hands over the count already held, so `senders` stays unchanged.
Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}

Sender& Sender::operator=(Sender&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}

Sender::~Sender() { reset(); }

void Sender::reset() {
    if (!state_) return;
    {
        std::lock_guard l(state_->lock);
        --state_->senders;
    }
    // Notifying all after the decrement lets a waiting recv see `senders` reach zero and return
    // absent.
    state_->ready.notify_all();
    state_.reset();
}

bool Sender::try_send(TelemetryMessage message) const {
    if (!state_) return false;
    {
        std::lock_guard l(state_->lock);
        // With capacity 0 every send fails; a message is dropped, never waited on.
        if (!state_->receiver_alive || state_->queue.size() >= state_->capacity) return false;
        state_->queue.push_back(std::move(message));
    }
    state_->ready.notify_one();
    return true;
}

Receiver::Receiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

Receiver::~Receiver() {
    if (!state_) return;
    std::lock_guard l(state_->lock);
    state_->receiver_alive = false;
    state_->queue.clear();
}

std::optional<TelemetryMessage> Receiver::recv() {
    std::unique_lock l(state_->lock);
    // Queued messages are still handed out after the last sender leaves; absent comes only when
    // the queue is empty and no sender remains.
    state_->ready.wait(l, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    TelemetryMessage m = std::move(state_->queue.front());
    state_->queue.pop_front();
    return m;
}

Channel make_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState>();
    state->capacity = capacity;
    return Channel{Sender(state), Receiver(state)};
}

}  // namespace quilmark::monitoring
