#pragma once
// The telemetry channel: bounded (32 messages), many senders, one receiver.
// Senders only try: a full channel or a gone receiver drops the message. The
// receiver sees the end once every sender is gone.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quilmark::monitoring {

struct TelemetryMessage {
    std::optional<std::string> user_id;
    std::optional<std::string> access_token;
    std::optional<std::string> job_id;
    std::optional<uint32_t> attempt;
    std::string kind;  // "daily_active", "result_saved", "flush"
};

inline constexpr size_t kChannelSlots = 32;

namespace detail {
struct ChannelState {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<TelemetryMessage> queue;
    size_t capacity = kChannelSlots;
    size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState> state);
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();
    // True when queued; false when full or the receiver is gone.
    bool try_send(TelemetryMessage message) const;
    void reset();

private:
    std::shared_ptr<detail::ChannelState> state_;
};

class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState> state);
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver();
    // Waits for the next message; absent once every sender is gone and the
    // queue is empty.
    std::optional<TelemetryMessage> recv();

private:
    std::shared_ptr<detail::ChannelState> state_;
};

struct Channel {
    Sender sender;
    Receiver receiver;
};

Channel make_channel(size_t capacity = kChannelSlots);

}  // namespace quilmark::monitoring
