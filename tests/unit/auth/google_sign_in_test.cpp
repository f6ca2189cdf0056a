// Google sign-in against the fake service, with a fake browser that follows
// the authorize redirect to the loopback callback; and the listener's
// handling of stray requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth_oauth/google.hpp"
#include "auth_oauth/listener.hpp"
#include "fakes/fake_auth.hpp"
#include "memory_store.hpp"

namespace quilmark::auth {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAuth;

// Same helper as in the session tests: "ok" or the error payload.
template <class T>
std::string err(const Result<T>& r) {
    return r ? "ok" : r.error().payload();
}

// Sends raw bytes to 127.0.0.1:port and returns the whole answer.
std::string raw_request(int port, const std::string& bytes) {
    // Reads until the peer closes the connection, so the answer is everything the listener wrote;
    // a failed connect gives an empty string.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[1024];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// Follows the authorize URL like a browser: the fake answers a redirect to
// the callback, which is then fetched with the Host the browser would send.
struct FakeBrowser {
    std::vector<std::string> before;  // raw requests sent to the callback first
    // The URL the sign-in asked to open; it stays empty when no browser was launched.
    std::string opened;
    // Overwritten by each request, so after join it holds the answer to the final, well-formed
    // callback.
    std::string callback_answer;
    std::thread worker;
    // Returns true at once and follows the redirect on its own thread, so the blocking sign-in can
    // wait for the callback meanwhile.
    bool operator()(const std::string& url) {
        opened = url;
        worker = std::thread([this, url] {
            // http://127.0.0.1:P/auth/v1/authorize?...
            std::string rest = url.substr(std::string("http://").size());
            // The URL has its scheme stripped, then is split at the first slash into host:port and
            // path.
            std::string hostport = rest.substr(0, rest.find('/'));
            httplib::Client c("http://" + hostport);
            auto res = c.Get(rest.substr(hostport.size()));
            // Any answer other than a 302 ends the worker without touching the callback.
            if (!res || res->status != 302) return;
            std::string loc = res->get_header_value("Location");
            std::string lrest = loc.substr(std::string("http://").size());
            std::string lhost = lrest.substr(0, lrest.find('/'));
            std::string target = lrest.substr(lhost.size());
            // The listener's port is whatever follows the colon in the Location host.
            int port = std::stoi(lhost.substr(lhost.find(':') + 1));
            for (const auto& b : before) {
                std::string req = b;
                // Every {TARGET} and {HOST} in each stray request is replaced with the callback
                // path and host.
                for (auto [from, to] : {std::pair<std::string, std::string>{"{TARGET}", target}, {"{HOST}", lhost}}) {
                    for (size_t at; (at = req.find(from)) != std::string::npos;) req.replace(at, from.size(), to);
                }
                callback_answer = raw_request(port, req);
            }
            // The final request uses the exact path and Host from the redirect, as a browser would
            // send it.
            callback_answer = raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: " + lhost + "\r\n\r\n");
        });
        return true;
    }
    void join() {
        if (worker.joinable()) worker.join();
    }
    // Joining here keeps the worker from outliving the object it writes to.
    ~FakeBrowser() { join(); }
};

struct Google : ::testing::Test {
    FakeAuth fake;
    std::shared_ptr<testing::MemoryStore> store = std::make_shared<testing::MemoryStore>();
    int changed = 0, shown = 0;
    std::unique_ptr<AuthState> state;
    // A fixed 32-character hex attempt id used by begin_attempt.
    const std::string id = "0123456789abcdef0123456789abcdef";
    void SetUp() override {
        AuthHooks hooks;
        hooks.emit_changed = [this] { ++changed; };
        hooks.show_account_page = [this] { ++shown; };
        state = std::make_unique<AuthState>(Config{fake.base_url(), FakeAuth::kRef, FakeAuth::kKey}, store, hooks);
    }
    // Starts an attempt and runs the sign-in with the browser passed by std::ref, so the test can
    // later read the same object and join its worker; whatever the outcome, the running flag must
    // be cleared.
    Result<AccountUser> run(FakeBrowser& browser, std::chrono::milliseconds wait = 10s) {
        auto attempt = auth_oauth::begin_attempt(*state, id);
        if (!attempt) return attempt.take_error();
        auto r = auth_oauth::google_sign_in_blocking(*state, *attempt, std::ref(browser), wait);
        EXPECT_FALSE(state->google->running);
        return r;
    }
};

TEST_F(Google, SignsInAfterStrayRequests) {
    FakeBrowser browser;
    // Four stray callbacks: a favicon fetch, a wrong Host, an extra code parameter, and a request
    // with a body; the sign-in still succeeds after all of them.
    browser.before = {
        "GET /favicon.ico HTTP/1.1\r\nHost: {HOST}\r\n\r\n",
        "GET {TARGET} HTTP/1.1\r\nHost: localhost:1\r\n\r\n",
        "GET {TARGET}&code=second HTTP/1.1\r\nHost: {HOST}\r\n\r\n",
        "GET {TARGET} HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 3\r\n\r\nabc",
    };
    auto user = run(browser);
    ASSERT_TRUE(user) << err(user);
    EXPECT_EQ(user->provider, "google");
    EXPECT_EQ(user->address, "google.user@example.com");
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(store->value);
    browser.join();
    // The real callback gets a 200 page, and the authorize URL asks for an s256 code challenge.
    EXPECT_EQ(browser.callback_answer.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(browser.opened.find("code_challenge_method=s256"), std::string::npos);
}

TEST_F(Google, DeniedUnavailableAndBrowserFailure) {
    fake.set_google_denies(true);
    FakeBrowser denied;
    // A denied consent still gets a 200 page in the browser while the sign-in fails with
    // auth_oauth_denied.
    EXPECT_EQ(err(run(denied)), "auth_oauth_denied");
    denied.join();
    EXPECT_EQ(denied.callback_answer.rfind("HTTP/1.1 200 OK", 0), 0u);

    fake.set_google_enabled(false);
    FakeBrowser unused;
    EXPECT_EQ(err(run(unused)), "auth_oauth_unavailable");
    // With Google disabled, the failure comes before any browser is opened.
    EXPECT_TRUE(unused.opened.empty());

    fake.set_google_enabled(true);
    auto attempt = auth_oauth::begin_attempt(*state, id);
    ASSERT_TRUE(attempt);
    // A launcher that returns false fails the attempt with auth_oauth_browser, and nothing is
    // announced.
    EXPECT_EQ(err(auth_oauth::google_sign_in_blocking(*state, *attempt, [](const std::string&) { return false; })),
              "auth_oauth_browser");
    EXPECT_EQ(changed, 0);
}

TEST_F(Google, CancelAndTimeout) {
    std::string opened;
    auto attempt = auth_oauth::begin_attempt(*state, id);
    ASSERT_TRUE(attempt);
    // The sign-in blocks on another thread; after 300 ms it is canceled by attempt id and must
    // then end within 2 s.
    auto fut = std::async(std::launch::async, [&] {
        return auth_oauth::google_sign_in_blocking(*state, *attempt, [&](const std::string& u) {
            opened = u;
            return true;
        });
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(auth_oauth::cancel_attempt(*state, id, true));
    ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(err(fut.get()), "auth_oauth_canceled");
    EXPECT_FALSE(opened.empty());

    const std::string other = "ffffffffffffffffffffffffffffffff";
    auto second = auth_oauth::begin_attempt(*state, other);
    ASSERT_TRUE(second);
    // A launcher that opens nothing leaves only the 200 ms wait, which ends in auth_oauth_timeout.
    EXPECT_EQ(err(auth_oauth::google_sign_in_blocking(*state, *second, [](const std::string&) { return true; }, 200ms)),
              "auth_oauth_timeout");
}

TEST(CallbackListener, SlowAndOversizedRequestsGetBadRequest) {
    auto listener = auth_oauth::open_callback_listener();
    ASSERT_TRUE(listener);
    // The callback path is "/auth/callback/" followed by 64 characters.
    EXPECT_EQ(listener->callback_path().size(), std::string("/auth/callback/").size() + 64);
    const int port = std::stoi(listener->bound_address().substr(10));
    std::atomic<bool> cancel{false};
    auto fut = std::async(std::launch::async, [&] { return auth_oauth::await_callback(*listener, cancel, 10s); });
    // 8193 bytes without the blank line: invalid, the wait goes on.
    EXPECT_EQ(raw_request(port, "GET / HTTP/1.1\r\nX: " + std::string(8200, 'x')).rfind("HTTP/1.1 400", 0), 0u);
    // A head of exactly 8192 bytes is read.
    std::string first = "GET " + listener->callback_path() + "?code=ok HTTP/1.1\r\nHost: " + listener->bound_address() +
                        "\r\nX-Pad: ";
    // Padding with 8192 − first.size() − 4 bytes leaves room for the closing "\r\n\r\n", making
    // the head exactly 8192 bytes.
    std::string head = first + std::string(8192 - first.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 8192u);
    EXPECT_EQ(raw_request(port, head).rfind("HTTP/1.1 200 OK", 0), 0u);
    // The wait returns the code query parameter from the accepted callback.
    auto code = fut.get();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "ok");
}

}  // namespace
}  // namespace quilmark::auth
