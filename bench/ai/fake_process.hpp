#pragma once
// The fake AI service as a child process (its program is built with the
// fakes), so that its own work is not counted in this process's CPU time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace ai_bench {

inline size_t append_to(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A plain request to the fake (no identity headers); answers the body, or
// throws when it cannot be sent or is refused.
inline std::string fetch(const std::string& url, const std::string* post_body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (post_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    long status = 0;
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status != 200) throw std::runtime_error("fake: " + url + " failed: " + body);
    return body;
}

class FakeProcess {
public:
    explicit FakeProcess(const char* program) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program, program, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        if (!in || std::fscanf(in, "PORT %d", &port_) != 1) throw std::runtime_error("the fake did not start");
        std::fclose(in);
    }
    ~FakeProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void configure(const nlohmann::json& knobs) {
        std::string body = knobs.dump();
        fetch(base_url() + "/_fake/config", &body);
    }
    nlohmann::json requests() const { return nlohmann::json::parse(fetch(base_url() + "/_fake/requests")); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace ai_bench
