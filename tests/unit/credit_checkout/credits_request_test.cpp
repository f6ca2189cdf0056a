// The balance and checkout commands against the fake AI service, with the
// identity from the fake authentication service: what is sent, what the pages
// get back, and which payment addresses reach the browser.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <mutex>

#include "auth/auth.hpp"
#include "auth_flows/flows.hpp"
#include "credit_checkout/credit_commands.hpp"
#include "credit_checkout/checkout_url.hpp"
#include "fakes/fake_ai.hpp"
#include "fakes/fake_auth.hpp"

namespace quilmark::credit_checkout {
namespace {

// Keeps the session secret in memory behind a mutex, ignores the boolean arguments, and reports
// NotFound until something is saved.
class MemoryStore final : public auth::SecretStore {
public:
    ReadResult read(bool) override {
        std::lock_guard l(m_);
        if (!value_) return {Outcome::NotFound, {}};
        return {Outcome::Ok, *value_};
    }
    bool save(const std::string& v, bool) override {
        std::lock_guard l(m_);
        value_ = v;
        return true;
    }
    bool remove(bool) override {
        std::lock_guard l(m_);
        value_.reset();
        return true;
    }

private:
    std::mutex m_;
    std::optional<std::string> value_;
};

// Reduces a command result to a single string, the reply body or the error's display text, so
// success and failure can be compared the same way.
std::string answer(const Result<commands::Reply>& r) { return r ? r->body : r.error().display(); }

using fakes::AiReply;
using fakes::AiRoute;
using nlohmann::json;

// Pairs a fake authentication service with a fake AI service. changed counts the auth state's
// change notices, and opener records each URL instead of launching anything, reporting success.
struct Credits : ::testing::Test {
    fakes::FakeAuth auth_service;
    fakes::FakeAi service;
    int changed = 0;
    std::vector<std::string> opened;
    std::unique_ptr<auth::AuthState> state;
    PageOpener opener = [this](const std::string& url) {
        opened.push_back(url);
        return true;
    };

    void SetUp() override {
        // Clears any service address left by the environment or an earlier test. Tests that never
        // sign in do not set one.
        unsetenv("QUILMARK_AI_SERVICE_URL");
        auth::AuthHooks hooks;
        hooks.emit_changed = [this] { ++changed; };
        state = std::make_unique<auth::AuthState>(
            auth::Config{auth_service.base_url(), fakes::FakeAuth::kRef, fakes::FakeAuth::kKey},
            std::make_shared<MemoryStore>(), hooks);
    }
    // Signs in through the real flow and tells the fake AI service which token and user id to
    // expect. It then points the commands at the fake, with a trailing slash, and resets changed
    // so the notices from signing in are not counted.
    void sign_in() {
        auth_service.add_user("ana@example.com", "correct horse");
        ASSERT_TRUE(auth_flows::sign_in_blocking(*state, "ana@example.com", "correct horse"));
        service.expect_identity(state->session->access_token, state->session->user_id);
        setenv("QUILMARK_AI_SERVICE_URL", (service.base_url() + "/").c_str(), 1);
        changed = 0;
    }
    void TearDown() override { unsetenv("QUILMARK_AI_SERVICE_URL"); }
    // Builds a payment address on the first host payment_hosts returns, so every case starts from
    // an acceptable host.
    std::string checkout_at(const std::string& rest) { return "https://" + std::string(payment_hosts()[0]) + rest; }
};

TEST_F(Credits, SignedOutAnswersTheAccountErrorAndAnnouncesIt) {
    EXPECT_EQ(answer(account_credits(*state)), auth::kSignInFirst);
    EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), auth::kSignInFirst);
    // Each of the two signed-out calls announces one change, and neither opens a page.
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(opened.empty());
}

// A plain-http address on a private network is rejected as configuration, so no request reaches
// the fake service.
TEST_F(Credits, AnInvalidServiceAddressStopsBoth) {
    sign_in();
    setenv("QUILMARK_AI_SERVICE_URL", "http://10.0.0.1:8080", 1);
    EXPECT_EQ(answer(account_credits(*state)), "AI 服务配置无效");
    EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), "AI 服务配置无效");
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Credits, TheBalanceDocumentIsAnsweredAsSent) {
    sign_in();
    const json documents[] = {
        json{{"permanent", 120}, {"free_remaining", 3}, {"a_last", {1, 2}}, {"free_limit", 20}},
        json::array({1, "two", nullptr}),
        json(42),
        json(-0.5),
    };
    for (const auto& doc : documents) {
        service.set_credits(doc);
        // Each reply body must be the dump of the document the fake was given, whether an object,
        // an array, an integer or a negative fraction.
        EXPECT_EQ(answer(account_credits(*state)), doc.dump());
    }
    // A GET signed with the session, the token first and then the user id.
    auto sent = service.requests(AiRoute::credits);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + state->session->access_token);
    EXPECT_EQ(sent[0].header("X-Client-Id"), state->session->user_id);
    // Authorization must come before X-Client-Id in the request's header order.
    EXPECT_LT(sent[0].header_index("Authorization"), sent[0].header_index("X-Client-Id"));
}

TEST_F(Credits, BalanceBodiesBySizeAndForm) {
    sign_in();
    // Builds a JSON string literal exactly n bytes long, quotes included. For example, n = 4 gives
    // "aa" in quotes. n must be at least 2.
    const auto json_text_of = [](size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; };
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {json_text_of(65536), json_text_of(65536)},
        {json_text_of(65537), "额度响应过大"},
        {std::string(1 << 20, ' '), "额度响应过大"},
        {"{\"permanent\": 1", "额度响应无效"},
        {"<html>oops</html>", "额度响应无效"},
        {"", "额度响应无效"},
        {"{} {}", "额度响应无效"},
    };
    for (const auto& c : cases) {
        service.force(AiRoute::credits, AiReply(200, c.body));
        EXPECT_EQ(answer(account_credits(*state)), c.expected) << c.body.substr(0, 40);
    }
}

TEST_F(Credits, RefusalsByStatusForBothKinds) {
    sign_in();
    struct Case {
        int status;
        const char* balance;
        const char* checkout;
    };
    const Case cases[] = {
        {401, "登录已失效，请重新登录", "登录已失效，请重新登录"},
        {503, "额度服务暂不可用，请稍后重试", "支付服务尚未配置完成"},
        {500, "额度服务暂不可用，请稍后重试", "额度服务暂不可用，请稍后重试"},
        {402, "额度服务暂不可用，请稍后重试", "额度服务暂不可用，请稍后重试"},
        {302, "额度服务暂不可用，请稍后重试", "额度服务暂不可用，请稍后重试"},
    };
    for (const auto& c : cases) {
        // The body carries an acceptable checkout_url, so each failure comes from the status
        // alone.
        const std::string body = json{{"checkout_url", checkout_at("/checkout/cs_1")}, {"permanent", 1}}.dump();
        service.force(AiRoute::credits, AiReply(c.status, body));
        service.force(AiRoute::checkout, AiReply(c.status, body));
        EXPECT_EQ(answer(account_credits(*state)), c.balance) << c.status;
        EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), c.checkout) << c.status;
    }
    // No status in the table lets a page open.
    EXPECT_TRUE(opened.empty());
}

TEST_F(Credits, AServiceThatCannotBeReached) {
    sign_in();
    setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:9", 1);  // nothing listens there
    EXPECT_EQ(answer(account_credits(*state)), "无法连接额度服务，请稍后重试");
    // A refused connection has its own text, and both commands give it.
    EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), "无法连接额度服务，请稍后重试");
}

// A server that answers every request with the same bytes and then closes
// the connection, whatever the answer's own length says.
class CutShortServer {
public:
    // Binds the loopback address with port 0 so the system picks a free port, then reads that port
    // back with getsockname. If bind or listen fails, port_ stays 0 and no thread starts.
    explicit CutShortServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Reads only up to the blank line after the headers and ignores any request body. It then
        // sends the fixed bytes once and closes, whatever Content-Length promised.
        thread_ = std::thread([this] {
            for (;;) {
                int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // accept4 fails once the destructor has shut the socket down, which ends the loop.
                if (client < 0) return;
                std::string got;
                char buf[4096];
                while (got.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    got.append(buf, static_cast<size_t>(n));
                }
                (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    // shutdown comes before close so that the thread's blocked accept4 returns an error, and only
    // then is the thread joined.
    ~CutShortServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(Credits, AnAnswerCutShort) {
    sign_in();
    // Accepted, but the body breaks off: an input/output error with the
    // transport's text.
    CutShortServer accepted("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"perm");
    setenv("QUILMARK_AI_SERVICE_URL", accepted.base_url().c_str(), 1);
    auto balance = account_credits(*state);
    ASSERT_FALSE(balance);
    // A body cut short is reported as an Io error carrying the transport's own text, so only its
    // kind and that it is not empty are checked.
    EXPECT_EQ(balance.error().kind(), AppError::Kind::Io);
    EXPECT_FALSE(balance.error().display().empty());
    // Refused: the status decides, the broken body does not matter.
    CutShortServer refused("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\n{");
    setenv("QUILMARK_AI_SERVICE_URL", refused.base_url().c_str(), 1);
    // A 503 still gives the checkout's 503 text, even though its body breaks off as well.
    EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), "支付服务尚未配置完成");
}

TEST_F(Credits, OnlyTheFivePacksAreSent) {
    sign_in();
    // Quantities that are not packs are refused before any request is made, and the checkout route
    // stays untouched.
    for (uint32_t q : {200u, 0u, 4294967295u}) {
        EXPECT_EQ(answer(open_credit_checkout(*state, q, opener)), "Unsupported image credit pack") << q;
    }
    EXPECT_EQ(service.count(AiRoute::checkout), 0u);
    EXPECT_TRUE(opened.empty());
}

TEST_F(Credits, ACheckoutOpensThePageExactlyAsReceived) {
    sign_in();
    const std::string url = checkout_at("/checkout/cs_1?locale=zh-CN&prefilled_email=ana%40example.com");
    service.set_checkout_url(url);
    // A successful checkout answers "null" and passes the address to the opener unchanged, with
    // its query and percent escapes intact.
    EXPECT_EQ(answer(open_credit_checkout(*state, 300, opener)), "null");
    EXPECT_EQ(opened, std::vector<std::string>{url});

    auto sent = service.requests(AiRoute::checkout);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The POST body is exactly {"quantity": 300}, sent as an integer and with a JSON content type.
    EXPECT_EQ(json::parse(sent[0].body), json({{"quantity", 300}}));
    EXPECT_TRUE(json::parse(sent[0].body)["quantity"].is_number_integer());
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + state->session->access_token);
    EXPECT_LT(sent[0].header_index("Authorization"), sent[0].header_index("X-Client-Id"));

    // An opener that returns false turns an otherwise successful checkout into an error.
    PageOpener failing = [](const std::string&) { return false; };
    EXPECT_EQ(answer(open_credit_checkout(*state, 50, failing)), "Unable to open checkout");
}

// Each reply either carries an address that fails the checks (wrong scheme, a port, user info,
// another host, no session path, one character over the length limit) or has the wrong shape (not
// a string, a missing key, an array). Every one gives the same invalid-link text.
TEST_F(Credits, PaymentAddressesThatNeverReachTheBrowser) {
    sign_in();
    const std::string host(payment_hosts()[0]);
    std::string long_url = checkout_at("/checkout/");
    // Pads the address to 2049 characters, one past the limit.
    long_url.append(2049 - long_url.size(), 'a');
    const std::string replies[] = {
        json{{"checkout_url", "http://" + host + "/checkout/cs_1"}}.dump(),
        json{{"checkout_url", "https://" + host + ":8443/checkout/cs_1"}}.dump(),
        json{{"checkout_url", "https://someone@" + host + "/checkout/cs_1"}}.dump(),
        json{{"checkout_url", "https://pay.elsewhere.example/checkout/cs_1"}}.dump(),
        json{{"checkout_url", checkout_at("/checkout")}}.dump(),
        json{{"checkout_url", long_url}}.dump(),
        json{{"checkout_url", 7}}.dump(),
        json{{"url", checkout_at("/checkout/cs_1")}}.dump(),
        json::array({checkout_at("/checkout/cs_1")}).dump(),
    };
    for (const auto& reply : replies) {
        service.force(AiRoute::checkout, AiReply(200, reply));
        EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), "支付链接无效") << reply.substr(0, 80);
    }
    EXPECT_TRUE(opened.empty());
}

// The desktop's default handler for https: a desktop entry of our own in
// private XDG folders records the address it was given.
struct CheckoutInBrowser : Credits {
    // Builds private XDG data and config folders once for the suite. A desktop entry there is the
    // default https handler, and its Exec runs a script that appends its arguments to opened.txt.
    // The folder name carries the process id so parallel runs do not collide.
    static void SetUpTestSuite() {
        namespace fs = std::filesystem;
        root_ = new fs::path(fs::temp_directory_path() / ("qm-checkout-" + std::to_string(::getpid())));
        fs::create_directories(*root_ / "data" / "applications");
        fs::create_directories(*root_ / "config");
        record_ = new fs::path(*root_ / "opened.txt");
        const fs::path script = *root_ / "browser.sh";
        // printf writes each argument on its own line, so a single line in the record shows the
        // address arrived as one argument.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record_->string() << "'\n";
        // owner_all includes the execute bit, so the handler can run the script.
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(*root_ / "data" / "applications" / "qm-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Browser\nMimeType=x-scheme-handler/https;\n"
            << "Exec=" << script.string() << " %u\n";
        std::ofstream(*root_ / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=qm-browser.desktop\n";
        setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (*root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (*root_ / "config").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*root_);
        delete root_;
        delete record_;
    }
    // What the handler wrote, once it has run (polled; the handler is a
    // separate process).
    static std::string recorded() {
        // Polls up to 600 times at 50 ms, about 30 seconds in all, and answers an empty string if
        // nothing was written.
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(*record_);
            std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!s.empty()) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    static inline std::filesystem::path* root_ = nullptr;
    static inline std::filesystem::path* record_ = nullptr;
};

TEST_F(CheckoutInBrowser, TheDefaultHandlerGetsTheAddressAsItsOnlyArgument) {
    sign_in();
    const std::string url = checkout_at("/test/payment/cs_2?quantity=500&back=quilmark%3A%2F%2Fcredits#top");
    service.set_checkout_url(url);
    EXPECT_EQ(answer(open_credit_checkout(*state, 500, open_checkout_page)), "null");
    // Exactly the address followed by one newline means one argument, unchanged, fragment and
    // escapes included.
    EXPECT_EQ(recorded(), url + "\n");
}

TEST(CreditCommands, BothWaitOnTheBlockingPool) {
    commands::Registry r;
    register_credit_commands(r);
    // Registration adds exactly these two commands, and both are marked Blocking.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"account_credits", "open_credit_checkout"}));
    EXPECT_EQ(r.kind_of("account_credits"), commands::Kind::Blocking);
    EXPECT_EQ(r.kind_of("open_credit_checkout"), commands::Kind::Blocking);
}

}  // namespace
}  // namespace quilmark::credit_checkout
